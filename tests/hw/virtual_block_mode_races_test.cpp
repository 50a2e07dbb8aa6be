// Virtual block mode through the C interface while its measurements are
// restarted from the data-ready callback: a chunk the inner stream reported
// for a stopped stream is never the first of the next record, and an inner
// stop the instrument refused does not keep every later start from
// working. Runs under ThreadSanitizer too.

#include "api/open_device.h"
#include "core/handle_list.h"
#include "devices/abstract_device.h"
#include "devices/oscilloscope.h"
#include "hw/virtual_block_mode_support.h"
#include "library/library_context.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

// A namespace of its own: the test program compiles its files as one unit.
namespace virtual_block_mode_races {

constexpr uint32_t kBlockMode = 2;
constexpr uint32_t kDataReady = static_cast<uint32_t>(Event::DataReady);
constexpr uint64_t kRecord = 600;
constexpr uint64_t kChunk = 200;

class VirtualBlockModeRaces : public testing::Test {
protected:
  VirtualBlockModeRaces() {
    zorvan_hw_init();
    handle = get_library_context()->getHandleList().add(
        AbstractDevice::create<Oscilloscope>(wrap_stream_only_scope(inner), false));
  }
  ~VirtualBlockModeRaces() override {
    zorvan_hw_object_close(handle);
    zorvan_hw_fini();
  }

  // Records of kRecord samples, half before the trigger, from chunks of
  // kChunk; only a force trigger ends the wait.
  void configure() {
    ASSERT_EQ(zorvan_hw_oscilloscope_set_measure_mode(handle, kBlockMode), kBlockMode);
    ASSERT_EQ(zorvan_hw_oscilloscope_set_sample_rate(handle, 10.0 * kChunk), 10.0 * kChunk);
    ASSERT_EQ(zorvan_hw_oscilloscope_set_record_length(handle, kRecord), kRecord);
    zorvan_hw_oscilloscope_set_pre_sample_ratio(handle, 0.5);
    zorvan_hw_oscilloscope_trigger_set_timeout(handle, -1);
  }
  // Forces the trigger at the next chunk and delivers the chunks that
  // complete the record after it.
  void measureForced() {
    ASSERT_TRUE(zorvan_hw_oscilloscope_force_trigger(handle));
    deliver();
    deliver();
  }
  void deliver() {
    inner->deliverChunk(stream.next(kChunk));
    // Twice: a chunk the first one's processing posted has run too.
    inner->waitForEvents();
    inner->waitForEvents();
  }

  std::shared_ptr<FakeStreamScope> inner = std::make_shared<FakeStreamScope>(2);
  RampStream stream;
  uint32_t handle = 0;
};

// Restarts from its data-ready callback once.
struct RestartOnce {
  uint32_t handle = 0;
  std::atomic<int> dataReady{0};
  std::atomic<bool> restarted{false};

  static void callback(void* data, uint32_t event, uint32_t /*value*/) {
    auto* self = static_cast<RestartOnce*>(data);
    if (event == kDataReady && self->dataReady.fetch_add(1) == 0)
      self->restarted.store(zorvan_hw_oscilloscope_start(self->handle));
  }
};

TEST_F(VirtualBlockModeRaces, AChunkOfTheStoppedStreamIsNotTheFirstOfARestartedRecord) {
  configure();
  // Like an instrument that completes the chunk in progress when it is
  // stopped, the inner scope reports one more chunk from inside its stop.
  std::atomic<int> stops{0};
  inner->onStop([&] {
    if (stops.fetch_add(1) == 0)
      inner->deliverChunk(stream.next(kChunk));
    return true;
  });
  RestartOnce restart;
  restart.handle = handle;
  zorvan_hw_object_set_event_callback(handle, &RestartOnce::callback, &restart);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(handle));
  measureForced();
  ASSERT_TRUE(restart.restarted.load());

  // The restarted record is forced at the first chunk of its own stream:
  // nothing before its trigger was measured.
  measureForced();
  ASSERT_EQ(restart.dataReady.load(), 2);
  EXPECT_EQ(zorvan_hw_oscilloscope_get_valid_pre_sample_count(handle), 0u)
      << "the old stream's last chunk went into the new record";
}

TEST_F(VirtualBlockModeRaces, AStartAfterARefusedInnerStopStopsTheStreamFirst) {
  configure();
  // The inner scope refuses its first stop, and any start while it streams.
  std::mutex mutex;
  bool streaming = false;
  int stops = 0;
  inner->onStart([&](const OscilloscopeSettings&, bool initialiseOnly) {
    std::lock_guard lock(mutex);
    if (initialiseOnly)
      return true;
    if (streaming)
      return false;
    streaming = true;
    return true;
  });
  inner->onStop([&] {
    std::lock_guard lock(mutex);
    if (++stops == 1)
      return false;
    streaming = false;
    return true;
  });
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(handle));
  measureForced();
  ASSERT_TRUE(zorvan_hw_oscilloscope_is_data_ready(handle));
  EXPECT_EQ(inner->countCalls("stop"), 1u);

  EXPECT_TRUE(zorvan_hw_oscilloscope_start(handle)) << "the inner stream was left running";
  EXPECT_EQ(inner->countCalls("stop"), 2u);
  measureForced();
  EXPECT_TRUE(zorvan_hw_oscilloscope_is_data_ready(handle));
}

// Restarts from its data-ready callback until it has restarted often enough.
struct RestartEach {
  uint32_t handle = 0;
  int rounds = 0;
  std::atomic<int> dataReady{0};
  std::atomic<int> failedRestarts{0};

  static void callback(void* data, uint32_t event, uint32_t /*value*/) {
    auto* self = static_cast<RestartEach*>(data);
    if (event != kDataReady || self->dataReady.fetch_add(1) + 1 >= self->rounds)
      return;
    if (!zorvan_hw_oscilloscope_start(self->handle))
      self->failedRestarts.fetch_add(1);
  }
};

TEST_F(VirtualBlockModeRaces, RestartedFromItsCallbackForAHundredRecords) {
  configure();
  // Each stop reports one more chunk, as the instruments do.
  inner->onStop([&] {
    inner->deliverChunk(stream.next(kChunk));
    return true;
  });
  RestartEach restart;
  restart.handle = handle;
  restart.rounds = 100;
  zorvan_hw_object_set_event_callback(handle, &RestartEach::callback, &restart);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(handle));
  for (int round = 0; round < restart.rounds; ++round) {
    SCOPED_TRACE(round);
    measureForced();
    ASSERT_EQ(restart.dataReady.load(), round + 1);
    // Forced at the first chunk of its own stream every time.
    ASSERT_EQ(zorvan_hw_oscilloscope_get_valid_pre_sample_count(handle), 0u);
  }
  EXPECT_EQ(restart.failedRestarts.load(), 0);
  std::vector<int16_t> samples(kRecord);
  void* buffers[] = {samples.data(), nullptr};
  EXPECT_EQ(zorvan_hw_oscilloscope_get_data_raw(handle, buffers, 2, 0, kRecord), kRecord);
}

}  // namespace virtual_block_mode_races
