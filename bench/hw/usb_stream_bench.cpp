// The data stream of libzorvan-usb on the in-process host: a simulated
// instrument's endless counter source read into a ring of 32 buffers of
// 1 MiB, the consumer only locking and unlocking each buffer, beside memcpy
// of the same bytes. The in-process host must deliver at least twice the
// fastest instrument stream (200 MB/s), so that stream tests of later
// instruments run at instrument speed; the "instrument_speeds" counter says
// how many times it does.

#include "comparison_reporter.h"

#include "library.h"
#include "usbsim/inprocess/sim_backend.h"
#include "usbsim/model/usb_function.h"

#include <zorvan/usb.h>

#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

namespace {

using namespace Zorvan;
using namespace Zorvan::Test::UsbSim;

constexpr uint8_t kStreamEndpoint = 0x86;
constexpr uint64_t kBufferSize = 1 << 20;
constexpr uint64_t kBufferCount = 32;
constexpr uint64_t kBuffersPerRun = 512;
constexpr uint64_t kBuffersAhead = 2;
constexpr double kFastestInstrument = 200e6;

class StreamingInstrument : public UsbFunction {
public:
  DeviceDescription description() const override {
    return {.vendorId = ZORVAN_USB_VENDOR_ID,
            .productId = 0x7500,
            .bcdUSB = 0x0300,
            .deviceClass = 0,
            .endpoints = {{.address = kStreamEndpoint, .maxPacketSize = 1024}}};
  }
  void attached(Port& port) override { port.setEndlessIn(kStreamEndpoint); }
};

// Full buffers announced and not yet taken, so that the consumer sleeps
// instead of taking the producer's core.
struct FullBuffers {
  std::mutex mutex;
  std::condition_variable changed;
  uint64_t announced = 0;

  static void onEvent(zorvan_usb_device_event event, void* self) {
    auto* buffers = static_cast<FullBuffers*>(self);
    if (event != ZORVAN_USB_DEVICE_EVENT_STREAM_BUFFER_FULL &&
        event != ZORVAN_USB_DEVICE_EVENT_STREAM_ERROR)
      return;
    std::lock_guard lock(buffers->mutex);
    ++buffers->announced;
    buffers->changed.notify_one();
  }
  void waitBeyond(uint64_t taken) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return announced > taken; });
  }
};

void stream(benchmark::State& state) {
  auto backend = std::make_shared<SimBackend>();
  Usb::Library::addBackend(backend);
  const std::shared_ptr<SimPlugged> plugged =
    backend->plug(std::make_shared<StreamingInstrument>());
  zorvan_usb_init();
  zorvan_usb_update_device_list();
  zorvan_usb_device_list_item** list = nullptr;
  zorvan_usb_get_device_list(&list, nullptr);
  zorvan_usb_device* device = nullptr;
  FullBuffers full;
  if (list[0] == nullptr || zorvan_usb_open(list[0], &FullBuffers::onEvent, &full, &device) != 0)
    state.SkipWithError("no simulated instrument");
  zorvan_usb_free_device_list(list);
  for (auto _ : state) {
    if (device == nullptr)
      break;
    {
      std::lock_guard lock(full.mutex);
      full.announced = 0;
    }
    // The source runs ahead of the consumer by two buffers less than the
    // ring: the stream's three transfers of half a buffer ask for buffers up
    // to one and a half ahead of the data that came, and a ring without a
    // free buffer would end the stream.
    const uint64_t position = plugged->in().endlessPosition();
    plugged->setEndlessLimit(position + (kBufferCount - kBuffersAhead) * kBufferSize);
    zorvan_usb_data_stream_start(device, kStreamEndpoint, kBufferSize, kBufferCount);
    for (uint64_t taken = 0; taken < kBuffersPerRun;) {
      full.waitBeyond(taken);
      void* data = nullptr;
      uint64_t size = 0;
      if (zorvan_usb_data_stream_buffer_lock(device, &data, &size) != 0) {
        state.SkipWithError("the stream ended");
        break;
      }
      benchmark::DoNotOptimize(data);
      zorvan_usb_data_stream_buffer_unlock(device);
      ++taken;
      plugged->setEndlessLimit(position + (taken + kBufferCount - kBuffersAhead) * kBufferSize);
    }
    zorvan_usb_data_stream_stop(device);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBuffersPerRun * kBufferSize));
  state.counters["instrument_speeds"] = benchmark::Counter(
    static_cast<double>(kBuffersPerRun * kBufferSize) / kFastestInstrument,
    benchmark::Counter::kIsIterationInvariantRate);
  if (device != nullptr)
    zorvan_usb_close(device);
  zorvan_usb_fini();
  Usb::Library::removeBackend(backend);
}

void copy(benchmark::State& state) {
  std::vector<uint8_t> source(kBufferSize * kBufferCount, 1);
  std::vector<uint8_t> target(kBufferSize);
  for (auto _ : state) {
    for (uint64_t i = 0; i < kBuffersPerRun; ++i) {
      std::memcpy(target.data(), source.data() + (i % kBufferCount) * kBufferSize, kBufferSize);
      benchmark::DoNotOptimize(target.data());
      benchmark::ClobberMemory();
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kBuffersPerRun * kBufferSize));
}

BENCHMARK(stream)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(copy)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return Zorvan::Bench::runWithRatios(argc, argv, {{"stream/real_time", "copy/real_time"}});
}
