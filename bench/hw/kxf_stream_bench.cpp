// The KXF stream on the in-process host at producer speed (the bus's
// endless counter source, held back only so that the ring never
// overflows), started and read through the device object: four 8-bit and
// two 16-bit channels read with Oscilloscope::getDataRaw (the driver's
// de-interleave, then shift and clip on pool threads), beside the same
// stream with a consumer that only locks and unlocks each buffer, memcpy of
// the same bytes, and the de-interleave and clip kernels alone.
// Targets: driver / kernels at least 0.5; the driver at least twice the
// instrument's 200 MB/s ("instrument_margin"); the driver at least 0.8 of
// the stream alone: reading a buffer may cost the stream little of its
// speed.

#include "comparison_reporter.h"
#include "hw/bench_data_ready_count.h"

#include "core/event.h"
#include "devices/oscilloscope.h"
#include "devices/oscilloscope_channel.h"
#include "hw/usb_listed_device.h"
#include "instruments/kxf/kxf_model.h"
#include "library/support_library_guard.h"
#include "usb/abstract_hardware_usb.h"
#include "usb/kxf/device_model_kxf.h"
#include "usb/kxf/hardware_oscilloscope_kxf.h"
#include "usb/kxf/open_kxf.h"
#include "usbsim/fixtures.h"
#include "usbsim/inprocess/hosts.h"

#include <zorvan/m.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace {

using namespace Zorvan;
using namespace Zorvan::Test;

constexpr uint32_t kFrames = 1u << 18;  // frames per stream buffer: 1 MiB
constexpr uint64_t kRingBuffers = 32;
constexpr double kInstrumentBytesPerSecond = 200e6;

struct Layout {
  unsigned mask;
  uint8_t bits;
  uint32_t channels;
  uint32_t sampleBytes;
};
constexpr Layout kFourEightBit{0xF, 8, 4, 1};
constexpr Layout kTwoSixteenBit{0x3, 16, 2, 2};

// Runs body once per full stream buffer of a KXF streaming the layout,
// started through its device object; body answers false to end the run
// with an error.
template <typename Body>
void streamKxf(benchmark::State& state, const Layout& layout, Body body) {
  auto model = std::make_shared<Instruments::KxfModel>(ZORVAN_USB_VENDOR_ID, uint16_t{0x20});
  model->setEeprom(UsbSim::loadFixture("kxf_canonical"));
  auto host = UsbSim::makeHost("inprocess");
  host->plug(model);
  SupportLibraryGuard libraries;
  {
    AbstractDeviceListItem::Hardware hardware;
    {
      ListedUsbDevice listed(0x20);
      if (listed.item() != nullptr)
        openKXF(std::make_shared<USBIO>(listed.item()), getUSBDeviceModelKXF(), hardware);
    }
    auto scope = std::dynamic_pointer_cast<HardwareOscilloscopeKXF>(hardware.oscilloscope);
    hardware = {};
    if (!scope) {
      state.SkipWithError("no simulated KXF");
      return;
    }
    auto device = AbstractDevice::create<Oscilloscope>(
      std::shared_ptr<AbstractHardwareOscilloscope>(scope), false);
    Bench::DataReadyCount ready;
    device->setEventCallback([&ready](Event event, uint32_t) {
      if (event == Event::DataReady)
        ready.add();
    });
    const uint64_t bufferBytes = uint64_t{kFrames} * layout.channels * layout.sampleBytes;
    try {
      device->setMeasureMode(MeasureMode::Stream);
      device->setResolution(layout.bits);
      device->setSampleRate(1e7);
      device->setRecordLength(kFrames);
      for (uint16_t ch = 0; ch < 4; ++ch)
        device->getChannel(ch)->setEnabled((layout.mask >> ch) & 1);
      if (device->getRecordLength() != kFrames)
        throw std::runtime_error("record length");
      device->start();
    } catch (const std::exception&) {
      state.SkipWithError("the stream did not start");
      return;
    }
    model->streamFromCounters((kRingBuffers - 2) * bufferBytes);
    uint64_t taken = 0;
    for (auto _ : state) {
      if (!ready.waitBeyond(taken)) {
        state.SkipWithError("no data ready for a stream buffer");
        break;
      }
      if (!body(*device, *scope)) {
        state.SkipWithError("a read came short");
        break;
      }
      ++taken;
      model->setStreamLimit((taken + kRingBuffers - 2) * bufferBytes);
    }
    device->stop();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bufferBytes));
    state.counters["instrument_margin"] = benchmark::Counter(
      static_cast<double>(bufferBytes) / kInstrumentBytesPerSecond,
      benchmark::Counter::kIsIterationInvariantRate);
    device->setEventCallback({});
    device.reset();
    // An event still being handled holds the scope a moment longer and
    // hands its destruction to a thread of its own.
    while (scope.use_count() > 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    scope.reset();
    AbstractDevice::waitForDeferredDestructions();
    AbstractHardwareUSB::waitForDeferredDestructions();
  }
}

void driver(benchmark::State& state, const Layout& layout) {
  std::vector<std::vector<uint8_t>> storage(4);
  void* buffers[4] = {};
  for (unsigned ch = 0; ch < 4; ++ch)
    if ((layout.mask >> ch) & 1) {
      storage[ch].resize(uint64_t{kFrames} * layout.sampleBytes);
      buffers[ch] = storage[ch].data();
    }
  streamKxf(state, layout, [&](Oscilloscope& device, HardwareOscilloscopeKXF&) {
    return device.getDataRaw(buffers, 4, 0, kFrames) == kFrames;
  });
}

void streamAlone(benchmark::State& state, const Layout& layout) {
  streamKxf(state, layout, [](Oscilloscope&, HardwareOscilloscopeKXF& scope) {
    USBIO::BufferLock lock(*scope.getController()->getUsbio());
    benchmark::DoNotOptimize(lock.data());
    return lock.data() != nullptr;
  });
}

void copy(benchmark::State& state, const Layout& layout) {
  const uint64_t bytes = uint64_t{kFrames} * layout.channels * layout.sampleBytes;
  std::vector<uint8_t> source(bytes, 0x5A), target(bytes);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), bytes);
    benchmark::DoNotOptimize(target.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

void kernels(benchmark::State& state, const Layout& layout) {
  const uint64_t bytes = uint64_t{kFrames} * layout.channels * layout.sampleBytes;
  std::vector<uint8_t> source(bytes);
  for (uint64_t i = 0; i < bytes; ++i)
    source[i] = static_cast<uint8_t>(i * 7);
  std::vector<std::vector<uint8_t>> storage(layout.channels,
                                            std::vector<uint8_t>(kFrames * layout.sampleBytes));
  for (auto _ : state) {
    if (layout.sampleBytes == 1) {
      std::vector<uint8_t*> targets;
      for (auto& s : storage)
        targets.push_back(s.data());
      AbstractHardwareOscilloscopeUSB::deinterleave8(source.data(),
                                                     static_cast<int>(kFrames * layout.channels),
                                                     targets.data(), targets.size());
      for (auto* t : targets)
        zorvan_m_clip_u8(t, t, kFrames, 20, 235);
    } else {
      std::vector<uint16_t*> targets;
      for (auto& s : storage)
        targets.push_back(reinterpret_cast<uint16_t*>(s.data()));
      AbstractHardwareOscilloscopeUSB::deinterleave16(
        reinterpret_cast<const uint16_t*>(source.data()),
        static_cast<int>(kFrames * layout.channels), targets.data(), targets.size());
      for (auto* t : targets)
        zorvan_m_clip_u16(t, t, kFrames, 1000, 64000);
    }
    benchmark::DoNotOptimize(storage.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes));
}

BENCHMARK_CAPTURE(driver, four_8bit, kFourEightBit)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(streamAlone, four_8bit, kFourEightBit)
  ->UseRealTime()
  ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copy, four_8bit, kFourEightBit)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernels, four_8bit, kFourEightBit)
  ->UseRealTime()
  ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(driver, two_16bit, kTwoSixteenBit)
  ->UseRealTime()
  ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(streamAlone, two_16bit, kTwoSixteenBit)
  ->UseRealTime()
  ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(copy, two_16bit, kTwoSixteenBit)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(kernels, two_16bit, kTwoSixteenBit)
  ->UseRealTime()
  ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return Zorvan::Bench::runWithRatios(
    argc, argv,
    {{"driver/four_8bit/real_time", "kernels/four_8bit/real_time"},
     {"driver/four_8bit/real_time", "streamAlone/four_8bit/real_time"},
     {"driver/four_8bit/real_time", "copy/four_8bit/real_time"},
     {"driver/two_16bit/real_time", "kernels/two_16bit/real_time"},
     {"driver/two_16bit/real_time", "streamAlone/two_16bit/real_time"},
     {"driver/two_16bit/real_time", "copy/two_16bit/real_time"}});
}
