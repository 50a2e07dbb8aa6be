// The remote oscilloscope's measurement with several threads: a reader
// taking stream records while the event thread fills the rings, calls of
// other threads meanwhile, restarts from the data-ready callback, and
// stop/start cycles while the server streams.

#include "core/handle_list.h"
#include "devices/oscilloscope.h"
#include "hw/remote_scope_fixture.h"
#include "network/zviss_commands.h"
#include "scope_measurement.h"

#include <zorvan/hw.h>

#include <boost/signals2/connection.hpp>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

class RemoteMeasurementThreads : public RemoteScopeFixture {
protected:
  uint32_t streamingScope(uint32_t* serial = nullptr) {
    const uint32_t scope = open(shareRemote(kKxf, serial));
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

// A device object names its next run to the driver before the driver's
// start resets the stream: a record of the old stream handled in between
// reports nothing to that run (a read after its data ready found no record).
TEST_F(RemoteMeasurementThreads, OldStreamRecordsReportNothingToTheNextRun) {
  uint32_t serial = 0;
  const uint32_t scope = streamingScope(&serial);
  const auto object = get_library_context()->getHandleList().get(scope);
  ASSERT_TRUE(object);
  const auto device = std::dynamic_pointer_cast<Oscilloscope>(*object);
  ASSERT_TRUE(device);
  AbstractHardwareOscilloscope& hardware = device->getOscilloscopeHardware();
  constexpr uint64_t kNextRun = 1000000;
  constexpr uint32_t kMarkerChannel = 0xFFFF;
  std::mutex mutex;
  uint32_t dataReadyOfNextRun = 0;
  bool markerSeen = false;
  const boost::signals2::scoped_connection watch =
      hardware.eventSignal.connect([&](Event event, uint32_t value) {
        std::lock_guard lock(mutex);
        if (event == Event::DataReady && hardware.getEmittingRun() == kNextRun)
          ++dataReadyOfNextRun;
        if (event == Event::EarthLockError && value == kMarkerChannel)
          markerSeen = true;
      });

  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
  ASSERT_TRUE(eventually([&] { return zorvan_hw_oscilloscope_is_data_ready(scope); }));
  hardware.beginRun(kNextRun);
  // Records of the stream started before keep coming (the server keeps its
  // latest 4,096, far more than this test lasts).
  const auto served = [&] { return m_simulated->tap(serial).size(); };
  const size_t before = served();
  ASSERT_TRUE(eventually([&] { return served() >= before + 3; }));
  // An EarthLock error of no channel: once it is seen, every record served
  // before it was handled.
  ASSERT_TRUE(m_simulated->pushEvent(serial, ZVISS::Command::InstrumentEvent,
                                     {9, 0, 0, 0, 0xFF, 0xFF, 0, 0}));
  ASSERT_TRUE(eventually([&] {
    std::lock_guard lock(mutex);
    return markerSeen;
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(dataReadyOfNextRun, 0u);
  }
  hardware.endRun(kNextRun);
  zorvan_hw_oscilloscope_stop(scope);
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
