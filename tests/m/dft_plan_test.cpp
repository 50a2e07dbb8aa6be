// DFT plans: the statuses of the exports, the back end a plan keeps, runs in
// place, FFTW plans that fail to be made or outlive their library, and the
// lengths that Eigen alone handles badly.
#include "dft_exports.h"
#include "spectral/fftw_library.h"
#include "support/address_sanitizer.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

// The leak checker comes with AddressSanitizer.
#if defined(ZORVAN_TEST_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using Zorvan::Test::Backend;
using Zorvan::Test::binsOf;
using Zorvan::Test::DftExports;

#if defined(ZORVAN_TEST_ADDRESS_SANITIZER)
using LeaksIgnored = __lsan::ScopedDisabler;
#else
struct LeaksIgnored {};
#endif

// Memory with a known alignment, so that an offset of one element gives
// another alignment class for FFTW.
template <typename T>
class AlignedArray {
public:
  explicit AlignedArray(uint64_t count, uint64_t offset = 0)
      : m_memory(static_cast<T*>(
            std::aligned_alloc(64, ((count + offset) * sizeof(T) + 63) / 64 * 64))),
        m_data(m_memory.get() + offset),
        m_count(count) {
    std::fill(m_data, m_data + count, T(0));
  }
  T* data() { return m_data; }
  uint64_t size() const { return m_count; }
  std::vector<T> values() const { return std::vector<T>(m_data, m_data + m_count); }

private:
  struct Free {
    void operator()(T* p) const { std::free(p); }
  };
  std::unique_ptr<T, Free> m_memory;
  T* m_data;
  uint64_t m_count;
};

template <typename T>
void fillRandom(T* data, uint64_t count, uint32_t seed) {
  std::mt19937 generator(seed);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  for (uint64_t i = 0; i < count; ++i)
    data[i] = static_cast<T>(uniform(generator));
}

const char* nameOf(Backend backend) { return backend == Backend::Eigen ? "Eigen" : "FFTW"; }

template <typename T>
void use(Backend backend) {
  ASSERT_EQ(zorvan_m_setopt(DftExports<T>::fftwOption, backend == Backend::Fftw ? 1 : 0), 0);
}

// An FFTW plan answers FFTW's alignment class; an Eigen plan always 0.
bool runsOnFftw(zorvan_m_dft_plan plan) {
  alignas(16) static const char bytes[16] = {};
  return zorvan_m_dft_alignment_of(plan, bytes + 4) != 0;
}

template <typename T>
class DftPlan : public testing::Test {
protected:
  using Api = DftExports<T>;
  void SetUp() override { zorvan_m_init(); }
  void TearDown() override { zorvan_m_fini(); }
};

using Precisions = testing::Types<float, double>;
TYPED_TEST_SUITE(DftPlan, Precisions);

TYPED_TEST(DftPlan, BrokenLengthRelationMakesNothing) {
  using T = TypeParam;
  using Api = DftExports<T>;
  const T canary = T(12.5);
  std::vector<T> in(8, T(1)), out(2 * 6, canary);
  for (Backend backend : {Backend::Eigen, Backend::Fftw}) {
    use<T>(backend);
    for (uint64_t bins : {4u, 6u}) {
      EXPECT_EQ(Api::dft(in.data(), 8, out.data(), bins), -2);
      EXPECT_EQ(Api::divn(in.data(), 8, out.data(), bins, 1), -2);
      EXPECT_EQ(Api::idft(out.data(), bins, in.data(), 8), -2);
      auto plan = reinterpret_cast<zorvan_m_dft_plan>(&in);
      EXPECT_EQ(Api::createForward(in.data(), 8, out.data(), bins, &plan), -2);
      EXPECT_EQ(plan, nullptr);
      plan = reinterpret_cast<zorvan_m_dft_plan>(&in);
      EXPECT_EQ(Api::createInverse(out.data(), bins, in.data(), 8, &plan), -2);
      EXPECT_EQ(plan, nullptr);
    }
    EXPECT_EQ(out, std::vector<T>(2 * 6, canary)) << nameOf(backend);
    EXPECT_EQ(in, std::vector<T>(8, T(1))) << nameOf(backend);

    // No sample, or more than an int counts: the relation alone would pass.
    const uint64_t tooLong = uint64_t{1} << 31;
    zorvan_m_dft_plan plan = nullptr;
    EXPECT_EQ(Api::dft(in.data(), 0, out.data(), 1), -2);
    EXPECT_EQ(Api::idft(out.data(), 1, in.data(), 0), -2);
    EXPECT_EQ(Api::createForward(in.data(), 0, out.data(), 1, &plan), -2);
    EXPECT_EQ(Api::createInverse(out.data(), 1, in.data(), 0, &plan), -2);
    EXPECT_EQ(Api::dft(in.data(), tooLong, out.data(), binsOf(tooLong)), -2);
    EXPECT_EQ(Api::idft(out.data(), binsOf(tooLong), in.data(), tooLong), -2);
    EXPECT_EQ(Api::createForward(in.data(), tooLong, out.data(), binsOf(tooLong), &plan), -2);
    EXPECT_EQ(Api::createInverse(out.data(), binsOf(tooLong), in.data(), tooLong, &plan), -2);
    EXPECT_EQ(plan, nullptr);
  }
}

TYPED_TEST(DftPlan, NullArgumentsGiveNullptr) {
  using T = TypeParam;
  using Api = DftExports<T>;
  std::vector<T> x(8), spectrum(10);
  EXPECT_EQ(Api::dft(nullptr, 8, spectrum.data(), 5), -5);
  EXPECT_EQ(Api::dft(x.data(), 8, nullptr, 5), -5);
  EXPECT_EQ(Api::idft(nullptr, 5, x.data(), 8), -5);
  EXPECT_EQ(Api::createForward(x.data(), 8, spectrum.data(), 5, nullptr), -5);
  EXPECT_EQ(Api::createInverse(spectrum.data(), 5, x.data(), 8, nullptr), -5);
  auto plan = reinterpret_cast<zorvan_m_dft_plan>(&x);
  EXPECT_EQ(Api::createForward(nullptr, 8, spectrum.data(), 5, &plan), -5);
  EXPECT_EQ(plan, nullptr);
  EXPECT_EQ(Api::executeForward(nullptr, x.data(), 8, spectrum.data(), 5), -5);
  EXPECT_EQ(Api::executeDivn(nullptr, x.data(), 8, spectrum.data(), 5, 0), -5);
  EXPECT_EQ(Api::executeInverse(nullptr, spectrum.data(), 5, x.data(), 8), -5);
  // A null plan is reported before any mismatch.
  EXPECT_EQ(Api::executeForward(nullptr, x.data(), 7, spectrum.data(), 9), -5);
  zorvan_m_dft_plan_destroy(nullptr);
  zorvan_m_idft_plan_destroy(nullptr);
}

// Each check of a run fails alone; every one gives -4 and leaves the output
// alone.
TYPED_TEST(DftPlan, EveryMismatchIsAnInvalidPlan) {
  using T = TypeParam;
  using Other = std::conditional_t<sizeof(T) == 4, double, float>;
  using Api = DftExports<T>;
  for (Backend backend : {Backend::Eigen, Backend::Fftw}) {
    use<T>(backend);
    use<Other>(backend);
    AlignedArray<T> x(8), spectrum(10), shiftedX(8, 1), shiftedSpectrum(10, 1);
    AlignedArray<Other> otherX(8), otherSpectrum(10);
    zorvan_m_dft_plan forward = nullptr, inverse = nullptr, other = nullptr;
    ASSERT_EQ(Api::createForward(x.data(), 8, spectrum.data(), 5, &forward), 0);
    ASSERT_EQ(Api::createInverse(spectrum.data(), 5, x.data(), 8, &inverse), 0);
    ASSERT_EQ(DftExports<Other>::createForward(otherX.data(), 8, otherSpectrum.data(), 5, &other),
              0);
    EXPECT_EQ(runsOnFftw(forward), backend == Backend::Fftw);

    spectrum.data()[0] = T(42);
    EXPECT_EQ(Api::executeForward(forward, x.data(), 7, spectrum.data(), 5), -4);
    EXPECT_EQ(Api::executeForward(forward, x.data(), 8, spectrum.data(), 4), -4);
    EXPECT_EQ(Api::executeDivn(forward, x.data(), 8, spectrum.data(), 6, 1), -4);
    EXPECT_EQ(Api::executeInverse(inverse, spectrum.data(), 4, x.data(), 8), -4);
    EXPECT_EQ(Api::executeInverse(inverse, spectrum.data(), 5, x.data(), 9), -4);
    // A plan of the other direction or precision, on arrays it would fit.
    EXPECT_EQ(Api::executeForward(inverse, spectrum.data(), 5, x.data(), 8), -4);
    EXPECT_EQ(Api::executeInverse(forward, x.data(), 8, spectrum.data(), 5), -4);
    EXPECT_EQ(Api::executeForward(other, x.data(), 8, spectrum.data(), 5), -4);
    EXPECT_EQ(Api::executeDivn(other, x.data(), 8, spectrum.data(), 5, 0), -4);
    EXPECT_EQ(spectrum.data()[0], T(42));

    // Another alignment class: FFTW's new-array execute cannot take it,
    // Eigen takes any.
    const int shifted = backend == Backend::Fftw ? -4 : 0;
    EXPECT_EQ(Api::executeForward(forward, shiftedX.data(), 8, spectrum.data(), 5), shifted);
    EXPECT_EQ(Api::executeForward(forward, x.data(), 8, shiftedSpectrum.data(), 5), shifted);
    EXPECT_EQ(Api::executeInverse(inverse, shiftedSpectrum.data(), 5, x.data(), 8), shifted);
    EXPECT_EQ(Api::executeInverse(inverse, spectrum.data(), 5, shiftedX.data(), 8), shifted);
    EXPECT_EQ(Api::executeForward(forward, x.data(), 8, spectrum.data(), 5), 0);

    zorvan_m_dft_plan_destroy(forward);
    zorvan_m_idft_plan_destroy(inverse);
    zorvan_m_dft_plan_destroy(other);
  }
}

// FFTW's own answer, from the library itself.
template <typename T>
int fftwAlignmentOf(const void* p) {
  void* library = dlopen(sizeof(T) == 4 ? "libfftw3f.so.3" : "libfftw3.so.3", RTLD_LAZY);
  if (library == nullptr)
    return -100;
  auto alignmentOf = reinterpret_cast<int (*)(const void*)>(
      dlsym(library, sizeof(T) == 4 ? "fftwf_alignment_of" : "fftw_alignment_of"));
  const int answer = alignmentOf != nullptr ? alignmentOf(p) : -100;
  dlclose(library);
  return answer;
}

TYPED_TEST(DftPlan, AlignmentAnswers) {
  using T = TypeParam;
  using Api = DftExports<T>;
  AlignedArray<T> x(64), spectrum(66);
  const char* bytes = reinterpret_cast<const char*>(x.data());
  for (int offset = 0; offset < 40; offset += 3) {
    EXPECT_EQ(zorvan_m_dft_alignment_of(nullptr, bytes + offset), offset % 16);
    EXPECT_EQ(zorvan_m_idft_alignment_of(nullptr, bytes + offset), offset % 16);
  }
  for (Backend backend : {Backend::Eigen, Backend::Fftw}) {
    use<T>(backend);
    zorvan_m_dft_plan plan = nullptr;
    ASSERT_EQ(Api::createForward(x.data(), 64, spectrum.data(), 33, &plan), 0);
    for (int offset = 0; offset < 40; offset += 4) {
      const int expected = backend == Backend::Fftw ? fftwAlignmentOf<T>(bytes + offset) : 0;
      EXPECT_EQ(zorvan_m_dft_alignment_of(plan, bytes + offset), expected) << nameOf(backend);
      EXPECT_EQ(zorvan_m_idft_alignment_of(plan, bytes + offset), expected) << nameOf(backend);
    }
    zorvan_m_dft_plan_destroy(plan);
  }
}

TYPED_TEST(DftPlan, PlanKeepsItsBackEndWhenTheOptionChanges) {
  using T = TypeParam;
  using Api = DftExports<T>;
  std::vector<T> x(1000), spectrum(1002), reference(1002);
  fillRandom(x.data(), x.size(), 5);
  ASSERT_EQ(Api::dft(x.data(), 1000, reference.data(), 501), 0);  // Eigen
  use<T>(Backend::Fftw);
  zorvan_m_dft_plan fftwPlan = nullptr, eigenPlan = nullptr;
  ASSERT_EQ(Api::createForward(x.data(), 1000, spectrum.data(), 501, &fftwPlan), 0);
  use<T>(Backend::Eigen);
  ASSERT_EQ(Api::createForward(x.data(), 1000, spectrum.data(), 501, &eigenPlan), 0);
  EXPECT_TRUE(runsOnFftw(fftwPlan));
  EXPECT_FALSE(runsOnFftw(eigenPlan));
  ASSERT_EQ(Api::executeForward(fftwPlan, x.data(), 1000, spectrum.data(), 501), 0);
  for (size_t i = 0; i < spectrum.size(); ++i)
    EXPECT_NEAR(spectrum[i], reference[i], sizeof(T) == 4 ? 1e-3 : 1e-10) << i;
  zorvan_m_dft_plan_destroy(fftwPlan);
  zorvan_m_dft_plan_destroy(eigenPlan);
}

// The stand-in FFTW fails to make every other plan, starting with the first:
// the run reports -1 and the next run makes the plan.
TYPED_TEST(DftPlan, FailedFftwPlanIsMadeAgainAtTheNextRun) {
  using T = TypeParam;
  using Api = DftExports<T>;
  auto& library = Zorvan::M::lib::libraryOf<T>();
  ASSERT_FALSE(library.isLoaded());
  library.setFileName(FAKE_FFTW_COMPLETE);
  use<T>(Backend::Fftw);
  std::vector<T> x(16), spectrum(18);
  zorvan_m_dft_plan forward = nullptr, inverse = nullptr;
  ASSERT_EQ(Api::createForward(x.data(), 16, spectrum.data(), 9, &forward), 0);
  ASSERT_EQ(Api::createInverse(spectrum.data(), 9, x.data(), 16, &inverse), 0);
  EXPECT_EQ(Api::executeForward(forward, x.data(), 16, spectrum.data(), 9), -1);
  EXPECT_EQ(Api::executeForward(forward, x.data(), 16, spectrum.data(), 9), 0);
  EXPECT_EQ(Api::executeInverse(inverse, spectrum.data(), 9, x.data(), 16), -1);
  EXPECT_EQ(Api::executeInverse(inverse, spectrum.data(), 9, x.data(), 16), 0);
  zorvan_m_dft_plan_destroy(forward);
  zorvan_m_idft_plan_destroy(inverse);
  library.setFileName(sizeof(T) == 4 ? "libfftw3f.so.3" : "libfftw3.so.3");
}

// The last fini closes FFTW while the caller still holds plans: those plans
// never call into the closed library again, and new plans use Eigen until
// FFTW is loaded again.
TYPED_TEST(DftPlan, PlansOutlivingTheLastFiniNeverCallFftw) {
  using T = TypeParam;
  using Api = DftExports<T>;
  use<T>(Backend::Fftw);
  std::vector<T> x(64), spectrum(66);
  fillRandom(x.data(), x.size(), 9);
  zorvan_m_dft_plan ran = nullptr, neverRan = nullptr, inverse = nullptr;
  ASSERT_EQ(Api::createForward(x.data(), 64, spectrum.data(), 33, &ran), 0);
  ASSERT_EQ(Api::createForward(x.data(), 64, spectrum.data(), 33, &neverRan), 0);
  ASSERT_EQ(Api::createInverse(spectrum.data(), 33, x.data(), 64, &inverse), 0);
  {
    // FFTW's memory of these plans is lost with the library: the caller's
    // breach of contract, not a leak of the library's own.
    [[maybe_unused]] LeaksIgnored lostWithTheLibrary;
    ASSERT_EQ(Api::executeForward(ran, x.data(), 64, spectrum.data(), 33), 0);
    ASSERT_EQ(Api::executeInverse(inverse, spectrum.data(), 33, x.data(), 64), 0);
  }

  zorvan_m_fini();  // the fixture's reference was the last
  ASSERT_FALSE(Zorvan::M::lib::libraryOf<T>().isLoaded());
  EXPECT_EQ(Api::executeForward(ran, x.data(), 64, spectrum.data(), 33), -4);
  EXPECT_EQ(Api::executeForward(neverRan, x.data(), 64, spectrum.data(), 33), -4);
  EXPECT_EQ(Api::executeInverse(inverse, spectrum.data(), 33, x.data(), 64), -4);
  EXPECT_EQ(zorvan_m_dft_alignment_of(ran, x.data()), -1);
  zorvan_m_dft_plan fresh = nullptr;
  ASSERT_EQ(Api::createForward(x.data(), 64, spectrum.data(), 33, &fresh), 0);
  EXPECT_FALSE(runsOnFftw(fresh));
  EXPECT_EQ(Api::executeForward(fresh, x.data(), 64, spectrum.data(), 33), 0);

  // A new load is another library: the old plans stay cut off from it.
  zorvan_m_init();
  use<T>(Backend::Fftw);
  EXPECT_EQ(Api::executeForward(ran, x.data(), 64, spectrum.data(), 33), -4);
  zorvan_m_dft_plan_destroy(ran);
  zorvan_m_dft_plan_destroy(neverRan);
  zorvan_m_idft_plan_destroy(inverse);
  zorvan_m_dft_plan_destroy(fresh);
}

// Output written over the input gives the same result as separate arrays, and
// separate arrays leave the input as it was:
// bit for bit on Eigen (it transforms a copy), within rounding on FFTW (its
// in-place algorithm differs). FFTW plans run only with the in-place status
// they were made for.
TYPED_TEST(DftPlan, InPlaceEqualsSeparateArrays) {
  using T = TypeParam;
  using Api = DftExports<T>;
  const double tolerance = sizeof(T) == 4 ? 1e-4 : 1e-11;
  for (Backend backend : {Backend::Eigen, Backend::Fftw}) {
    use<T>(backend);
    for (uint64_t n : {7u, 8u, 12u, 16u, 20u, 128u, 1000u, 4096u, 4099u, 44100u}) {
      const uint64_t bins = binsOf(n);
      AlignedArray<T> x(n), separate(2 * bins), shared(2 * bins);
      fillRandom(x.data(), n, static_cast<uint32_t>(n));
      std::copy(x.data(), x.data() + n, shared.data());

      zorvan_m_dft_plan apart = nullptr, inPlace = nullptr;
      ASSERT_EQ(Api::createForward(x.data(), n, separate.data(), bins, &apart), 0);
      ASSERT_EQ(Api::createForward(shared.data(), n, shared.data(), bins, &inPlace), 0);
      ASSERT_EQ(Api::executeForward(apart, x.data(), n, separate.data(), bins), 0);
      ASSERT_EQ(Api::executeForward(inPlace, shared.data(), n, shared.data(), bins), 0);
      for (uint64_t i = 0; i < 2 * bins; ++i) {
        if (backend == Backend::Eigen)
          ASSERT_EQ(shared.data()[i], separate.data()[i]) << "forward n=" << n << " at " << i;
        else
          ASSERT_NEAR(shared.data()[i], separate.data()[i], tolerance * n) << "forward n=" << n;
      }
      const int mismatch = backend == Backend::Fftw ? -4 : 0;
      EXPECT_EQ(Api::executeForward(apart, shared.data(), n, shared.data(), bins), mismatch);
      EXPECT_EQ(Api::executeForward(inPlace, x.data(), n, separate.data(), bins), mismatch);

      // The inverse, on the spectrum just computed.
      AlignedArray<T> spectrum(2 * bins), samples(n);
      std::copy(separate.data(), separate.data() + 2 * bins, spectrum.data());
      std::copy(separate.data(), separate.data() + 2 * bins, shared.data());
      zorvan_m_dft_plan inverseApart = nullptr, inverseInPlace = nullptr;
      ASSERT_EQ(Api::createInverse(spectrum.data(), bins, samples.data(), n, &inverseApart), 0);
      ASSERT_EQ(Api::createInverse(shared.data(), bins, shared.data(), n, &inverseInPlace), 0);
      ASSERT_EQ(Api::executeInverse(inverseApart, spectrum.data(), bins, samples.data(), n), 0);
      // The spectrum is the caller's constant input: a separate output leaves
      // it as it was.
      ASSERT_EQ(spectrum.values(), std::vector<T>(separate.data(), separate.data() + 2 * bins))
          << nameOf(backend) << " inverse n=" << n;
      ASSERT_EQ(Api::executeInverse(inverseInPlace, shared.data(), bins, shared.data(), n), 0);
      for (uint64_t i = 0; i < n; ++i) {
        if (backend == Backend::Eigen)
          ASSERT_EQ(shared.data()[i], samples.data()[i]) << "inverse n=" << n << " at " << i;
        else
          ASSERT_NEAR(shared.data()[i], samples.data()[i], tolerance * n) << "inverse n=" << n;
        // n times the input comes back.
        ASSERT_NEAR(samples.data()[i] / static_cast<double>(n), x.data()[i], tolerance)
            << nameOf(backend) << " n=" << n;
      }
      EXPECT_EQ(Api::executeInverse(inverseApart, shared.data(), bins, shared.data(), n), mismatch);
      zorvan_m_dft_plan_destroy(apart);
      zorvan_m_dft_plan_destroy(inPlace);
      zorvan_m_idft_plan_destroy(inverseApart);
      zorvan_m_idft_plan_destroy(inverseInPlace);
    }
  }
}

// One sample: X[0] = x[0] + 0i, and back x[0] = Re X[0].
TYPED_TEST(DftPlan, OneSample) {
  using T = TypeParam;
  using Api = DftExports<T>;
  for (Backend backend : {Backend::Eigen, Backend::Fftw}) {
    use<T>(backend);
    const T x = T(-0.625);
    T spectrum[2] = {T(9), T(9)};
    ASSERT_EQ(Api::dft(&x, 1, spectrum, 1), 0);
    EXPECT_EQ(spectrum[0], x) << nameOf(backend);
    EXPECT_EQ(spectrum[1], T(0)) << nameOf(backend);
    const T bin[2] = {T(1.5), T(7)};
    T sample = T(9);
    ASSERT_EQ(Api::idft(bin, 1, &sample, 1), 0);
    EXPECT_EQ(sample, T(1.5)) << nameOf(backend);
  }
}

// Eigen's own FFT spends O(n p) on a prime factor p: about 15 s at 65521
// (minutes under the sanitizers). The work is milliseconds; the bound is
// generous for a loaded machine.
TYPED_TEST(DftPlan, LargePrimeLengthsAreFast) {
  using T = TypeParam;
  using Api = DftExports<T>;
  use<T>(Backend::Eigen);
  for (uint64_t n : {65521u}) {
    const uint64_t bins = binsOf(n);
    std::vector<T> x(n), spectrum(2 * bins), back(n);
    fillRandom(x.data(), n, 3);
    const auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(Api::dft(x.data(), n, spectrum.data(), bins), 0);
    ASSERT_EQ(Api::idft(spectrum.data(), bins, back.data(), n), 0);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(took.count(), 20.0) << n;
    double worst = 0;
    for (uint64_t i = 0; i < n; ++i)
      worst = std::max(worst, std::abs(back[i] / static_cast<double>(n) - x[i]));
    EXPECT_LT(worst, sizeof(T) == 4 ? 1e-4 : 1e-12) << n;
  }
}

}  // namespace
