// DFT plans beside the libraries they run on and beside kissfft. Every ratio
// printed is the peer's throughput over ours, so it reads as our time over
// the peer's time for the same transform: 1.05 means 5 % slower.
//   FFTW path: plan-execute exports beside fftw_execute_dft_r2c / _c2r on a
//     kept FFTW plan with the same flags and arrays; one-shot exports beside
//     plan, execute, destroy.
//   Fallback: plan-execute exports beside a direct Eigen FFT call, forward
//     also beside kissfft; prime lengths beside the power of two next to them.
#include "comparison_reporter.h"
#include "m/dft_exports.h"

#include <zorvan/m.h>

#include <fftw3.h>
#include <kiss_fftr.h>
#include <kissfft.hh>
#include <unsupported/Eigen/FFT>

#include <complex>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Measures real-to-complex and complex-to-real transforms through the C interface, and the same
// transforms through FFTW, Eigen and kissfft called directly. registerPrecision registers each
// benchmark per size and direction and records name pairs with the peer first and ours second,
// which main passes to the reporter once both precisions are in. Every benchmark fills its own
// Arrays with the same values and reports n real samples per transform, so a throughput ratio is
// also a time ratio. The back end of our plans is a global option, so the benchmarks switch it
// around their work.
const int64_t sizes[] = {256, 1000, 4096, 44100, 65536, 1 << 20};
// Each prime beside the power of two next to it.
const std::pair<int64_t, int64_t> primes[] = {{4099, 4096}, {65521, 65536}};

template <typename T>
struct Arrays {
  // A real transform of n samples has n / 2 + 1 complex bins, stored as twice as many reals: n =
  // 1000 gives 501 bins and 1002 values.
  explicit Arrays(int64_t n)
      : samples(static_cast<size_t>(n)), spectrum(2 * static_cast<size_t>(n / 2 + 1)) {
    // A repeatable fill from -1 to 0.998, so each peer works on identical data: sample 1 is 919 /
    // 500 - 1 = 0.838.
    for (size_t i = 0; i < samples.size(); ++i)
      samples[i] = static_cast<T>((i * 7919 % 1000) / 500.0 - 1.0);
    // Filled independently of the samples, so the inverse benchmarks need no forward transform
    // first; it is not the spectrum of the samples.
    for (size_t i = 0; i < spectrum.size(); ++i)
      spectrum[i] = static_cast<T>((i * 104729 % 1000) / 500.0 - 1.0);
  }
  // Complex bins, not stored values; the exports take this count.
  uint64_t bins() const { return spectrum.size() / 2; }
  std::vector<T> samples;
  std::vector<T> spectrum;  // interleaved
};

// Call it after the timing loop, when the iteration count is final. Both directions count the n
// real samples, never the bins.
template <typename T>
void countSamples(benchmark::State& state, int64_t n) {
  state.SetItemsProcessed(state.iterations() * n);
  state.SetBytesProcessed(state.iterations() * n * static_cast<int64_t>(sizeof(T)));
}

// ---- Ours, through the C interface ------------------------------------------

template <typename T>
using Exports = Zorvan::Test::DftExports<T>;

// The back end is fixed when a plan is made; the option is set around it.
template <typename T>
void useFftw(bool on) {
  zorvan_m_setopt(Exports<T>::fftwOption, on ? 1 : 0);
}

// The option must be set before the plan is created and is put back afterwards; changing it later
// would not move an existing plan to the other back end.
template <typename T>
void oursPlanned(benchmark::State& state, bool fftw, bool inverse) {
  const int64_t n = state.range(0);
  Arrays<T> a(n);
  useFftw<T>(fftw);
  zorvan_m_dft_plan plan = nullptr;
  if (inverse)
    Exports<T>::createInverse(a.spectrum.data(), a.bins(), a.samples.data(), n, &plan);
  else
    Exports<T>::createForward(a.samples.data(), n, a.spectrum.data(), a.bins(), &plan);
  for (auto _ : state) {
    const int status =
        inverse
            ? Exports<T>::executeInverse(plan, a.spectrum.data(), a.bins(), a.samples.data(), n)
            : Exports<T>::executeForward(plan, a.samples.data(), n, a.spectrum.data(), a.bins());
    // SkipWithError does not leave the loop by itself, hence the break; the plan is still
    // destroyed and the option reset below.
    if (status != 0) {
      state.SkipWithError("the plan failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  zorvan_m_dft_plan_destroy(plan);
  useFftw<T>(false);
  countSamples<T>(state, n);
}

// The option stays on for the whole loop, because each call here does its own planning.
template <typename T>
void oursOnce(benchmark::State& state, bool inverse) {
  const int64_t n = state.range(0);
  Arrays<T> a(n);
  useFftw<T>(true);
  for (auto _ : state) {
    if (inverse)
      Exports<T>::idft(a.spectrum.data(), a.bins(), a.samples.data(), n);
    else
      Exports<T>::dft(a.samples.data(), n, a.spectrum.data(), a.bins());
    benchmark::ClobberMemory();
  }
  useFftw<T>(false);
  countSamples<T>(state, n);
}

// ---- FFTW called directly --------------------------------------------------

// A c2r plan overwrites its input unless told not to; ours leaves the
// caller's spectrum whole, so FFTW's does too, and every run transforms the
// same spectrum on both sides.
constexpr unsigned kInverseFlags = FFTW_ESTIMATE | FFTW_PRESERVE_INPUT;

// Left undefined, so that any type but float and double fails to compile.
template <typename T>
struct Fftw;
// FFTW has separate libraries and plan types for each precision. This maps the double one to names
// that the benchmark templates can share; the float one below mirrors it.
template <>
struct Fftw<double> {
  using Plan = fftw_plan;
  static Plan r2c(int n, double* in, double* out) {
    // FFTW_ESTIMATE plans without touching the arrays, so the fill survives planning. The cast
    // relies on fftw_complex being two adjacent doubles, the interleaved layout of the spectrum.
    return fftw_plan_dft_r2c_1d(n, in, reinterpret_cast<fftw_complex*>(out), FFTW_ESTIMATE);
  }
  static Plan c2r(int n, double* in, double* out) {
    return fftw_plan_dft_c2r_1d(n, reinterpret_cast<fftw_complex*>(in), out, kInverseFlags);
  }
  static void runR2c(Plan p, double* in, double* out) {
    // FFTW lets a plan run on other arrays only if they match the planned ones in alignment and in
    // being in place or not; here they are the very same arrays.
    fftw_execute_dft_r2c(p, in, reinterpret_cast<fftw_complex*>(out));
  }
  static void runC2r(Plan p, double* in, double* out) {
    fftw_execute_dft_c2r(p, reinterpret_cast<fftw_complex*>(in), out);
  }
  // Takes no arrays: it runs on the ones given at planning, as fftwOnce needs.
  static void execute(Plan p) { fftw_execute(p); }
  static void destroy(Plan p) { fftw_destroy_plan(p); }
};
template <>
struct Fftw<float> {
  using Plan = fftwf_plan;
  static Plan r2c(int n, float* in, float* out) {
    return fftwf_plan_dft_r2c_1d(n, in, reinterpret_cast<fftwf_complex*>(out), FFTW_ESTIMATE);
  }
  static Plan c2r(int n, float* in, float* out) {
    return fftwf_plan_dft_c2r_1d(n, reinterpret_cast<fftwf_complex*>(in), out, kInverseFlags);
  }
  static void runR2c(Plan p, float* in, float* out) {
    fftwf_execute_dft_r2c(p, in, reinterpret_cast<fftwf_complex*>(out));
  }
  static void runC2r(Plan p, float* in, float* out) {
    fftwf_execute_dft_c2r(p, reinterpret_cast<fftwf_complex*>(in), out);
  }
  static void execute(Plan p) { fftwf_execute(p); }
  static void destroy(Plan p) { fftwf_destroy_plan(p); }
};

template <typename T>
void fftwKept(benchmark::State& state, bool inverse) {
  // FFTW's basic planner takes an int; the largest size, 1048576, fits.
  const int n = static_cast<int>(state.range(0));
  Arrays<T> a(n);
  auto plan = inverse ? Fftw<T>::c2r(n, a.spectrum.data(), a.samples.data())
                      : Fftw<T>::r2c(n, a.samples.data(), a.spectrum.data());
  for (auto _ : state) {
    if (inverse)
      Fftw<T>::runC2r(plan, a.spectrum.data(), a.samples.data());
    else
      Fftw<T>::runR2c(plan, a.samples.data(), a.spectrum.data());
    benchmark::ClobberMemory();
  }
  Fftw<T>::destroy(plan);
  countSamples<T>(state, n);
}

template <typename T>
void fftwOnce(benchmark::State& state, bool inverse) {
  const int n = static_cast<int>(state.range(0));
  Arrays<T> a(n);
  for (auto _ : state) {
    // Planning belongs inside the timed loop here, since the one-shot export it is compared with
    // pays for it too.
    auto plan = inverse ? Fftw<T>::c2r(n, a.spectrum.data(), a.samples.data())
                        : Fftw<T>::r2c(n, a.samples.data(), a.spectrum.data());
    Fftw<T>::execute(plan);
    Fftw<T>::destroy(plan);
    benchmark::ClobberMemory();
  }
  countSamples<T>(state, n);
}

// ---- Eigen and kissfft called directly ---------------------------------------

template <typename T>
void eigenDirect(benchmark::State& state, bool inverse) {
  const int64_t n = state.range(0);
  Arrays<T> a(n);
  using Fft = Eigen::FFT<T>;
  // HalfSpectrum limits the forward output to n / 2 + 1 bins; a full spectrum would run past the
  // end of the array. Unscaled drops Eigen's division by n in the inverse, which FFTW does not do
  // either. Combining the flags yields an int, hence the cast.
  Fft fft(typename Fft::impl_type(),
          inverse ? static_cast<typename Fft::Flag>(Fft::HalfSpectrum | Fft::Unscaled)
                  : Fft::HalfSpectrum);
  auto* bins = reinterpret_cast<std::complex<T>*>(a.spectrum.data());
  for (auto _ : state) {
    if (inverse)
      fft.inv(a.samples.data(), bins, n);
    else
      fft.fwd(bins, a.samples.data(), n);
    benchmark::ClobberMemory();
  }
  countSamples<T>(state, n);
}

// kissfft's C real transform: float, as Debian builds it.
void kissfftFloat(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  Arrays<float> a(n);
  // The 0 selects the forward direction, and the null buffer makes kissfft allocate the
  // configuration itself. The real transform needs an even n, which holds for all the sizes it is
  // registered with.
  kiss_fftr_cfg config = kiss_fftr_alloc(n, 0, nullptr, nullptr);
  for (auto _ : state) {
    kiss_fftr(config, a.samples.data(), reinterpret_cast<kiss_fft_cpx*>(a.spectrum.data()));
    benchmark::ClobberMemory();
  }
  kiss_fftr_free(config);
  countSamples<float>(state, n);
}

// kissfft's C++ header in double: a half-length complex transform plus the
// real post-processing (its last bin is packed into bin 0).
void kissfftDouble(benchmark::State& state) {
  const int64_t n = state.range(0);
  Arrays<double> a(n);
  // Half the length, because pairs of real samples are treated as complex points: n = 1000 runs a
  // 500-point transform. n must be even here too.
  kissfft<double> fft(static_cast<size_t>(n / 2), false);
  auto* bins = reinterpret_cast<std::complex<double>*>(a.spectrum.data());
  for (auto _ : state) {
    fft.transform_real(a.samples.data(), bins);
    benchmark::ClobberMemory();
  }
  countSamples<double>(state, n);
}

// Matches the name Google Benchmark gives a run with one argument. There is no real_time suffix
// because these benchmarks do not ask for real time.
std::string nameOf(const std::string& function, int64_t n) {
  return function + "/" + std::to_string(n);
}

template <typename T>
void registerPrecision(const std::string& p,
                       std::vector<std::pair<std::string, std::string>>& pairs) {
  for (bool inverse : {false, true}) {
    const std::string d = std::string(inverse ? "c2r_" : "r2c_") + p;
    // Returns the registered benchmark so that the caller can attach the size; each size is a
    // separate registration under the same name.
    const auto add = [&](const std::string& function, auto body) {
      return benchmark::RegisterBenchmark(function.c_str(), body);
    };
    for (int64_t n : sizes) {
      // Captures by value because the lambda runs long after the loop variable it reads is gone.
      add("zorvan_fftw_execute_" + d, [=](benchmark::State& s) {
        oursPlanned<T>(s, true, inverse);
      })->Arg(n);
      add("fftw_execute_" + d, [=](benchmark::State& s) { fftwKept<T>(s, inverse); })->Arg(n);
      add("zorvan_fftw_one_shot_" + d, [=](benchmark::State& s) {
        oursOnce<T>(s, inverse);
      })->Arg(n);
      add("fftw_plan_execute_destroy_" + d, [=](benchmark::State& s) {
        fftwOnce<T>(s, inverse);
      })->Arg(n);
      add("zorvan_eigen_execute_" + d, [=](benchmark::State& s) {
        oursPlanned<T>(s, false, inverse);
      })->Arg(n);
      add("eigen_" + d, [=](benchmark::State& s) { eigenDirect<T>(s, inverse); })->Arg(n);
      pairs.emplace_back(nameOf("fftw_execute_" + d, n), nameOf("zorvan_fftw_execute_" + d, n));
      pairs.emplace_back(nameOf("fftw_plan_execute_destroy_" + d, n),
                         nameOf("zorvan_fftw_one_shot_" + d, n));
      pairs.emplace_back(nameOf("eigen_" + d, n), nameOf("zorvan_eigen_execute_" + d, n));
      // The kissfft benchmarks are forward only, so the inverse direction gets no such pair.
      if (!inverse) {
        const std::string kiss = "kissfft_" + d;
        if constexpr (sizeof(T) == 4)
          add(kiss, kissfftFloat)->Arg(n);
        else
          add(kiss, kissfftDouble)->Arg(n);
        // Reuses the fallback run registered above, which thus serves both the Eigen and the
        // kissfft ratio.
        pairs.emplace_back(nameOf(kiss, n), nameOf("zorvan_eigen_execute_" + d, n));
      }
    }
    // Only the prime is registered here. Its power of two must already be in sizes, as 4096 and
    // 65536 are; otherwise the pair would name a benchmark that does not exist.
    for (const auto& [prime, powerOfTwo] : primes) {
      add("zorvan_eigen_execute_" + d, [=](benchmark::State& s) {
        oursPlanned<T>(s, false, inverse);
      })->Arg(prime);
      pairs.emplace_back(nameOf("zorvan_eigen_execute_" + d, powerOfTwo),
                         nameOf("zorvan_eigen_execute_" + d, prime));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  zorvan_m_init();
  // Tries both precisions before anything is timed, so that a missing FFTW library ends the
  // program instead of spoiling the FFTW comparisons.
  if (zorvan_m_setopt(ZORVAN_M_OPTION_FFTW3, 1) != 0 ||
      zorvan_m_setopt(ZORVAN_M_OPTION_FFTW3F, 1) != 0) {
    std::fprintf(stderr, "FFTW could not be loaded\n");
    return 1;
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  registerPrecision<float>("f32", pairs);
  registerPrecision<double>("f64", pairs);
  const int status = Zorvan::Bench::runWithRatios(argc, argv, pairs);
  zorvan_m_fini();
  return status;
}
