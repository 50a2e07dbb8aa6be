// The remote oscilloscope's measurement with several threads: a reader
// taking stream records while the event thread fills the rings, calls of
// other threads meanwhile, restarts from the data-ready callback, and
// stop/start cycles while the server streams.

#include "hw/remote_scope_fixture.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

class RemoteMeasurementThreads : public RemoteScopeFixture {
protected:
  uint32_t streamingScope() {
    const uint32_t scope = open(shareRemote(kKxf));
    EXPECT_NE(scope, 0u);
    zorvan_hw_oscilloscope_set_measure_mode(scope, 1);
    zorvan_hw_oscilloscope_set_sample_rate(scope, 100e3);
    zorvan_hw_oscilloscope_set_record_length(scope, 500);
    return scope;
  }

  static uint64_t readOnce(uint32_t scope, std::vector<uint8_t>& bytes) {
    void* buffers[4] = {bytes.data(), bytes.data() + 4096, bytes.data() + 8192,
                        bytes.data() + 12288};
    return zorvan_hw_oscilloscope_get_data_raw(scope, buffers, 4, 0, 500);
  }
};

TEST_F(RemoteMeasurementThreads, AReaderTakesRecordsWhileOthersAskAndTheRingsFill) {
  const uint32_t scope = streamingScope();
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
  std::atomic<int> records{0};
  std::atomic<bool> done{false};
  std::thread reader([&] {
    std::vector<uint8_t> bytes(16384);
    while (!done && records < 40) {
      if (readOnce(scope, bytes) == 500)
        ++records;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::thread asker([&] {
    while (!done) {
      zorvan_hw_oscilloscope_verify_sample_rate(scope, 1e6);
      zorvan_hw_oscilloscope_is_data_ready(scope);
      zorvan_hw_oscilloscope_channel_get_data_raw_type(scope, 0);
    }
  });
  EXPECT_TRUE(eventually([&] { return records >= 40; })) << records.load();
  done = true;
  reader.join();
  asker.join();
  zorvan_hw_oscilloscope_stop(scope);
}

TEST_F(RemoteMeasurementThreads, StopStartCyclesWhileTheServerStreams) {
  const uint32_t scope = streamingScope();
  std::vector<uint8_t> bytes(16384);
  for (int cycle = 0; cycle < 8; ++cycle) {
    SCOPED_TRACE(cycle);
    ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
    ASSERT_TRUE(eventually([&] { return zorvan_hw_oscilloscope_is_data_ready(scope); }));
    EXPECT_EQ(readOnce(scope, bytes), 500u);
    zorvan_hw_oscilloscope_stop(scope);
  }
}

struct RemoteRestarter {
  uint32_t scope = 0;
  std::atomic<int> starts{0};
  std::atomic<int> failures{0};

  static void onEvent(void* data, uint32_t event, uint32_t) {
    auto* self = static_cast<RemoteRestarter*>(data);
    if (event != 2 || self->starts >= 4)
      return;
    std::vector<uint8_t> bytes(4 * 1000 * 8);
    void* buffers[] = {bytes.data()};
    zorvan_hw_oscilloscope_get_data_raw(self->scope, buffers, 1, 0, 1000);
    if (!zorvan_hw_oscilloscope_start(self->scope))
      ++self->failures;
    ++self->starts;
  }
};

TEST_F(RemoteMeasurementThreads, TheDataReadyCallbackStartsTheNextBlock) {
  RemoteRestarter restarter;
  restarter.scope = open(shareRemote(kKxf));
  ASSERT_NE(restarter.scope, 0u);
  const uint32_t scope = restarter.scope;
  zorvan_hw_oscilloscope_set_measure_mode(scope, 2);
  zorvan_hw_oscilloscope_set_sample_rate(scope, 1e6);
  zorvan_hw_oscilloscope_set_record_length(scope, 1000);
  zorvan_hw_oscilloscope_trigger_set_timeout(scope, 0.001);
  zorvan_hw_object_set_event_callback(scope, &RemoteRestarter::onEvent, &restarter);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope));
  EXPECT_TRUE(eventually([&] { return restarter.starts >= 4; })) << restarter.starts.load();
  EXPECT_TRUE(eventually([&] { return zorvan_hw_oscilloscope_is_data_ready(scope); }));
  zorvan_hw_object_set_event_callback(scope, nullptr, nullptr);
  EXPECT_EQ(restarter.failures.load(), 0);
}

}  // namespace
