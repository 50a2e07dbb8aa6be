/*
 * Installs a static function as the driver wait, which finds the one live recorder through an
 * atomic pointer, logs the requested duration under its mutex and then sleeps a shortened time.
 */
#include "hw/usb_wait_recorder.h"

#include "usb/usb_wait.h"

#include <atomic>
#include <stdexcept>
#include <thread>

namespace Zorvan::Test {
namespace {

std::atomic<UsbWaitRecorder*> g_active{nullptr};

}  // namespace

UsbWaitRecorder::UsbWaitRecorder() {
  UsbWaitRecorder* none = nullptr;
  if (!g_active.compare_exchange_strong(none, this))
    throw std::logic_error("a wait recorder is installed already");
  setUsbWaitFunction(&UsbWaitRecorder::record);
}

UsbWaitRecorder::~UsbWaitRecorder() {
  setUsbWaitFunction(nullptr);
  g_active.store(nullptr);
}

std::vector<std::chrono::microseconds> UsbWaitRecorder::waits() const {
  std::lock_guard lock(m_mutex);
  return m_waits;
}

void UsbWaitRecorder::record(std::chrono::microseconds duration) {
  if (UsbWaitRecorder* recorder = g_active.load()) {
    std::lock_guard lock(recorder->m_mutex);
    recorder->m_waits.push_back(duration);
  }
  // Whole microseconds: 50 ms becomes 1 ms, and anything below 50 us becomes zero.
  std::this_thread::sleep_for(duration / scale);
}

}  // namespace Zorvan::Test
