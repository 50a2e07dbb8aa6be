// Both back ends in both precisions against numpy's rfft and irfft: the
// one-shot and plan exports, the scaled forms, and lengths that are odd,
// prime, a power of two and small enough to be special.
#include "dft_exports.h"
#include "kernel_values.h"
#include "math_oracle.h"
#include "support/python.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using Zorvan::Test::Backend;
using Zorvan::Test::binsOf;
using Zorvan::Test::bitIdentical;
using Zorvan::Test::DftExports;

// Checks the transforms against numpy's answers for the same input. signalOf and spectrumOf build
// repeatable inputs from the length alone, so the text sent to Python and the arrays given to the
// exports hold equal numbers. expected computes the answers for all these lengths on its first
// call and keeps them. The fixture selects a back end with use, then compares the one-shot export
// with numpy within an error bound and the plan exports with the one-shot result bit for bit. The
// last test needs no Python, because a constant signal has a known spectrum.
const uint64_t lengths[] = {1, 2, 7, 8, 1000, 4096, 4099, 44100, 65521};

// Values that float holds exactly, so both precisions transform the same
// numbers and share one oracle.
std::vector<double> randomValues(uint64_t count, uint32_t seed) {
  // The fixed seed matters: the inputs are generated anew for the Python request, for each check
  // and for the error bounds, and all of them must agree.
  std::mt19937 generator(seed);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<double> values(count);
  for (double& v : values)
    v = uniform(generator);
  return values;
}

std::vector<double> signalOf(uint64_t n) { return randomValues(n, static_cast<uint32_t>(n)); }
// Two values per bin, real and imaginary. The imaginary parts of bin 0 and, for even n, of the
// last bin are random too, although the spectrum of a real signal has zeros there. The offset of
// 17 in the seed keeps the spectrum from repeating the signal of the same length.
std::vector<double> spectrumOf(uint64_t n) {
  return randomValues(2 * binsOf(n), static_cast<uint32_t>(n + 17));
}

// Per request, two lines: "rfft n" or "irfft n", then the input; the answer
// is one line, the spectrum interleaved or the n samples.
const char* const numpyTransformScript = R"PY(
import sys
import numpy as np

lines = sys.stdin.read().split("\n")
for i in range(0, len(lines) - 1, 2):
    op, n = lines[i].split()
    v = np.array([float.fromhex(x) for x in lines[i + 1].split()])
    if op == "rfft":
        r = np.fft.rfft(v)
        flat = np.column_stack([r.real, r.imag]).ravel()
    else:
        flat = np.fft.irfft(v[0::2] + 1j * v[1::2], int(n)) * int(n)
    print(" ".join(float.hex(float(x)) for x in flat))
)PY";

// %a writes the double in hexadecimal, so Python reads back exactly the same bits; a decimal form
// could round. The space after the last number does no harm, as the script splits on whitespace.
std::string hexLine(const std::vector<double>& values) {
  std::string text;
  char buffer[40];
  for (double v : values) {
    std::snprintf(buffer, sizeof buffer, "%a ", v);
    text += buffer;
  }
  return text + "\n";
}

struct NumpyTransforms {
  std::vector<double> spectrum;  // rfft of signalOf(n), interleaved
  std::vector<double> samples;   // n irfft of spectrumOf(n)
};

// One Python process for the whole program.
const NumpyTransforms& expected(uint64_t n) {
  // The initializer of a static local runs once, so later calls only look up the map.
  static const std::map<uint64_t, NumpyTransforms> answers = [] {
    std::string requests;
    for (uint64_t length : lengths) {
      requests += "rfft " + std::to_string(length) + "\n" + hexLine(signalOf(length));
      requests += "irfft " + std::to_string(length) + "\n" + hexLine(spectrumOf(length));
    }
    const auto rows =
        Zorvan::Test::numberRows(Zorvan::Test::runPython(numpyTransformScript, requests));
    std::map<uint64_t, NumpyTransforms> all;
    size_t row = 0;
    for (uint64_t length : lengths) {
      // The rows come back in the order of the requests, rfft before irfft for each length. These
      // two lines must keep the order of the loop above, or spectra and samples trade places.
      all[length].spectrum = rows.at(row++);
      all[length].samples = rows.at(row++);
    }
    return all;
  }();
  // A length that is not in the table makes at() throw, so a new length has to be added there
  // first.
  return answers.at(n);
}

// No bin of a DFT can be larger in magnitude than this sum, which makes it a natural scale for the
// rounding error of a whole transform.
double sumOfMagnitudes(const std::vector<double>& values) {
  double sum = 0;
  for (double v : values)
    sum += std::abs(v);
  return sum;
}

template <typename T>
std::vector<T> converted(const std::vector<double>& values) {
  return std::vector<T>(values.begin(), values.end());
}

// The largest difference of any component from what is expected times
// scale (per bin, for the spectra).
template <typename T>
double worstError(const std::vector<T>& actual, const std::vector<double>& expected,
                  const std::vector<double>& scale = {}) {
  EXPECT_EQ(actual.size(), expected.size());
  double worst = 0;
  for (size_t i = 0; i < actual.size() && i < expected.size(); ++i) {
    // Components are interleaved, so elements 2k and 2k + 1 both belong to bin k and share its
    // factor.
    const double factor = scale.empty() ? 1.0 : scale[i / 2];
    worst = std::max(worst, std::abs(static_cast<double>(actual[i]) - expected[i] * factor));
  }
  return worst;
}


template <typename T>
class DftNumpy : public testing::Test {
protected:
  using Api = DftExports<T>;
  static constexpr double tolerance = sizeof(T) == 4 ? 1e-6 : 1e-12;

  void SetUp() override { zorvan_m_init(); }
  void TearDown() override { zorvan_m_fini(); }

  // Must come before a plan is created, since a plan keeps the back end that was selected at that
  // moment. The option covers one precision only.
  void use(Backend backend) {
    ASSERT_EQ(zorvan_m_setopt(Api::fftwOption, backend == Backend::Fftw ? 1 : 0), 0)
        << "Debian's FFTW must be installed";
  }

  void checkForward(uint64_t n, const char* backend) {
    const std::vector<T> x = converted<T>(signalOf(n));
    const NumpyTransforms& want = expected(n);
    const double bound = tolerance * sumOfMagnitudes(signalOf(n));
    const uint64_t bins = binsOf(n);

    std::vector<T> once(2 * bins);
    ASSERT_EQ(Api::dft(x.data(), n, once.data(), bins), 0);
    EXPECT_LE(worstError(once, want.spectrum), bound) << backend << " n=" << n;

    zorvan_m_dft_plan plan = nullptr;
    std::vector<T> planned(2 * bins);
    ASSERT_EQ(Api::createForward(x.data(), n, planned.data(), bins, &plan), 0);
    // The second run shows that executing a plan uses up neither the plan nor the input.
    for (int run = 0; run < 2; ++run) {
      ASSERT_EQ(Api::executeForward(plan, x.data(), n, planned.data(), bins), 0);
      EXPECT_TRUE(bitIdentical(planned, once)) << backend << " n=" << n << " run " << run;
    }

    // Divided by n, and single-sided: bin 0 / n, 2 bin / n elsewhere.
    std::vector<double> byN(bins, 1.0 / static_cast<double>(n));
    // Every bin except bin 0 is doubled, including the last one for even n. With n = 8 the five
    // factors are 1/8, 1/4, 1/4, 1/4 and 1/4.
    std::vector<double> singleSided(bins, 2.0 / static_cast<double>(n));
    singleSided[0] = byN[0];
    // 2 / n is the largest factor applied to any bin, so the error bound shrinks by the same
    // amount.
    const double scaledBound = 2 * bound / static_cast<double>(n);
    for (bool single : {false, true}) {
      const std::vector<double>& scale = single ? singleSided : byN;
      std::vector<T> divided(2 * bins);
      ASSERT_EQ(Api::divn(x.data(), n, divided.data(), bins, single), 0);
      EXPECT_LE(worstError(divided, want.spectrum, scale), scaledBound)
          << backend << " n=" << n << " singleSided=" << single;
      std::vector<T> dividedByPlan(2 * bins);
      // The scaled run takes the plan made for the plain forward transform; the scaling is chosen
      // per run and not when the plan is created.
      ASSERT_EQ(Api::executeDivn(plan, x.data(), n, dividedByPlan.data(), bins, single), 0);
      EXPECT_TRUE(bitIdentical(dividedByPlan, divided)) << backend << " n=" << n;
    }
    zorvan_m_dft_plan_destroy(plan);
  }

  void checkInverse(uint64_t n, const char* backend) {
    const std::vector<T> spectrum = converted<T>(spectrumOf(n));
    const NumpyTransforms& want = expected(n);
    // The sum is doubled because most bins stand for two terms of the inverse, themselves and
    // their complex conjugate, while the array holds only one of them.
    const double bound = tolerance * 2 * sumOfMagnitudes(spectrumOf(n));
    const uint64_t bins = binsOf(n);

    // FFTW may overwrite the spectrum: every run gets a fresh copy.
    std::vector<T> input = spectrum;
    std::vector<T> once(n);
    ASSERT_EQ(Api::idft(input.data(), bins, once.data(), n), 0);
    EXPECT_LE(worstError(once, want.samples), bound) << backend << " n=" << n;

    zorvan_m_dft_plan plan = nullptr;
    std::vector<T> planned(n);
    // Refreshed before the plan is created as well as before each run, so whatever happened to the
    // array earlier cannot reach the result.
    input = spectrum;
    ASSERT_EQ(Api::createInverse(input.data(), bins, planned.data(), n, &plan), 0);
    for (int run = 0; run < 2; ++run) {
      input = spectrum;
      ASSERT_EQ(Api::executeInverse(plan, input.data(), bins, planned.data(), n), 0);
      EXPECT_TRUE(bitIdentical(planned, once)) << backend << " n=" << n << " run " << run;
    }
    zorvan_m_idft_plan_destroy(plan);
  }
};

using Precisions = testing::Types<float, double>;
TYPED_TEST_SUITE(DftNumpy, Precisions);

TYPED_TEST(DftNumpy, EigenAgreesWithNumpy) {
  this->use(Backend::Eigen);
  for (uint64_t n : lengths) {
    this->checkForward(n, "Eigen");
    this->checkInverse(n, "Eigen");
  }
}

TYPED_TEST(DftNumpy, FftwAgreesWithNumpy) {
  this->use(Backend::Fftw);
  for (uint64_t n : lengths) {
    this->checkForward(n, "FFTW");
    this->checkInverse(n, "FFTW");
  }
}

// A constant c has all its energy in bin 0, which both scalings give as c.
TYPED_TEST(DftNumpy, ConstantSignalScalesToItsValue) {
  using T = TypeParam;
  for (Backend backend : {Backend::Eigen, Backend::Fftw}) {
    this->use(backend);
    // One sample has bin 0 alone, so the loop over the other bins does nothing; 8 and 9 cover even
    // and odd lengths.
    for (uint64_t n : {1u, 8u, 9u, 1000u}) {
      const std::vector<T> x(n, T(0.75));
      for (bool single : {false, true}) {
        // Filled with 99 so that a bin the export does not write fails the check for 0.
        std::vector<T> out(2 * binsOf(n), T(99));
        ASSERT_EQ(DftExports<T>::divn(x.data(), n, out.data(), binsOf(n), single), 0);
        EXPECT_NEAR(out[0], 0.75, 1e-6) << n;
        EXPECT_NEAR(out[1], 0, 1e-6) << n;
        for (size_t i = 2; i < out.size(); ++i)
          EXPECT_NEAR(out[i], 0, 1e-6) << n << " at " << i;
      }
    }
  }
}

}  // namespace
