#pragma once

namespace Zorvan::Usb {

// Text of a status code; "" for codes the library never returns.
const char* statusText(int status);

// libusb result to status: 0 stays 0, a time-out becomes the time-out status,
// every other error the generic error.
int mapLibusbError(int libusbResult);

}  // namespace Zorvan::Usb
