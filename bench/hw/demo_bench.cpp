// The demo oscilloscopes' real-time margin: for every demo model at its top
// stream rate with all channels on, the duration of one stream chunk divided
// by the time the driver takes to fill it on the thread pool (its pacing
// sleep left out). Below 1 a demo could not keep up with its own clock.
// The same for block records of the PLA and the KXF at their top block rate
// (records of up to 10 M samples), whose demo signals carry noise: pin the
// PLA to one core and the KXF to two to read the margins the demo needs.
#include "core/channel_loop.h"
#include "demo/hardware_oscilloscope_demo.h"
#include "library/support_library_guard.h"
#include "models/kxa/capabilities_kxa.h"
#include "models/kxa/verify_kxa.h"
#include "models/kxb/capabilities_kxb.h"
#include "models/kxb/verify_kxb.h"
#include "models/kxc/capabilities_kxc.h"
#include "models/kxc/verify_kxc.h"
#include "models/kxf/capabilities_kxf.h"
#include "models/kxf/verify_kxf.h"
#include "models/kxp/capabilities_kxp.h"
#include "models/kxp/verify_kxp.h"
#include "models/pla/capabilities_pla.h"
#include "models/pla/verify_pla.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <limits>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace {

using namespace Zorvan;

struct DemoModel {
  uint32_t productId;
  const char* name;
  uint16_t channels;
  OscilloscopeCapabilitiesBuilder build;
  OscilloscopeVerifyFactory makeVerify;
};

// The demo models with the rules of the instruments they imitate.
const DemoModel kModels[] = {
    {18, "PLA", 1, &buildOscilloscopeCapabilitiesPLA, &makeOscilloscopeVerifyPLA},
    {13, "KXA", 2, &buildOscilloscopeCapabilitiesKXA, &makeOscilloscopeVerifyKXA},
    {15, "KXB", 4, &buildOscilloscopeCapabilitiesKXB, &makeOscilloscopeVerifyKXB},
    {20, "KXBD", 4, &buildOscilloscopeCapabilitiesKXB, &makeOscilloscopeVerifyKXB},
    {39, "AVBD", 4, &buildOscilloscopeCapabilitiesKXB, &makeOscilloscopeVerifyKXB},
    {40, "MTR-NDW", 4, &buildOscilloscopeCapabilitiesKXB, &makeOscilloscopeVerifyKXB},
    {42, "MTR-N", 4, &buildOscilloscopeCapabilitiesKXB, &makeOscilloscopeVerifyKXB},
    {43, "MTR-ND", 4, &buildOscilloscopeCapabilitiesKXB, &makeOscilloscopeVerifyKXB},
    {22, "KXC", 2, &buildOscilloscopeCapabilitiesKXC, &makeOscilloscopeVerifyKXC},
    {35, "AVC", 2, &buildOscilloscopeCapabilitiesKXC, &makeOscilloscopeVerifyKXC},
    {24, "KXF", 4, &buildOscilloscopeCapabilitiesKXF, &makeOscilloscopeVerifyKXF},
    {25, "KXFD", 4, &buildOscilloscopeCapabilitiesKXF, &makeOscilloscopeVerifyKXF},
    {31, "MTR-PD", 4, &buildOscilloscopeCapabilitiesKXF, &makeOscilloscopeVerifyKXF},
    {32, "MTR-QD", 4, &buildOscilloscopeCapabilitiesKXF, &makeOscilloscopeVerifyKXF},
    {37, "MTR-PDW", 4, &buildOscilloscopeCapabilitiesKXF, &makeOscilloscopeVerifyKXF},
    {38, "MTR-QDW", 4, &buildOscilloscopeCapabilitiesKXF, &makeOscilloscopeVerifyKXF},
    {34, "AVF", 4, &buildOscilloscopeCapabilitiesKXF, &makeOscilloscopeVerifyKXF},
    {36, "AVFD", 4, &buildOscilloscopeCapabilitiesKXF, &makeOscilloscopeVerifyKXF},
    {19, "KXP", 1, &buildOscilloscopeCapabilitiesKXP, &makeOscilloscopeVerifyKXP},
};

// Chunks of a tenth of a second, as far as the model's stream allows.
constexpr double kChunkSeconds = 0.1;
constexpr uint64_t kBlockSamples = 10'000'000;

std::map<std::string, double> g_margins;

// The top stream rate over the model's resolutions with every channel on.
void topRate(HardwareOscilloscopeDemo& scope, uint32_t mode, uint8_t& resolution,
             double& rate) {
  auto& verify = static_cast<AbstractHardwareOscilloscopeVerify&>(*scope.getVerify());
  const std::vector<bool> all(scope.getChannelCount(), true);
  rate = 0;
  for (const uint8_t bits : scope.getCapabilities().resolutions) {
    const double top = verify.verifySampleRate(mode, bits, all,
                                               std::numeric_limits<double>::max());
    if (top > rate) {
      rate = top;
      resolution = bits;
    }
  }
}

// The settings the device object would hand over for that stream: every
// channel on its first coupling and largest range.
OscilloscopeSettings streamSettings(HardwareOscilloscopeDemo& scope, uint32_t mode,
                                    uint8_t resolution, double rate) {
  auto& verify = static_cast<AbstractHardwareOscilloscopeVerify&>(*scope.getVerify());
  const std::vector<bool> all(scope.getChannelCount(), true);
  OscilloscopeSettings settings;
  settings.measureMode = mode;
  settings.resolution = resolution;
  settings.sampleRate = rate;
  settings.recordLength = verify.verifyRecordLength(
      mode == MeasureMode::Block
          ? std::min<uint64_t>(static_cast<uint64_t>(rate * kChunkSeconds), kBlockSamples)
          : static_cast<uint64_t>(rate * kChunkSeconds),
      mode, resolution, all);
  settings.segmentCount = 1;
  for (const ChannelCapabilities& capabilities : scope.getCapabilities().channels) {
    ChannelSettings channel;
    channel.enabled = true;
    channel.coupling = 0;
    while (channel.coupling < 5 && (capabilities.couplings & (1u << channel.coupling)) == 0)
      ++channel.coupling;
    channel.rangeIndex = capabilities.ranges.at(channel.coupling).size() - 1;
    settings.channels.push_back(channel);
  }
  return settings;
}

void BM_DemoChunkFill(benchmark::State& state, const DemoModel& model, uint32_t mode,
                      const std::string& key) {
  HardwareInfo info;
  info.productId = static_cast<ProductID>(model.productId);
  info.isDemo = true;
  auto scope = std::make_shared<HardwareOscilloscopeDemo>(info, model.channels, model.build,
                                                          model.makeVerify, 0);
  uint8_t resolution = 0;
  double rate = 0;
  topRate(*scope, mode, resolution, rate);
  const OscilloscopeSettings settings = streamSettings(*scope, mode, resolution, rate);
  // A start configures the generators as for the real stream; the stop
  // leaves them to this benchmark.
  if (!scope->start(settings, false)) {
    state.SkipWithError("start refused");
    return;
  }
  while (!scope->stop())
    std::this_thread::sleep_for(std::chrono::milliseconds(1));

  const uint64_t length = settings.recordLength;
  std::vector<std::vector<uint8_t>> buffers(model.channels);
  for (uint16_t channel = 0; channel < model.channels; ++channel)
    buffers[channel].resize(length * getDataRawTypeSize(scope->getDataRawType(channel)));

  std::chrono::duration<double> filling{0};
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    forEachChannel(model.channels, [&](uint16_t channel) {
      scope->getGenerator(channel).fill(buffers[channel].data(), length);
    });
    filling += std::chrono::steady_clock::now() - start;
  }
  const double chunkDuration = static_cast<double>(length) / rate;
  const double margin =
      chunkDuration * static_cast<double>(state.iterations()) / filling.count();
  state.counters["rate"] = rate;
  state.counters["chunk"] = static_cast<double>(length);
  state.counters["margin"] = margin;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * length * model.channels));
  g_margins[key] = margin;
}

}  // namespace

int main(int argc, char** argv) {
  SupportLibraryGuard libraries;
  for (const DemoModel& model : kModels) {
    benchmark::RegisterBenchmark(("demo_stream_chunk_fill/" + std::string(model.name)).c_str(),
                                 BM_DemoChunkFill, model, MeasureMode::Stream,
                                 std::string(model.name))
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  for (const DemoModel& model : kModels) {
    const std::string name = model.name;
    if (name != "PLA" && name != "KXF")
      continue;
    benchmark::RegisterBenchmark(("demo_block_fill/" + name).c_str(), BM_DemoChunkFill, model,
                                 MeasureMode::Block, "block/" + name)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  if (g_margins.empty())
    return 0;
  std::printf("\nReal-time margin of the demo stream (chunk duration / fill time; target >= 1):\n");
  double minimum = std::numeric_limits<double>::infinity();
  for (const DemoModel& model : kModels) {
    const auto found = g_margins.find(model.name);
    if (found == g_margins.end())
      continue;
    std::printf("  %-8s %8.2f\n", model.name, found->second);
    minimum = std::min(minimum, found->second);
  }
  if (minimum < std::numeric_limits<double>::infinity())
    std::printf("  minimum  %8.2f%s\n", minimum, minimum >= 1 ? "" : "  (below the target)");
  std::printf("\nReal-time margin of block records with noise (record duration / fill time; "
              "target >= 1, the PLA on one core, the KXF on two):\n");
  for (const char* name : {"block/PLA", "block/KXF"}) {
    const auto found = g_margins.find(name);
    if (found != g_margins.end())
      std::printf("  %-10s %8.2f%s\n", name, found->second, found->second >= 1 ? "" : "  (below the target)");
  }
  return 0;
}
