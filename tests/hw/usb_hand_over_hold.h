#pragma once
// Holds libzorvan-usb's event thread at a device event, before any driver
// hears of it: the unit has sent the event, libzorvan-usb hands it over
// late.

#include "support/gate.h"
#include "usb/usb_io.h"

#include <zorvan/usb.h>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>

namespace Zorvan::Test {

// Holds the first device event of a kind until released; then tells when
// every driver has been handed it.
class HandOverHold {
public:
  HandOverHold(USBIO& usbio, zorvan_usb_device_event held)
      : m_before(usbio.deviceEvent.connect(
          [this, held](zorvan_usb_device_event event) {
            if (event != held || m_taken.exchange(true))
              return;
            reached.open();
            m_released.wait();
          },
          boost::signals2::at_front)),
        m_after(usbio.deviceEvent.connect(
          [this, held](zorvan_usb_device_event event) {
            if (event == held)
              handedOver.open();
          },
          boost::signals2::at_back)) {}
  ~HandOverHold() { release(); }

  void release() { m_released.open(); }

  Gate reached;
  Gate handedOver;

private:
  Gate m_released;
  std::atomic<bool> m_taken{false};
  boost::signals2::scoped_connection m_before;
  boost::signals2::scoped_connection m_after;
};

}  // namespace Zorvan::Test
