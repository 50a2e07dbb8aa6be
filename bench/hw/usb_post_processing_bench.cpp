// Post-processing of USB instrument samples. The KXB resistance conversion
// turns 2^20 uint16 samples into ohms in place, beside libzorvan-m's
// uint16 to float kernel on the same samples; it must reach 100 M
// samples/s ("items_per_second"), and the ratio line says how it compares.

#include "comparison_reporter.h"

#include "usb/kxb/resistance_kxb.h"

#include <zorvan/m.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace Zorvan;

constexpr size_t kSamples = size_t{1} << 20;

std::vector<uint16_t> rawSamples() {
  std::vector<uint16_t> raw(kSamples);
  for (size_t i = 0; i < kSamples; ++i)
    raw[i] = static_cast<uint16_t>(32768 + (i * 7919) % 32767);
  return raw;
}

void kxbResistance(benchmark::State& state) {
  const std::vector<uint16_t> raw = rawSamples();
  std::vector<uint8_t> buffer(kSamples * sizeof(float));
  const ResistanceCalibrationKXB network{2.0, 1000, 500, 2000};
  const ResistanceScaleKXB scale{1e4, 2.0, 32768, 65535};
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(buffer.data(), raw.data(), kSamples * sizeof(uint16_t));
    state.ResumeTiming();
    convertResistanceKXB(buffer.data(), kSamples, network, scale);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSamples));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSamples * 2));
}

void convertU16ToFloat(benchmark::State& state) {
  const std::vector<uint16_t> raw = rawSamples();
  std::vector<float> out(kSamples);
  for (auto _ : state) {
    zorvan_m_convert_u16f32(raw.data(), out.data(), kSamples, 1.0F / 32768, -1.0F);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSamples));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kSamples * 2));
}

BENCHMARK(kxbResistance);
BENCHMARK(convertU16ToFloat);

}  // namespace

int main(int argc, char** argv) {
  return Zorvan::Bench::runWithRatios(argc, argv, {{"kxbResistance", "convertU16ToFloat"}});
}
