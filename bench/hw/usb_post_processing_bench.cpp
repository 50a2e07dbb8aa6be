// Post-processing of USB instrument samples: the KXA's (resistance options
// 1 and 2) and the KXB's conversions of 2^20 raw 16-bit samples to ohms in
// place, beside libzorvan-m's u16 to float kernel on the same block. Bytes
// are counted as the raw input (2 per sample), so the ratios compare
// samples per second; items_per_second is samples per second. Both drivers'
// limit is 100 M samples/s.

#include "comparison_reporter.h"

#include "usb/kxa/front_end_kxa.h"
#include "usb/kxb/resistance_kxb.h"

#include <zorvan/m.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using namespace Zorvan;

// 2^20 is 1,048,576 samples, so each pass takes in 2 MiB of raw data. All the benchmarks here
// share this count, which keeps their rates comparable.
constexpr uint64_t kSamples = uint64_t{1} << 20;

// Builds the same block on every call, so each benchmark converts identical input. The samples
// vary but stay within 2048 to 4047.
std::vector<uint16_t> rawBlock() {
  std::vector<uint16_t> raw(kSamples);
  // The product is computed in 64 bits and does not wrap for these indices. For i = 1, 2654435761
  // >> 20 is 2531, the remainder by 2000 is 531, and the sample is 2579.
  for (uint64_t i = 0; i < kSamples; ++i)
    raw[i] = static_cast<uint16_t>(2048 + (i * 2654435761u >> 20) % 2000);
  return raw;
}

void resistance(benchmark::State& state, uint32_t option) {
  // Any option other than 1 gets the second set of constants; the two callers pass only 1 and 2.
  const std::array<double, 6> c = option == 1
                                    ? std::array<double, 6>{2.5, 1e6, 100.0, 1e6, 0.0, 1e6}
                                    : std::array<double, 6>{2.5, 1e4, 1e5, 1e6, 1e4, 1e5};
  const auto raw = rawBlock();
  // Sized for the float results, 4 bytes per sample; the raw input fills only the first half.
  std::vector<uint8_t> buffer(kSamples * sizeof(float));
  for (auto _ : state) {
    state.PauseTiming();
    // The conversion overwrites its input, so each iteration needs the raw samples again. The copy
    // runs while the timer is paused and does not count.
    std::memcpy(buffer.data(), raw.data(), kSamples * 2);
    state.ResumeTiming();
    convertResistanceSamplesKXA(buffer.data(), DataRawType::UInt16, kSamples, 2048, 4095, option,
                                c, 5);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSamples * 2));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSamples));
}

void kxaResistanceOption1(benchmark::State& state) { resistance(state, 1); }
void kxaResistanceOption2(benchmark::State& state) { resistance(state, 2); }

void kxbResistance(benchmark::State& state) {
  const auto raw = rawBlock();
  // As for the KXA, the buffer has room for floats and is refilled from raw before each
  // conversion.
  std::vector<uint8_t> buffer(kSamples * sizeof(float));
  const ResistanceCalibrationKXB network{2.0, 1000, 500, 2000};
  const ResistanceScaleKXB scale{1e4, 2.0, 32768, 65535};
  for (auto _ : state) {
    state.PauseTiming();
    std::memcpy(buffer.data(), raw.data(), kSamples * 2);
    state.ResumeTiming();
    convertResistanceKXB(buffer.data(), kSamples, network, scale);
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSamples * 2));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSamples));
}

void mConvertU16F32(benchmark::State& state) {
  const auto raw = rawBlock();
  // The output has its own vector, so raw stays intact and the loop needs neither a refill nor a
  // timer pause.
  std::vector<float> out(kSamples);
  for (auto _ : state) {
    // Scale and offset map 2048 to 0 and 4095 to 1.
    zorvan_m_convert_u16f32(raw.data(), out.data(), kSamples, 1.0f / 2047.0f, -2048.0f / 2047.0f);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kSamples * 2));
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(kSamples));
}

// UseRealTime appends "/real_time" to the reported name, and the pairs in main must spell that
// full name.
BENCHMARK(kxaResistanceOption1)->Name("kxa_resistance_option1")->UseRealTime();
BENCHMARK(kxaResistanceOption2)->Name("kxa_resistance_option2")->UseRealTime();
BENCHMARK(kxbResistance)->Name("kxb_resistance")->UseRealTime();
BENCHMARK(mConvertU16F32)->Name("m_convert_u16f32")->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // Each driver conversion is paired with the same kernel run as its reference.
  return Zorvan::Bench::runWithRatios(
    argc, argv, {{"kxa_resistance_option1/real_time", "m_convert_u16f32/real_time"},
                 {"kxa_resistance_option2/real_time", "m_convert_u16f32/real_time"},
                 {"kxb_resistance/real_time", "m_convert_u16f32/real_time"}});
}
