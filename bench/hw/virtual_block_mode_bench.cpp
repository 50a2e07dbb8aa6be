// A block measurement through the virtual block mode wrapper over a
// streaming scope that runs at memory speed, beside libzorvan-m's rising
// edge kernel searching the same chunks. The signal first reaches the
// trigger level in the last of many chunks, so every sample is searched.
// Throughput is in samples per second of the one channel (and in bytes, for
// the ratio); the wrapper reaches about half the kernel's rate when its only
// costs beyond the search are one copy of each chunk out of the driver and
// one lock and event per chunk.

#include "comparison_reporter.h"

#include "devices/hardware_oscilloscope_virtual_block_mode.h"

#include <zorvan/m.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace Zorvan;

constexpr uint64_t kSamples = 10'000'000;  // searched per measurement
constexpr uint64_t kRecordLength = 1000;
constexpr double kPreSampleRatio = 0.5;
// Level 0.5 of the full int16 range with hysteresis 0.01.
constexpr int16_t kLevel = 0;
constexpr int16_t kArmLevel = -655;

// count chunks of noise below the arming level, the level reached at the
// very last sample, and one chunk above it that completes the record.
struct Signal {
  Signal(uint32_t chunkLength, uint64_t chunkCount)
      : chunkLength(chunkLength), chunkCount(chunkCount),
        samples((chunkCount + 1) * chunkLength) {
    std::mt19937 random(1);
    std::uniform_int_distribution<int> below(-30000, -2000);
    const uint64_t searched = chunkCount * chunkLength;
    for (uint64_t i = 0; i < searched; ++i)
      samples[i] = static_cast<int16_t>(below(random));
    std::fill(samples.begin() + static_cast<ptrdiff_t>(searched - 1), samples.end(), 10000);
  }

  const int16_t* chunk(uint64_t index) const { return samples.data() + index * chunkLength; }

  uint32_t chunkLength;
  uint64_t chunkCount;
  std::vector<int16_t> samples;
};

// A one-channel scope that can only stream: each read copies the next chunk
// of the prepared signal and posts the following data ready at once.
class MemoryStreamScope final : public AbstractHardwareOscilloscope {
public:
  explicit MemoryStreamScope(const Signal& signal) : AbstractHardwareOscilloscope(1), m_signal(signal) {
    capabilities.measureModes = 1u << MeasureMode::Stream;
    capabilities.resolutions = {16};
    capabilities.resolutionEnhanced = {false};
    capabilities.recordLengthMax = {100'000'000, 0};
    capabilities.sampleRateMax[MeasureMode::Stream] = {1e9};
    capabilities.sampleRateMin[MeasureMode::Stream] = {1};
    capabilities.segmentCountMax = 1;
    capabilities.channels[0].triggerKinds = 1;
    eventLoop.start();
  }
  ~MemoryStreamScope() override { tearDown(); }

  bool start(const OscilloscopeSettings&, bool) override {
    m_next = 0;
    eventLoop.post([this] { eventDataReady(); });
    return true;
  }
  bool stop() override { return true; }
  bool forceTrigger() override { return false; }
  uint32_t getData(void* const* buffers, uint16_t channelCount, uint32_t, uint32_t length) override {
    const uint32_t count = std::min(length, m_signal.chunkLength);
    if (channelCount != 0 && buffers[0] != nullptr)
      std::memcpy(buffers[0], m_signal.chunk(m_next), count * sizeof(int16_t));
    if (++m_next <= m_signal.chunkCount)
      eventLoop.post([this] { eventDataReady(); });
    return count;
  }
  uint64_t getValidPreSampleCount() override { return 0; }
  int64_t getDataRawValueMin(uint16_t) override { return -32768; }
  int64_t getDataRawValueZero(uint16_t) override { return 0; }
  int64_t getDataRawValueMax(uint16_t) override { return 32767; }
  bool isRangeMaxReachable(uint16_t) override { return false; }
  DataRawType getDataRawType(uint16_t) override { return DataRawType::Int16; }
  uint64_t getSamplePositionPeriod() override { return 0; }
  uint64_t getSamplePosition() override { return 0; }
  void setSamplePosition(uint64_t) override {}

private:
  const Signal& m_signal;
  uint64_t m_next = 0;  // touched on the loop's thread only, after start
};

const Signal& signalOf(uint32_t chunkLength) {
  static const Signal small(25'000, kSamples / 25'000);
  static const Signal large(1'000'000, kSamples / 1'000'000);
  return chunkLength == small.chunkLength ? small : large;
}

void finish(benchmark::State& state, const Signal& signal) {
  const auto searched = static_cast<double>(signal.chunkCount * signal.chunkLength);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(searched) * 2);
  state.counters["samples_per_second"] =
      benchmark::Counter(searched, benchmark::Counter::kIsIterationInvariantRate);
}

// From start to data ready.
void wrapper(benchmark::State& state) {
  const Signal& signal = signalOf(static_cast<uint32_t>(state.range(0)));
  auto inner = std::make_shared<MemoryStreamScope>(signal);
  auto scope = HardwareOscilloscopeVirtualBlockMode::create(inner);
  std::mutex mutex;
  std::condition_variable ready;
  bool dataReady = false;
  boost::signals2::scoped_connection connection =
      scope->eventSignal.connect([&](Event event, uint32_t) {
        if (event != Event::DataReady)
          return;
        std::lock_guard lock(mutex);
        dataReady = true;
        ready.notify_one();
      });
  OscilloscopeSettings settings;
  settings.measureMode = MeasureMode::Block;
  settings.resolution = 16;
  settings.recordLength = kRecordLength;
  settings.preSampleRatio = kPreSampleRatio;
  settings.sampleRate = 10.0 * signal.chunkLength;
  settings.triggerTimeout = -1;
  settings.channels.resize(1);
  ChannelSettings& channel = settings.channels[0];
  channel.enabled = true;
  channel.triggerEnabled = true;
  channel.triggerKind = 0;
  channel.triggerLevels = {0.5, 0.5};
  channel.triggerHysteresis = {0.01, 0.01};
  for (auto _ : state) {
    {
      std::lock_guard lock(mutex);
      dataReady = false;
    }
    scope->start(settings, false);
    std::unique_lock lock(mutex);
    ready.wait(lock, [&] { return dataReady; });
  }
  // The trigger was the last searched sample, with all its pre-samples.
  if (scope->getValidPreSampleCount() != kRecordLength * kPreSampleRatio)
    std::abort();
  finish(state, signal);
}

void kernel(benchmark::State& state) {
  const Signal& signal = signalOf(static_cast<uint32_t>(state.range(0)));
  for (auto _ : state) {
    void* stream = nullptr;
    uint64_t position = 0;
    for (uint64_t i = 0; i < signal.chunkCount; ++i) {
      position = 0;
      // The kernel arms strictly below its arming level.
      zorvan_m_trigger_edge_rising_i16(signal.chunk(i), signal.chunkLength, kArmLevel + 1, kLevel,
                                       &position, &stream);
    }
    zorvan_m_state_free(&stream);
    if (position != signal.chunkLength - 1)
      std::abort();
  }
  finish(state, signal);
}

}  // namespace

BENCHMARK(wrapper)->Arg(25'000)->Arg(1'000'000)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(kernel)->Arg(25'000)->Arg(1'000'000)->UseRealTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  return Zorvan::Bench::runWithRatios(
      argc, argv, {{"wrapper/25000/real_time", "kernel/25000/real_time"},
                   {"wrapper/1000000/real_time", "kernel/1000000/real_time"}});
}
