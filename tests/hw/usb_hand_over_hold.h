#pragma once
// Holds libzorvan-usb's event thread at a device event, before any driver
// hears of it: the unit has sent the event, libzorvan-usb hands it over
// late.

#include "support/signal_hold.h"
#include "usb/usb_io.h"

#include <zorvan/usb.h>

namespace Zorvan::Test {

// Holds the first device event of a kind until released; then tells when
// every driver has been handed it. The hold may go while its slot still
// runs on the device thread (see SignalHold).
class HandOverHold : public SignalHold<decltype(USBIO::deviceEvent), zorvan_usb_device_event> {
public:
  HandOverHold(USBIO& usbio, zorvan_usb_device_event held) : SignalHold(usbio.deviceEvent, held) {}
};

}  // namespace Zorvan::Test
