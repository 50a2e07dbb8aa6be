#pragma once
// Counts device events of chosen kinds as libzorvan-usb hands them over:
// its slot comes after the drivers', so an event is counted once every
// driver of the device has been handed it.

#include "support/tally.h"
#include "usb/usb_io.h"

#include <zorvan/usb.h>

#include <boost/signals2/connection.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zorvan::Test {

class HandOverCount {
public:
  HandOverCount(USBIO& usbio, std::vector<zorvan_usb_device_event> kinds)
      : m_connection(usbio.deviceEvent.connect(
          [tally = m_tally, kinds = std::move(kinds)](zorvan_usb_device_event event) {
            if (std::find(kinds.begin(), kinds.end(), event) != kinds.end())
              tally->add();
          })) {}

  uint64_t count() const { return m_tally->count(); }
  // False when fewer than n came within ten seconds.
  bool waitFor(uint64_t n) const { return m_tally->waitFor(n); }

private:
  // Made before the connection, whose slot holds it too: an event on its
  // way may still be counted.
  std::shared_ptr<Tally> m_tally = std::make_shared<Tally>();
  boost::signals2::scoped_connection m_connection;
};

}  // namespace Zorvan::Test
