#pragma once
// Filtering through a cascade of second-order sections in transposed direct
// form II, the delay line carried from one block to the next.

#include <Eigen/Core>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace Zorvan::M {

namespace Filter {

class AbstractFilter {
public:
  virtual ~AbstractFilter() = default;
  // true: the next non-empty block starts from the steady state of its first
  // sample; false: the delay line is cleared now.
  virtual void resetDelayLine(bool initialiseFromFirstSample) = 0;
};

namespace IIR {

template <typename T>
class AbstractFilterIIR : public AbstractFilter {
public:
  // n samples from in to out (which may be the same array); always 0.
  virtual int execute(const T* in, T* out, uint64_t n) = 0;
};

template <typename T>
class AbstractFilterIIRSOS : public AbstractFilterIIR<T> {};

}  // namespace IIR
}  // namespace Filter

// Steady-state delay line of each section of a cascade settled on a constant
// input of 1; fails with std::invalid_argument for a row without six values
// or a section whose denominator is all zero.
std::vector<std::vector<double>> sosInitialConditions(const std::vector<std::vector<double>>& rows);
// Steady-state delay line of one transfer function after a unit step.
std::vector<double> tfInitialConditions(const std::vector<double>& b, const std::vector<double>& a);
// (m-1)x(m-1) companion matrix of a (m coefficients): first row
// -a[1..]/a[0], ones on the sub-diagonal.
Eigen::MatrixXd companionMatrix(const std::vector<double>& a);

namespace def {

template <typename T>
class FitlerIIRSOS final : public Filter::IIR::AbstractFilterIIRSOS<T> {
public:
  explicit FitlerIIRSOS(const std::vector<std::vector<double>>& sections)
      : sectionCount(sections.size()), delayLine(2 * sections.size(), T(0)) {
    coefficients.reserve(6 * sectionCount);
    for (const auto& row : sections)
      for (double c : row)
        coefficients.push_back(static_cast<T>(c));
    for (const auto& pair : sosInitialConditions(sections))
      for (double v : pair)
        initialConditions.push_back(static_cast<T>(v));
  }

  void resetDelayLine(bool initialiseFromFirstSample) override {
    if (initialiseFromFirstSample)
      initialisePending = true;
    else
      std::fill(delayLine.begin(), delayLine.end(), T(0));
  }

  int execute(const T* in, T* out, uint64_t n) override {
    if (n == 0)
      return 0;
    if (initialisePending) {
      const T first = in[0];
      for (size_t i = 0; i < delayLine.size(); ++i)
        delayLine[i] = initialConditions[i] * first;
      initialisePending = false;
    }
    if (sectionCount == 0) {
      for (uint64_t i = 0; i < n; ++i)
        out[i] = in[i];
      return 0;
    }
    run(in, out, n);
    return 0;
  }

private:
  // Sample by sample, each through every section in order. Pointers are taken
  // once so that the loop does no bounds bookkeeping.
  void run(const T* in, T* out, uint64_t n) {
    const T* c = coefficients.data();
    T* d = delayLine.data();
    const uint64_t sections = sectionCount;
    for (uint64_t i = 0; i < n; ++i) {
      T x = in[i];
      for (uint64_t s = 0; s < sections; ++s) {
        const T* k = c + 6 * s;
        T* z = d + 2 * s;
        const T y = k[0] * x + z[0];
        z[0] = k[1] * x + z[1] - k[4] * y;
        z[1] = k[2] * x - k[5] * y;
        x = y;
      }
      out[i] = x;
    }
  }

public:
  uint64_t sectionCount;
  std::vector<T> delayLine;
  std::vector<T> coefficients;
  std::vector<T> initialConditions;
  bool initialisePending = false;
};

}  // namespace def
}  // namespace Zorvan::M
