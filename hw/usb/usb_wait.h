#pragma once

#include <chrono>

namespace Zorvan {

// Every sleep of the USB drivers goes through here, so that tests can
// shorten and record them. Real sleeping unless a test installed its own.
void usbWait(std::chrono::microseconds duration);

// For tests only (never exported): replaces the wait; null restores the
// real one. Install before any driver runs.
using UsbWaitFunction = void (*)(std::chrono::microseconds);
void setUsbWaitFunction(UsbWaitFunction wait);

}  // namespace Zorvan
