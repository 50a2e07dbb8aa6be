#pragma once
// What the IIR filter tests share: scipy.signal as the oracle, requests
// answered by one Python process per test program, the design table every
// test draws from, and readers of a state's three forms.

#include <zorvan/m.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <memory>
#include <string>
#include <vector>

namespace Zorvan::Test {

using Complex = std::complex<double>;

// Python expressions over numpy (np) and scipy.signal (signal), each giving a
// tuple of values; C(x) turns a complex array into interleaved real and
// imaginary parts. Every element of the tuple comes back as one vector.
class ScipyOracle {
public:
  size_t add(const std::string& expression);
  void run();
  const std::vector<std::vector<double>>& result(size_t request) const {
    return m_results.at(request);
  }

private:
  std::vector<std::string> m_expressions;
  std::vector<std::vector<std::vector<double>>> m_results;
};

// Python literals that read back as exactly the same doubles.
std::string pyFloat(double value);
std::string pyArray(const std::vector<double>& values);
std::string pyComplexArray(const std::vector<Complex>& values);
std::string pyRows(const std::vector<std::vector<double>>& rows);

std::vector<Complex> complexPairs(const std::vector<double>& interleaved);

// The largest magnitude of real or complex values, 0 for none.
template <class Value>
double largestMagnitude(const std::vector<Value>& values) {
  double m = 0;
  for (const Value& v : values)
    m = std::max(m, static_cast<double>(std::abs(v)));
  return m;
}

struct StateDeleter {
  void operator()(zorvan_m_filter_state* state) const { zorvan_m_filter_state_destroy(state); }
};
using State = std::unique_ptr<zorvan_m_filter_state, StateDeleter>;

struct DesignRequest {
  uint32_t kind;  // 0 Butterworth, 1 Chebyshev I, 2 Chebyshev II
  uint32_t band;  // 0 low, 1 high, 2 band-pass, 3 band-stop
  uint8_t order;
  double fs;
  double f1;
  double f2;
  double parameter;  // ripple or attenuation in dB

  std::string name() const;
  // The same design through scipy.signal with the given output.
  std::string scipy(const char* output) const;
};

// Every kind and band type, orders 0 to 10, three pairs of corners.
std::vector<DesignRequest> allDesigns();

int32_t designStatus(const DesignRequest& request, zorvan_m_filter_state** state);
// The state of a request that must succeed.
State design(const DesignRequest& request);

struct Zpk {
  std::vector<Complex> zeros;
  std::vector<Complex> poles;
  double gain = 0;
};
struct Tf {
  std::vector<double> b;
  std::vector<double> a;
};
Zpk zpkOf(zorvan_m_filter_state* state);
Tf tfOf(zorvan_m_filter_state* state);
std::vector<std::vector<double>> sosOf(zorvan_m_filter_state* state);

// Largest distance between the elements of two multisets of equal size, each
// element of a matched with its nearest unmatched element of b, relative to
// max(1, |b|); infinity for sizes that differ.
double multisetError(const std::vector<Complex>& a, const std::vector<Complex>& b);

}  // namespace Zorvan::Test
