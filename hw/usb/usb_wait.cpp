/*
 * Sends each wait through one atomic function pointer, so replacing the function while another
 * thread waits is no data race and affects only later waits.
 */
#include "usb/usb_wait.h"

#include <atomic>
#include <thread>

namespace Zorvan {
namespace {

void sleepFor(std::chrono::microseconds duration) { std::this_thread::sleep_for(duration); }

std::atomic<UsbWaitFunction> g_wait{&sleepFor};

}  // namespace

void usbWait(std::chrono::microseconds duration) { g_wait.load()(duration); }

void setUsbWaitFunction(UsbWaitFunction wait) { g_wait.store(wait != nullptr ? wait : &sleepFor); }

}  // namespace Zorvan
