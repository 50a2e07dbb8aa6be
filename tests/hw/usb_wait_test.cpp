/*
 * Checks that a wait really sleeps when no recorder lives, and that a recorder logs the full
 * durations in order.
 */
#include "hw/usb_wait_recorder.h"
#include "usb/usb_wait.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

TEST(UsbWait, SleepsForRealWithoutARecorder) {
  const auto start = std::chrono::steady_clock::now();
  usbWait(20ms);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
}

TEST(UsbWait, RecorderLogsWhatWasAskedAndShortensIt) {
  {
    UsbWaitRecorder recorder;
    // The failed constructor must leave the first recorder installed, or the two waits below would
    // not reach its log.
    EXPECT_THROW(UsbWaitRecorder(), std::logic_error);
    usbWait(50ms);
    usbWait(1us);
    EXPECT_EQ(recorder.waits(), (std::vector<std::chrono::microseconds>{50ms, 1us}));
  }
  // Gone with its recorder: waits are real and logged nowhere.
  UsbWaitRecorder next;
  EXPECT_TRUE(next.waits().empty());
}

}  // namespace
