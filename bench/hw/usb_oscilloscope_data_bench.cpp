// The USB oscilloscope data read: a test scope over the FX2 bases streams
// records of 1 Mi samples per channel from the in-process host, and each
// getData locks the full buffer, de-interleaves it into the channels'
// arrays and shifts and clips them on the pool. Timed is getData alone,
// with the simulated bus idle (its source fills ahead while the clock is
// stopped), beside memcpy of the same bytes from a ring of the stream's
// size (target: at least 0.6 of its speed for each of the four layouts),
// and beside memcpy of each full stream buffer itself, locked as getData
// locks it, whose bytes another CPU has just written as the bus does
// and against the fastest instrument stream, 400 MB/s ("stream_speeds",
// target at least 2). The whole-buffer kernels (fast) run against the
// per-channel copy (general, reading one sample less; target at least 1.5
// times faster). The two kernels of the read alone, de-interleave and then
// shift and clip on one thread from the same ring, with no lock, event or
// pool, show the most any read in those two passes can reach.

#include "comparison_reporter.h"

#include "hw/usb_listed_device.h"
#include "hw/usb_test_scope_fx2.h"
#include "instruments/fx2/fx2_firmware_model.h"
#include "library/support_library_guard.h"
#include "usb/stream_buffer_read.h"
#include "usbsim/inprocess/hosts.h"

#include <zorvan/m.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace Zorvan;
using namespace Zorvan::Test;

constexpr uint16_t kBenchProductId = 0x0FE4;
constexpr uint32_t kSamplesPerChannel = 1u << 20;
constexpr uint64_t kStreamBuffers = 8;
constexpr double kFastestStream = 400e6;

// The firmware model with an endless counter source on the stream
// endpoint, which waits at the limit the consumer sets.
class EndlessFx2Model : public Instruments::Fx2FirmwareModel {
public:
  EndlessFx2Model() : Fx2FirmwareModel(ZORVAN_USB_VENDOR_ID, kBenchProductId) {}
  void attached(UsbSim::Port& port) override {
    Fx2FirmwareModel::attached(port);
    port.setEndlessLimit(0);
    port.setEndlessIn(FX2::dataEndpoint);
    m_port = &port;
  }
  void detached() override {
    m_port = nullptr;
    Fx2FirmwareModel::detached();
  }
  void setLimit(uint64_t position) {
    if (m_port != nullptr)
      m_port->setEndlessLimit(position);
  }
  // The bytes the source has given out.
  uint64_t position() const { return m_port != nullptr ? m_port->endlessPosition() : 0; }

private:
  UsbSim::Port* m_port = nullptr;
};

// The stream's events as the scope reports them. A wait for full buffers is
// bounded: a stream that stops short says what it saw instead of holding
// the benchmark for ever.
class StreamEventCount {
public:
  void add(Event event) {
    std::lock_guard lock(m_mutex);
    switch (event) {
      case Event::DataReady: ++m_full; break;
      case Event::DataOverflow: ++m_overflows; break;
      case Event::MeasurementEnded: ++m_ended; break;
      case Event::Removed: ++m_removed; break;
      default: return;
    }
    m_changed.notify_one();
  }
  // Whether more than taken buffers were reported full within the bound,
  // the stream having ended in no other way.
  bool waitBeyond(uint64_t taken, std::chrono::seconds bound) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, bound, [&] {
      return m_full > taken || m_overflows != 0 || m_ended != 0 || m_removed != 0;
    }) && m_full > taken;
  }
  std::string describe() {
    std::lock_guard lock(m_mutex);
    return std::to_string(m_full) + " full buffers, " + std::to_string(m_overflows) +
           " overflows, " + std::to_string(m_ended) + " ends, " + std::to_string(m_removed) +
           " removals";
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_full = 0;
  uint64_t m_overflows = 0;
  uint64_t m_ended = 0;
  uint64_t m_removed = 0;
};

// Far more than the simulated source needs to fill every buffer it may,
// even on a loaded machine.
constexpr std::chrono::seconds kStreamWaitBound{60};

enum class Reader {
  WholeBuffer,  // getData of whole records: the whole-buffer kernels
  General,      // getData of one sample less, which they cannot serve
  Memcpy        // the stream buffer copied as it is, under the same lock
};

// Reads kSamplesPerChannel samples of each channel per iteration, or the
// buffer's bytes.
void readStream(benchmark::State& state, uint16_t channelCount, uint8_t resolution,
                Reader reader) {
  auto model = std::make_shared<EndlessFx2Model>();
  auto host = UsbSim::makeHost("inprocess");
  host->plug(model);
  SupportLibraryGuard libraries;
  {
    ListedUsbDevice listed(kBenchProductId);
    if (listed.item() == nullptr) {
      state.SkipWithError("no simulated instrument");
      return;
    }
    auto fx2 = std::make_shared<FX2>(std::make_shared<USBIO>(listed.item()));
    auto scope = makeUsbHardware<TestScopeFX2>(fx2);
    StreamEventCount events;
    scope->eventSignal.connect([&events](Event event, uint32_t) { events.add(event); });
    const uint32_t sampleSize = resolution == 8 ? 1 : 2;
    const uint64_t bufferBytes = uint64_t{channelCount} * kSamplesPerChannel * sampleSize;
    OscilloscopeSettings settings;
    settings.measureMode = MeasureMode::Stream;
    settings.resolution = resolution;
    settings.recordLength = kSamplesPerChannel;
    // Ten seconds at this rate want kStreamBuffers buffers.
    settings.sampleRate = (kStreamBuffers + 0.5) * kSamplesPerChannel / 10.0;
    settings.channels.resize(TestScopeFX2::channelCount);
    for (uint16_t channel = 0; channel < channelCount; ++channel) {
      settings.channels[channel].enabled = true;
      settings.channels[channel].coupling = 1;
    }
    scope->physicalMemoryForTest = uint64_t{16} << 30;
    // The source runs ahead of the consumer by one buffer less than the
    // ring, which ends the stream when it finds no free buffer.
    model->setLimit((kStreamBuffers - 1) * bufferBytes);
    if (!scope->start(settings, false)) {
      state.SkipWithError("the stream did not start");
      return;
    }
    scope->shift = resolution == 8 ? 1 : 2;
    scope->clip = true;
    scope->rawLimitsForTest = std::make_pair(int64_t{3}, int64_t{resolution == 8 ? 100 : 10000});

    std::vector<std::vector<uint8_t>> arrays(channelCount,
                                             std::vector<uint8_t>(kSamplesPerChannel * sampleSize));
    std::vector<void*> buffers;
    for (auto& array : arrays)
      buffers.push_back(array.data());
    const uint32_t length = reader == Reader::General ? kSamplesPerChannel - 1 : kSamplesPerChannel;
    std::vector<uint8_t> copied(reader == Reader::Memcpy ? bufferBytes : 0);
    uint64_t taken = 0;
    for (auto _ : state) {
      state.PauseTiming();
      // The simulated source has filled every buffer it may before the
      // read is timed: its copying is the bus's work, which a real
      // instrument does not do on the host's CPUs.
      if (!events.waitBeyond(taken + kStreamBuffers - 2, kStreamWaitBound)) {
        const std::string seen = "the stream stalled at iteration " + std::to_string(taken) +
                                 " waiting for " + std::to_string(taken + kStreamBuffers - 1) +
                                 " full buffers: " + events.describe() + ", source at byte " +
                                 std::to_string(model->position()) + " of " +
                                 std::to_string((taken + kStreamBuffers - 1) * bufferBytes);
        state.SkipWithError(seen.c_str());
        break;
      }
      state.ResumeTiming();
      uint32_t read;
      if (reader == Reader::Memcpy) {
        USBIO::BufferLock lock(*scope->getUsbio());
        std::memcpy(copied.data(), lock.data(), std::min(lock.size(), bufferBytes));
        benchmark::ClobberMemory();
        read = lock.size() == bufferBytes ? length : 0;
      } else {
        read = scope->getData(buffers.data(), channelCount, 0, length);
      }
      benchmark::DoNotOptimize(read);
      state.PauseTiming();
      if (read != length) {
        state.SkipWithError("a read came short");
        break;
      }
      ++taken;
      model->setLimit((taken + kStreamBuffers - 1) * bufferBytes);
      state.ResumeTiming();
    }
    scope->stop();
    const auto bytes = static_cast<int64_t>(uint64_t{length} * channelCount * sampleSize);
    state.SetBytesProcessed(state.iterations() * bytes);
    state.counters["samples_per_second"] = benchmark::Counter(
      static_cast<double>(length) * channelCount, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["stream_speeds"] = benchmark::Counter(
      static_cast<double>(bytes) / kFastestStream, benchmark::Counter::kIsIterationInvariantRate);
    scope.reset();
    AbstractHardwareUSB::waitForDeferredDestructions();
  }
}

// memcpy of one record from a ring of as many buffers as the stream's, so
// that its source is as far from the cache as the stream's buffers are.
void copy(benchmark::State& state, uint16_t channelCount, uint8_t resolution) {
  const size_t bytes = size_t{channelCount} * kSamplesPerChannel * (resolution == 8 ? 1 : 2);
  std::vector<uint8_t> source(bytes * kStreamBuffers, 1);
  std::vector<uint8_t> target(bytes);
  uint64_t next = 0;
  for (auto _ : state) {
    std::memcpy(target.data(), source.data() + (next++ % kStreamBuffers) * bytes, bytes);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

// The read's two passes alone: the whole-buffer de-interleave of one
// record from a ring of as many buffers as the stream's, then the shift and
// clip of every channel in place, as getData runs them with shift and clip
// on, but on the calling thread only.
template <typename Sample>
void timeTwoPasses(benchmark::State& state, uint16_t channelCount) {
  SupportLibraryGuard libraries;  // the kernels' fastest bodies
  const size_t samples = size_t{channelCount} * kSamplesPerChannel;
  std::vector<Sample> ring(samples * kStreamBuffers, 1);
  std::vector<std::vector<Sample>> arrays(channelCount, std::vector<Sample>(kSamplesPerChannel));
  std::vector<Sample*> targets;
  for (auto& array : arrays)
    targets.push_back(array.data());
  constexpr bool bytes = sizeof(Sample) == 1;
  uint64_t next = 0;
  for (auto _ : state) {
    const Sample* source = ring.data() + (next++ % kStreamBuffers) * samples;
    int status;
    if constexpr (bytes)
      status = deinterleaveWhole8(source, static_cast<int>(samples), targets.data(), channelCount);
    else
      status = deinterleaveWhole16(source, static_cast<int>(samples), targets.data(), channelCount);
    for (Sample* target : targets) {
      if constexpr (bytes)
        status |= zorvan_m_shr_clip_u8(target, target, kSamplesPerChannel, 1, 3, 100);
      else
        status |= zorvan_m_shr_clip_u16(target, target, kSamplesPerChannel, 2, 3, 10000);
    }
    if (status != 0) {
      state.SkipWithError("a kernel failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(samples * sizeof(Sample)));
}

void twoPasses(benchmark::State& state, uint16_t channelCount, uint8_t resolution) {
  if (resolution == 8)
    timeTwoPasses<uint8_t>(state, channelCount);
  else
    timeTwoPasses<uint16_t>(state, channelCount);
}

#define ZORVAN_READ_BENCH(name, layout, channels, bits, reader)                            \
  BENCHMARK_CAPTURE(readStream, layout, channels, bits, Reader::reader)                   \
    ->Name(name "/" #layout)                                                               \
    ->UseRealTime()                                                                        \
    ->Unit(benchmark::kMillisecond)
ZORVAN_READ_BENCH("getData", u8x2, 2, 8, WholeBuffer);
ZORVAN_READ_BENCH("getData", u8x4, 4, 8, WholeBuffer);
ZORVAN_READ_BENCH("getData", u16x2, 2, 16, WholeBuffer);
ZORVAN_READ_BENCH("getData", u16x4, 4, 16, WholeBuffer);
ZORVAN_READ_BENCH("getData", u16x2_general, 2, 16, General);
ZORVAN_READ_BENCH("getData", u8x4_general, 4, 8, General);
ZORVAN_READ_BENCH("streamCopy", u8x2, 2, 8, Memcpy);
ZORVAN_READ_BENCH("streamCopy", u8x4, 4, 8, Memcpy);
ZORVAN_READ_BENCH("streamCopy", u16x2, 2, 16, Memcpy);
ZORVAN_READ_BENCH("streamCopy", u16x4, 4, 16, Memcpy);
BENCHMARK_CAPTURE(copy, u8x2, 2, 8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copy, u8x4, 4, 8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copy, u16x2, 2, 16)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copy, u16x4, 4, 16)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(twoPasses, u8x2, 2, 8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(twoPasses, u8x4, 4, 8)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(twoPasses, u16x2, 2, 16)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(twoPasses, u16x4, 4, 16)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return Zorvan::Bench::runWithRatios(
    argc, argv,
    {{"getData/u8x2/real_time", "copy/u8x2/real_time"},
     {"getData/u8x4/real_time", "copy/u8x4/real_time"},
     {"getData/u16x2/real_time", "copy/u16x2/real_time"},
     {"getData/u16x4/real_time", "copy/u16x4/real_time"},
     {"getData/u8x2/real_time", "streamCopy/u8x2/real_time"},
     {"getData/u8x4/real_time", "streamCopy/u8x4/real_time"},
     {"getData/u16x2/real_time", "streamCopy/u16x2/real_time"},
     {"getData/u16x4/real_time", "streamCopy/u16x4/real_time"},
     {"twoPasses/u8x2/real_time", "copy/u8x2/real_time"},
     {"twoPasses/u8x4/real_time", "copy/u8x4/real_time"},
     {"twoPasses/u16x2/real_time", "copy/u16x2/real_time"},
     {"twoPasses/u16x4/real_time", "copy/u16x4/real_time"},
     {"getData/u16x2/real_time", "getData/u16x2_general/real_time"},
     {"getData/u8x4/real_time", "getData/u8x4_general/real_time"}});
}
