// A thread or process a caller starts from inside an event callback is the
// caller's: it begins with the time slice the caller's own threads have,
// not with the short one the library asks for the thread that runs the
// callback. Runs under ThreadSanitizer too.

#include "support/gate.h"
#include "thread_slice.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ostream>
#include <string>
#include <thread>

using namespace Zorvan;
using namespace Zorvan::Test;

// A namespace of its own: the test program compiles its files as one unit.
namespace callback_time_slice {

constexpr uint32_t kDataReady = 2;
constexpr uint32_t kProductKxf = 18;

// What the scheduler gives the calling thread: its time slice in
// nanoseconds (0 where the kernel does not say) and its nice value.
struct Scheduling {
  uint64_t slice = 0;
  int32_t nice = 0;
  bool operator==(const Scheduling&) const = default;
};

Scheduling ownScheduling() {
  ThreadSlice::Attributes attributes;
  if (!ThreadSlice::readAttributes(attributes))
    return {};
  return {currentTimeSlice(), attributes.nice};
}

void PrintTo(const Scheduling& scheduling, std::ostream* out) {
  *out << "slice " << scheduling.slice << " ns, nice " << scheduling.nice;
}

Scheduling ofStartedThread() {
  Scheduling scheduling;
  std::thread([&] { scheduling = ownScheduling(); }).join();
  return scheduling;
}

// As a forked process tells it; all zero when it could not.
Scheduling ofForkedProcess() {
  int ends[2];
  if (pipe(ends) != 0)
    return {};
  const pid_t child = fork();
  if (child == 0) {
    const Scheduling scheduling = ownScheduling();
    const bool written = write(ends[1], &scheduling, sizeof scheduling) == sizeof scheduling;
    _exit(written ? 0 : 1);
  }
  close(ends[1]);
  Scheduling scheduling{};
  if (child < 0 || read(ends[0], &scheduling, sizeof scheduling) != sizeof scheduling)
    scheduling = {};
  close(ends[0]);
  if (child > 0)
    waitpid(child, nullptr, 0);
  return scheduling;
}

// What the callback saw at the first data ready: its own thread, and a
// thread and a process it started.
struct SeenInCallback {
  std::atomic<bool> taken{false};
  Scheduling callbackThread;
  Scheduling startedThread;
  Scheduling startedProcess;
  Gate done;

  static void callback(void* data, uint32_t event, uint32_t /*value*/) {
    auto* self = static_cast<SeenInCallback*>(data);
    if (event != kDataReady || self->taken.exchange(true))
      return;
    self->callbackThread = ownScheduling();
    self->startedThread = ofStartedThread();
    self->startedProcess = ofForkedProcess();
    self->done.open();
  }
};

// The caller's threads as they are, and at a nice value below 0, which
// only a privileged caller may choose.
class CallbackTimeSlice : public testing::TestWithParam<int32_t> {
protected:
  CallbackTimeSlice() { zorvan_hw_init(); }
  ~CallbackTimeSlice() override {
    if (scope != 0)
      zorvan_hw_object_close(scope);
    zorvan_hw_fini();
    if (m_niceChanged)
      setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), m_niceBefore);
  }
  // False when the caller may not take that nice value.
  bool runAtNice(int32_t nice) {
    if (nice == 0)
      return true;
    m_niceBefore = ownScheduling().nice;
    m_niceChanged = setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) == 0;
    return m_niceChanged;
  }

  uint32_t scope = 0;

private:
  int32_t m_niceBefore = 0;
  bool m_niceChanged = false;
};

TEST_P(CallbackTimeSlice, AThreadOrProcessStartedInACallbackIsScheduledAsTheCallersOwn) {
  if (!runAtNice(GetParam()))
    GTEST_SKIP() << "nice " << GetParam() << " is not allowed here";
  const Scheduling callers = ownScheduling();
  // What the library asks for its own threads, under this caller.
  Scheduling library;
  std::thread([&] {
    requestShortSlices();
    library = ownScheduling();
  }).join();

  const uint32_t serial = zorvan_hw_devicelist_create_demo_device(kProductKxf);
  ASSERT_NE(serial, 0u) << zorvan_hw_get_last_status_str();
  const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(serial);
  ASSERT_NE(item, 0u);
  scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
  zorvan_hw_object_close(item);
  ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
  SeenInCallback seen;
  zorvan_hw_object_set_event_callback(scope, &SeenInCallback::callback, &seen);
  zorvan_hw_oscilloscope_set_record_length(scope, 1000);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
  const bool called = seen.done.waitFor(std::chrono::seconds(60));
  zorvan_hw_object_set_event_callback(scope, nullptr, nullptr);
  ASSERT_TRUE(called) << "no data ready came";

  EXPECT_EQ(seen.startedThread, callers);
  EXPECT_EQ(seen.startedProcess, callers);
  // The library's thread keeps what it asked for.
  EXPECT_EQ(seen.callbackThread, library);
}

INSTANTIATE_TEST_SUITE_P(CallersNice, CallbackTimeSlice, testing::Values(0, -5),
                         [](const testing::TestParamInfo<int32_t>& info) {
                           return info.param == 0 ? std::string("AsItIs")
                                                  : "Nice" + std::to_string(-info.param) + "Below";
                         });

}  // namespace callback_time_slice
