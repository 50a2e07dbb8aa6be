// How far the data path outruns the PLA and the KXP: their models on the
// in-process host produce at memory speed (an endless counter source on the
// stream endpoint, held back only so that the ring never overflows). The PLA
// streams at its top stream rate and each record is read as the
// oscilloscope reads it; the KXP measures block records at 250 kS/s through
// the virtual block mode the open path wraps around it, each a new start
// whose software trigger searches the stream. The "instrument_margin"
// counter is the samples per second delivered divided by the instrument's
// top rate (targets: at least 10 for the PLA, 100 for the KXP).

#include "comparison_reporter.h"
#include "hw/bench_data_ready_count.h"

#include "core/event.h"
#include "devices/abstract_hardware_oscilloscope.h"
#include "api/open_device.h"
#include "devices/hardware_oscilloscope_virtual_block_mode.h"
#include "hw/usb_listed_device.h"
#include "instruments/kxp/kxp_model.h"
#include "instruments/pla/pla_model.h"
#include "library/support_library_guard.h"
#include "usb/abstract_hardware_usb.h"
#include "usb/fx2.h"
#include "usb/kxp/device_model_kxp.h"
#include "usb/kxp/open_kxp.h"
#include "usb/pla/device_model_pla.h"
#include "usb/pla/open_pla.h"
#include "usbsim/fixtures.h"
#include "usbsim/inprocess/hosts.h"

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using namespace Zorvan;
using namespace Zorvan::Test;

constexpr uint32_t kPlaRecord = 1u << 20;
constexpr uint64_t kPlaBuffers = 32;
constexpr double kPlaTopRate = 10'000'000;
constexpr uint32_t kKxpRecord = 1u << 20;  // the longest block record
constexpr double kKxpTopRate = 250'000;
// Each record's stream: the virtual block mode's chunks are a tenth of a
// second (25,000 samples, whole 512-byte packets per transfer); the trigger
// comes within a few of them on the counter stream and the record needs 42
// more. The source gives a record this much, so that it never fills the
// ring of 128 buffers with samples nobody reads.
constexpr uint64_t kKxpBytesPerRecord = 64 * 50'176;

// A model whose stream endpoint is an endless counter source that waits at
// the limit the consumer sets.
template <typename Model>
class EndlessModel : public Model {
public:
  using Model::Model;
  void attached(UsbSim::Port& port) override {
    Model::attached(port);
    port.setEndlessLimit(0);
    port.setEndlessIn(FX2::dataEndpoint);
    m_port = &port;
  }
  void detached() override {
    m_port = nullptr;
    Model::detached();
  }
  void setLimit(uint64_t position) {
    if (m_port != nullptr)
      m_port->setEndlessLimit(position);
  }
  uint64_t position() const { return m_port != nullptr ? m_port->endlessPosition() : 0; }

private:
  UsbSim::Port* m_port = nullptr;
};

AbstractDeviceListItem::Hardware openListed(uint16_t usbProductId, const DeviceInfo& info) {
  ListedUsbDevice listed(usbProductId);
  AbstractDeviceListItem::Hardware hardware;
  if (listed.item() != nullptr)
    info.usb->open(std::make_shared<USBIO>(listed.item()), info, hardware);
  return hardware;
}

void plaStream(benchmark::State& state) {
  auto model = std::make_shared<EndlessModel<Instruments::PlaModel>>(
    uint16_t{19}, UsbSim::loadFixture("pla_19"));
  auto host = UsbSim::makeHost("inprocess");
  host->plug(model);
  SupportLibraryGuard libraries;
  {
    auto scope = openListed(19, getUSBDeviceModelPLA()).oscilloscope;
    if (!scope) {
      state.SkipWithError("no simulated PLA");
      return;
    }
    Bench::DataReadyCount ready;
    scope->eventSignal.connect([&ready](Event event, uint32_t) {
      if (event == Event::DataReady)
        ready.add();
    });
    OscilloscopeSettings settings;
    settings.measureMode = MeasureMode::Stream;
    settings.resolution = 10;
    settings.recordLength = kPlaRecord;
    settings.sampleRate = kPlaTopRate;
    settings.channels.resize(1);
    settings.channels[0].enabled = true;
    settings.channels[0].coupling = 1;
    settings.channels[0].triggerKind = 0;
    const uint64_t bufferBytes = uint64_t{kPlaRecord} * 2;
    model->setLimit((kPlaBuffers - 1) * bufferBytes);
    if (!scope->start(settings, false)) {
      state.SkipWithError("the stream did not start");
      return;
    }
    std::vector<uint16_t> samples(kPlaRecord);
    void* buffers[1] = {samples.data()};
    uint64_t taken = 0;
    for (auto _ : state) {
      if (!ready.waitBeyond(taken)) {
        state.SkipWithError("no data ready for a stream buffer");
        break;
      }
      if (scope->getData(buffers, 1, 0, kPlaRecord) != kPlaRecord) {
        state.SkipWithError("a read came short");
        break;
      }
      ++taken;
      model->setLimit((taken + kPlaBuffers - 1) * bufferBytes);
    }
    scope->stop();
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bufferBytes));
    state.counters["instrument_margin"] = benchmark::Counter(
      kPlaRecord / kPlaTopRate, benchmark::Counter::kIsIterationInvariantRate);
    scope.reset();
    AbstractHardwareUSB::waitForDeferredDestructions();
  }
}

BENCHMARK(plaStream)->UseRealTime()->Unit(benchmark::kMillisecond);

void kxpBlockRecords(benchmark::State& state) {
  auto model = std::make_shared<EndlessModel<Instruments::KxpModel>>(
    UsbSim::loadFixture("kxp_unit"));
  auto host = UsbSim::makeHost("inprocess");
  host->plug(model);
  SupportLibraryGuard libraries;
  {
    auto kxp = openListed(Instruments::KxpModel::usbProductId, getUSBDeviceModelKXP()).oscilloscope;
    if (!kxp) {
      state.SkipWithError("no simulated KXP");
      return;
    }
    auto scope = wrap_stream_only_scope(kxp);
    Bench::DataReadyCount ready;
    scope->eventSignal.connect([&ready](Event event, uint32_t) {
      if (event == Event::DataReady)
        ready.add();
    });
    OscilloscopeSettings settings;
    settings.measureMode = MeasureMode::Block;
    settings.resolution = 16;
    settings.recordLength = kKxpRecord;
    settings.sampleRate = kKxpTopRate;
    settings.preSampleRatio = 0;
    settings.channels.resize(1);
    settings.channels[0].enabled = true;
    settings.channels[0].triggerEnabled = true;
    settings.channels[0].triggerKind = 0;  // rising edge
    settings.channels[0].triggerLevels[0] = 0.5;
    settings.channels[0].triggerHysteresis[0] = 0.05;
    std::vector<int16_t> samples(kKxpRecord);
    void* buffers[1] = {samples.data()};
    uint64_t taken = 0;
    for (auto _ : state) {
      model->setLimit(model->position() + kKxpBytesPerRecord);
      if (!scope->start(settings, false)) {
        state.SkipWithError("a block measurement did not start");
        break;
      }
      if (!ready.waitBeyond(taken)) {
        state.SkipWithError("no data ready for a block record");
        break;
      }
      if (scope->getData(buffers, 1, 0, kKxpRecord) != kKxpRecord) {
        state.SkipWithError("a read came short");
        break;
      }
      ++taken;
    }
    scope->stop();
    state.SetBytesProcessed(state.iterations() * int64_t{kKxpRecord} * 2);
    state.counters["instrument_margin"] = benchmark::Counter(
      kKxpRecord / kKxpTopRate, benchmark::Counter::kIsIterationInvariantRate);
    // An event still being handled holds the wrapper (or the KXP) a moment
    // longer and hands its destruction to a thread of its own, which must
    // be joined before the libraries stop: the KXP, held here, goes last,
    // once nothing else holds it.
    scope.reset();
    while (kxp.use_count() > 1)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    HardwareOscilloscopeVirtualBlockMode::waitForDeferredDestructions();
    kxp.reset();
    AbstractHardwareUSB::waitForDeferredDestructions();
  }
}

BENCHMARK(kxpBlockRecords)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) { return Zorvan::Bench::runWithRatios(argc, argv, {}); }
