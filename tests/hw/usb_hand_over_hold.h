#pragma once
// Holds libzorvan-usb's event thread at a device event, before any driver
// hears of it: the unit has sent the event, libzorvan-usb hands it over
// late.

#include "support/gate.h"
#include "support/handler_hold.h"
#include "usb/usb_io.h"

#include <zorvan/usb.h>

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <memory>

namespace Zorvan::Test {

// Holds the first device event of a kind until released; then tells when
// every driver has been handed it.
//
// The slots own the gates they open. A slot may still run on the device
// thread when the hold goes: the held one wakes from its release, and a
// later event of the kind (a stream's next data ready) opens handedOver
// again; disconnecting never waits for a slot that has begun.
class HandOverHold {
  struct Gates {
    HoldPoint point;
    Gate handedOver;
    std::atomic<bool> taken{false};
  };
  const std::shared_ptr<Gates> m_gates = std::make_shared<Gates>();

public:
  HandOverHold(USBIO& usbio, zorvan_usb_device_event held)
      : m_before(usbio.deviceEvent.connect(
          [gates = m_gates, held](zorvan_usb_device_event event) {
            if (event != held || gates->taken.exchange(true))
              return;
            gates->point.stopHere();
          },
          boost::signals2::at_front)),
        m_after(usbio.deviceEvent.connect(
          [gates = m_gates, held](zorvan_usb_device_event event) {
            if (event == held)
              gates->handedOver.open();
          },
          boost::signals2::at_back)) {}
  ~HandOverHold() { release(); }

  void release() { m_gates->point.released.open(); }

  Gate& reached = m_gates->point.reached;
  Gate& handedOver = m_gates->handedOver;

private:
  boost::signals2::scoped_connection m_before;
  boost::signals2::scoped_connection m_after;
};

}  // namespace Zorvan::Test
