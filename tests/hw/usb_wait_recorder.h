#pragma once

#include <chrono>
#include <mutex>
#include <vector>

namespace Zorvan::Test {

// While it lives, every driver wait sleeps a fiftieth of what it asked for
// and is logged with the duration asked for, so tests assert the waits from
// the log and run fast; how often drivers poll stays as it is. One at a
// time.
class UsbWaitRecorder {
public:
  static constexpr int scale = 50;

  UsbWaitRecorder();
  ~UsbWaitRecorder();

  UsbWaitRecorder(const UsbWaitRecorder&) = delete;
  UsbWaitRecorder& operator=(const UsbWaitRecorder&) = delete;

  // The durations asked for, in order.
  std::vector<std::chrono::microseconds> waits() const;

private:
  static void record(std::chrono::microseconds duration);

  mutable std::mutex m_mutex;
  std::vector<std::chrono::microseconds> m_waits;
};

}  // namespace Zorvan::Test
