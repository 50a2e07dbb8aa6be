// Waveform synthesis over the thread pool: throughput for 1 to 8 workers
// beside a single-thread loop of libm's cos, and the cost of one call for
// small counts, where creating and waiting for tasks dominates.
#include "comparison_reporter.h"
#include "parallel_for.h"

#include <zorvan/m.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

constexpr int64_t largeCount = 1 << 20;
constexpr double samplesPerCycle = 1000.5;

void setSamples(benchmark::State& state, int64_t count, size_t sampleSize) {
  state.SetItemsProcessed(state.iterations() * count);
  state.SetBytesProcessed(state.iterations() * count * static_cast<int64_t>(sampleSize));
}

// The reference: what one thread does with the same cosine per sample.
void libmCosLoop(benchmark::State& state) {
  const int64_t count = state.range(0);
  std::vector<float> out(count);
  const double w = 6.283185307179586 / samplesPerCycle;
  for (auto _ : state) {
    for (int64_t i = 0; i < count; ++i)
      out[i] = static_cast<float>(std::cos(static_cast<double>(i) * w));
    benchmark::DoNotOptimize(out.data());
  }
  setSamples(state, count, sizeof(float));
}

// state.range(0) samples with state.range(1) workers (0: the system's
// count); synthesize(out, count, phase) makes one call.
template <typename T, typename Synthesize>
void synthesis(benchmark::State& state, Synthesize synthesize) {
  const int64_t count = state.range(0);
  Zorvan::Tp::setConcurrencyForTesting(state.range(1));
  std::vector<T> out(count);
  double phase = 0;
  for (auto _ : state) {
    synthesize(out.data(), count, &phase);
    benchmark::DoNotOptimize(out.data());
  }
  Zorvan::Tp::setConcurrencyForTesting(0);
  setSamples(state, count, sizeof(T));
}

void cosineF32(benchmark::State& state) {
  synthesis<float>(state, [](float* out, uint64_t count, double* phase) {
    zorvan_m_waveform_cosine_f32(out, count, phase, samplesPerCycle, 1, 0, 0.5, -1, 1);
  });
}

void triangleU16(benchmark::State& state) {
  synthesis<uint16_t>(state, [](uint16_t* out, uint64_t count, double* phase) {
    zorvan_m_waveform_triangle_u16(out, count, phase, samplesPerCycle, 30000, 32768, 0.3, 0, 65535);
  });
}

void squareU8(benchmark::State& state) {
  synthesis<uint8_t>(state, [](uint8_t* out, uint64_t count, double* phase) {
    zorvan_m_waveform_square_u8(out, count, samplesPerCycle, 0, 255, phase, 0.25);
  });
}

// The name under which a real-time benchmark reports.
std::string name(const char* function, int64_t count, int64_t workers) {
  return std::string(function) + "/" + std::to_string(count) + "/" + std::to_string(workers) +
         "/real_time";
}

}  // namespace

int main(int argc, char** argv) {
  zorvan_m_init();
  std::vector<std::pair<std::string, std::string>> pairs;
  const std::string reference = "libm_cos_loop/" + std::to_string(largeCount) + "/real_time";
  benchmark::RegisterBenchmark("libm_cos_loop", libmCosLoop)->Arg(largeCount)->UseRealTime();
  for (int64_t workers = 1; workers <= 8; ++workers) {
    benchmark::RegisterBenchmark("cosine_f32", cosineF32)
        ->Args({largeCount, workers})
        ->UseRealTime();
    pairs.emplace_back(name("cosine_f32", largeCount, workers), reference);
  }
  for (int64_t workers : {1, 8}) {
    benchmark::RegisterBenchmark("triangle_u16", triangleU16)
        ->Args({largeCount, workers})
        ->UseRealTime();
    benchmark::RegisterBenchmark("square_u8", squareU8)->Args({largeCount, workers})->UseRealTime();
  }
  // Small calls: the whole cost of one call, on one worker (no task) and on
  // the system's count of workers.
  for (int64_t count : {2, 4, 16, 64, 256, 1024, 4096})
    for (int64_t workers : {1, 0}) {
      benchmark::RegisterBenchmark("cosine_f32", cosineF32)->Args({count, workers})->UseRealTime();
      if (workers == 0)
        pairs.emplace_back(name("cosine_f32", count, 0), name("cosine_f32", count, 1));
    }
  const int status = Zorvan::Bench::runWithRatios(argc, argv, pairs);
  zorvan_m_fini();
  return status;
}
