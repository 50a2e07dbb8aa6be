// Waveform synthesis over the thread pool: throughput for 1 to 8 workers
// beside a single-thread loop of libm's cos, and the cost of one call for
// small counts, where creating and waiting for tasks dominates. The noise
// kernels run on one thread beside numpy's Generator on MT19937 making as
// many samples (doubles for the floating noise, integers of the same type
// for the integer kinds), timed by python3 in the same run; their ratios
// count samples. The 8-bit add-noise bodies also run beside their form
// before their bytes were converted with explicit instructions.
#include "add_noise_before.h"
#include "comparison_reporter.h"
#include "kernels/noise.h"
#include "options.h"
#include "parallel_for.h"

#include <zorvan/m.h>

#include <cmath>
#include <cstdio>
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

// Noise samples per second: the "bytes" of these benchmarks are samples, so
// that the ratio against numpy compares samples whatever the type.
constexpr int64_t noiseCount = 1 << 20;

template <typename T, typename Fill>
void noiseKernel(benchmark::State& state, Fill fill) {
  std::vector<T> out(noiseCount, T(100));
  uint32_t seed = 1;
  for (auto _ : state) {
    fill(out.data(), static_cast<uint64_t>(noiseCount), &seed);
    ++seed;
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * noiseCount);
  state.SetBytesProcessed(state.iterations() * noiseCount);
}

void addNoiseU8(benchmark::State& state) {
  noiseKernel<uint8_t>(state, [](uint8_t* out, uint64_t count, const uint32_t* seed) {
    zorvan_m_add_noise_u8(out, count, 20, 0, 255, seed);
  });
}

// One body of the 8-bit add-noise kernel, called directly: the bodies of
// today beside the same instruction set's body before its widen and narrow
// were written with explicit instructions (add_noise_before.h).
void addNoiseU8Body(benchmark::State& state, Zorvan::M::AddNoiseBody<uint8_t> body) {
  noiseKernel<uint8_t>(state, [body](uint8_t* out, uint64_t count, const uint32_t* seed) {
    body(out, count, 20, 0, 255, *seed);
  });
}

void addNoiseU16(benchmark::State& state) {
  noiseKernel<uint16_t>(state, [](uint16_t* out, uint64_t count, const uint32_t* seed) {
    zorvan_m_add_noise_u16(out, count, 2000, 0, 65535, seed);
  });
}

void noiseF64(benchmark::State& state) {
  noiseKernel<double>(state, [](double* out, uint64_t count, const uint32_t* seed) {
    zorvan_m_waveform_noise_f64(out, count, -1.0, 1.0, seed);
  });
}

void noiseF32(benchmark::State& state) {
  noiseKernel<float>(state, [](float* out, uint64_t count, const uint32_t* seed) {
    zorvan_m_waveform_noise_f32(out, count, -1.0f, 1.0f, seed);
  });
}

void noiseU8(benchmark::State& state) {
  noiseKernel<uint8_t>(state, [](uint8_t* out, uint64_t count, const uint32_t* seed) {
    zorvan_m_waveform_noise_u8(out, count, 0, 255, seed);
  });
}

void noiseU16(benchmark::State& state) {
  noiseKernel<uint16_t>(state, [](uint16_t* out, uint64_t count, const uint32_t* seed) {
    zorvan_m_waveform_noise_u16(out, count, 0, 65535, seed);
  });
}

// Seconds numpy's Generator on MT19937 takes for noiseCount samples of
// call (a method call on g with the count as its last argument), best of
// several; 0 when python3 or numpy is missing.
double numpySeconds(const std::string& call) {
  const std::string command =
      "/usr/bin/python3 -c 'import time, numpy as np\n"
      "g = np.random.Generator(np.random.MT19937(1))\n"
      "best = 1e9\n"
      "for _ in range(20):\n"
      "    t = time.perf_counter(); g." + call + std::to_string(noiseCount) + "); "
      "best = min(best, time.perf_counter() - t)\n"
      "print(repr(best))' 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  double seconds = 0;
  if (pipe == nullptr)
    return 0;
  if (std::fscanf(pipe, "%lf", &seconds) != 1)
    seconds = 0;
  pclose(pipe);
  return seconds;
}

// A measured numpy time, reported as a benchmark of three iterations.
void numpyReference(benchmark::State& state, double seconds) {
  if (seconds <= 0) {
    state.SkipWithError("numpy was not measured");
    return;
  }
  for (auto _ : state)
    state.SetIterationTime(seconds);
  state.SetItemsProcessed(state.iterations() * noiseCount);
  state.SetBytesProcessed(state.iterations() * noiseCount);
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
  // The noise kernels run on the calling thread: their ratios are per core.
  // Floating noise is set beside numpy's doubles, integer noise (and noise
  // added to integer samples) beside numpy's integers of the same type.
  const struct {
    const char* name;
    const char* call;
  } references[] = {{"numpy_mt19937_random", "random("},
                    {"numpy_mt19937_integers_u8", "integers(0, 256, dtype=np.uint8, size="},
                    {"numpy_mt19937_integers_u16", "integers(0, 65536, dtype=np.uint16, size="}};
  for (const auto& reference : references) {
    benchmark::RegisterBenchmark(reference.name, numpyReference, numpySeconds(reference.call))
        ->UseManualTime()
        ->Iterations(3);
  }
  const auto numpy = [](const char* reference) {
    return std::string(reference) + "/iterations:3/manual_time";
  };
  using Function = void (*)(benchmark::State&);
  const struct {
    const char* name;
    Function function;
    const char* reference;
  } noiseKernels[] = {{"add_noise_u8", addNoiseU8, "numpy_mt19937_integers_u8"},
                      {"add_noise_u16", addNoiseU16, "numpy_mt19937_integers_u16"},
                      {"waveform_noise_u8", noiseU8, "numpy_mt19937_integers_u8"},
                      {"waveform_noise_u16", noiseU16, "numpy_mt19937_integers_u16"},
                      {"noise_f32", noiseF32, "numpy_mt19937_random"},
                      {"noise_f64", noiseF64, "numpy_mt19937_random"}};
  for (const auto& kernel : noiseKernels) {
    benchmark::RegisterBenchmark(kernel.name, kernel.function);
    pairs.emplace_back(kernel.name, numpy(kernel.reference));
  }
  using Zorvan::M::Isa;
  const struct {
    const char* isa;
    Isa needs;
    Zorvan::M::AddNoiseBody<uint8_t> now;
    Zorvan::M::AddNoiseBody<uint8_t> before;
  } addNoiseBodies[] = {
      {"avx2fma3", Isa::AVX2FMA3, Zorvan::M::addNoiseU8Avx2Fma3, Zorvan::M::addNoiseU8BeforeAvx2},
      {"avx512", Isa::AVX512FCD, Zorvan::M::addNoiseU8Avx512, Zorvan::M::addNoiseU8BeforeAvx512}};
  for (const auto& body : addNoiseBodies) {
    if (!Zorvan::M::processorHasIsa(body.needs))
      continue;
    const std::string now = std::string("add_noise_u8/") + body.isa;
    const std::string before = std::string("add_noise_u8_before/") + body.isa;
    benchmark::RegisterBenchmark(now.c_str(), addNoiseU8Body, body.now);
    benchmark::RegisterBenchmark(before.c_str(), addNoiseU8Body, body.before);
    pairs.emplace_back(now, before);
  }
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
