/*
 * Turns filter design requests into two comparable answers, one from the filter library and one
 * from scipy.signal. The Python side is batched: expressions are queued as text, one run sends
 * them all to a single interpreter, and the printed numbers are split back into one result per
 * request, so a result can be read only after the run. The library side designs a state and copies
 * its forms into plain vectors that stay valid after the state is gone. The py helpers write the
 * literals that carry values from the second side into expressions for the first.
 */
#include "filter_oracle.h"

#include "math_oracle.h"
#include "support/python.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <sstream>
#include <stdexcept>

namespace Zorvan::Test {
namespace {

// Each input line is one Python expression that gives a tuple. Every part is flattened and printed
// on one line, and "end" closes the request. Hexadecimal floats keep every bit on the way back.
const char* const script = R"PY(
import sys
import numpy as np
from scipy import signal

def C(x):
    return np.asarray(x, dtype=complex).reshape(-1).view(float)

np.seterr(all="ignore")
for line in sys.stdin.read().split("\n"):
    if not line:
        continue
    for part in eval(line):
        values = np.asarray(part, dtype=float).reshape(-1)
        print(" ".join(float.hex(float(v)) for v in values))
    print("end")
)PY";

const char* const kindNames[] = {"butter", "cheby1", "cheby2"};
const char* const bandNames[] = {"lowpass", "highpass", "bandpass", "bandstop"};

}  // namespace

// The returned index is the position in the queue and stays valid for result() because answers
// come back in the same order.
size_t ScipyOracle::add(const std::string& expression) {
  m_expressions.push_back(expression);
  return m_expressions.size() - 1;
}

void ScipyOracle::run() {
  std::string input;
  for (const auto& e : m_expressions)
    input += e + "\n";
  const std::string output = runPython(script, input);
  // Starts with one open, empty request. Each "end" opens the next, so after the last answer one
  // empty entry is left over and is dropped below.
  m_results.assign(1, {});
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos)
      end = output.size();
    const std::string line = output.substr(start, end - start);
    start = end + 1;
    // A part without elements prints a blank line. It is kept as an empty vector, since skipping
    // it would shift the index of the parts after it.
    if (line == "end")
      m_results.emplace_back();
    else
      m_results.back().push_back(numberRows(line + "\n").empty()
                                     ? std::vector<double>{}
                                     : numberRows(line + "\n").front());
  }
  m_results.pop_back();
  // If three requests produced only two "end" lines, there are three entries before the pop and
  // two after it, so the shortfall is caught here instead of as a wrong comparison later.
  if (m_results.size() != m_expressions.size())
    throw std::runtime_error("oracle answered " + std::to_string(m_results.size()) + " of " +
                             std::to_string(m_expressions.size()) + " requests");
}

std::string pyFloat(double value) {
  // Python has no bare literal for NaN or infinity, and the text printf gives for them would be
  // read as an undefined name.
  if (std::isnan(value))
    return "float('nan')";
  if (std::isinf(value))
    return value > 0 ? "float('inf')" : "float('-inf')";
  char buffer[40];
  // Seventeen significant digits are enough to restore any double exactly.
  std::snprintf(buffer, sizeof buffer, "%.17g", value);
  return buffer;
}

// The explicit dtype keeps whole numbers and an empty list as floats; the trailing comma is legal
// Python.
std::string pyArray(const std::vector<double>& values) {
  std::string text = "np.array([";
  for (double v : values)
    text += pyFloat(v) + ",";
  return text + "], dtype=float)";
}

std::string pyComplexArray(const std::vector<Complex>& values) {
  std::string text = "np.array([";
  for (const Complex& v : values)
    text += "complex(" + pyFloat(v.real()) + "," + pyFloat(v.imag()) + "),";
  return text + "], dtype=complex)";
}

// The reshape gives an empty list the shape (0, 6) instead of (0,), so it still counts as an array
// of sections.
std::string pyRows(const std::vector<std::vector<double>>& rows) {
  std::string text = "np.array([";
  for (const auto& row : rows)
    text += pyArray(row) + ",";
  return text + "]).reshape(-1, 6)";
}

// Inverse of C(x) in the script: {1, 2, 3, 4} becomes 1+2i and 3+4i. An unpaired last value is
// dropped.
std::vector<Complex> complexPairs(const std::vector<double>& interleaved) {
  std::vector<Complex> values;
  for (size_t i = 0; i + 1 < interleaved.size(); i += 2)
    values.emplace_back(interleaved[i], interleaved[i + 1]);
  return values;
}

std::string DesignRequest::name() const {
  char buffer[128];
  std::snprintf(buffer, sizeof buffer, "%s %s N=%u fs=%g f=(%g, %g) p=%g", kindNames[kind],
                bandNames[band], order, fs, f1, f2, parameter);
  return buffer;
}

std::string DesignRequest::scipy(const char* output) const {
  std::ostringstream call;
  // A uint8_t would be streamed as a character, so the order is widened first.
  call << "signal." << kindNames[kind] << '(' << unsigned{order} << ", ";
  // butter takes no ripple argument, while both Chebyshev functions expect it between the order
  // and the corners.
  if (kind != 0)
    call << pyFloat(parameter) << ", ";
  // Band-pass and band-stop take both corners as a list; low-pass and high-pass use f1 alone.
  if (band >= 2)
    call << '[' << pyFloat(f1) << ", " << pyFloat(f2) << ']';
  else
    call << pyFloat(f1);
  call << ", btype='" << bandNames[band] << "', output='" << output << "', fs=" << pyFloat(fs)
       << ')';
  return call.str();
}

std::vector<DesignRequest> allDesigns() {
  struct Corners {
    double f1, f2;
  };
  const Corners corners[] = {{100, 300}, {10, 450}, {240, 260}};
  const double parameters[] = {0, 1, 40};
  std::vector<DesignRequest> designs;
  // 3 kinds, 4 bands, 11 orders and 3 corner pairs give 396 designs, all at 1000 Hz.
  for (uint32_t kind = 0; kind < 3; ++kind)
    for (uint32_t band = 0; band < 4; ++band)
      for (uint8_t order = 0; order <= 10; ++order)
        for (const Corners& c : corners)
          designs.push_back({kind, band, order, 1000, c.f1, c.f2, parameters[kind]});
  return designs;
}

int32_t designStatus(const DesignRequest& r, zorvan_m_filter_state** state) {
  switch (r.kind) {
    case 0:
      return zorvan_m_filter_iir_butterworth(r.band, r.order, state, r.fs, r.f1, r.f2);
    case 1:
      return zorvan_m_filter_iir_chebyshev1(r.band, r.order, state, r.fs, r.f1, r.f2,
                                            r.parameter);
    default:
      return zorvan_m_filter_iir_chebyshev2(r.band, r.order, state, r.fs, r.f1, r.f2,
                                            r.parameter);
  }
}

State design(const DesignRequest& request) {
  zorvan_m_filter_state* state = nullptr;
  if (designStatus(request, &state) != ZORVAN_M_STATUS_SUCCESS || state == nullptr)
    throw std::runtime_error("design failed: " + request.name());
  return State(state);
}

Zpk zpkOf(zorvan_m_filter_state* state) {
  double* zeros = nullptr;
  double* poles = nullptr;
  uint64_t zeroCount = 0, poleCount = 0;
  Zpk result;
  if (zorvan_m_filter_iir_get_zpk(state, &zeros, &zeroCount, &poles, &poleCount, &result.gain) !=
      ZORVAN_M_STATUS_SUCCESS)
    throw std::runtime_error("no zeros-poles-gain form");
  // The count is of complex numbers stored as two doubles each, hence the factor of two.
  result.zeros = complexPairs(std::vector<double>(zeros, zeros + 2 * zeroCount));
  result.poles = complexPairs(std::vector<double>(poles, poles + 2 * poleCount));
  return result;
}

Tf tfOf(zorvan_m_filter_state* state) {
  double* b = nullptr;
  double* a = nullptr;
  uint64_t count = 0;
  if (zorvan_m_filter_iir_get_tf(state, &b, &a, &count) != ZORVAN_M_STATUS_SUCCESS)
    throw std::runtime_error("no transfer function");
  return Tf{std::vector<double>(b, b + count), std::vector<double>(a, a + count)};
}

std::vector<std::vector<double>> sosOf(zorvan_m_filter_state* state) {
  double** rows = nullptr;
  uint64_t rowCount = 0;
  if (zorvan_m_filter_iir_get_sos(state, &rows, &rowCount) != ZORVAN_M_STATUS_SUCCESS)
    throw std::runtime_error("no sections");
  std::vector<std::vector<double>> result;
  for (uint64_t r = 0; r < rowCount; ++r)
    result.emplace_back(rows[r], rows[r] + 6);
  return result;
}

double multisetError(const std::vector<Complex>& a, const std::vector<Complex>& b) {
  if (a.size() != b.size())
    return std::numeric_limits<double>::infinity();
  std::vector<bool> used(b.size(), false);
  double worst = 0;
  for (const Complex& x : a) {
    // b.size() stands for "nothing chosen yet". With equal sizes an unused element is left for
    // every x, so best is a real index after the loop.
    size_t best = b.size();
    for (size_t j = 0; j < b.size(); ++j)
      if (!used[j] && (best == b.size() || std::abs(x - b[j]) < std::abs(x - b[best])))
        best = j;
    used[best] = true;
    // For a = {1, 2} and b = {2.1, 1}, 1 pairs with 1 and 2 with 2.1, giving 0.1 / 2.1, about
    // 0.048. The floor of 1 keeps values near zero from inflating the error.
    worst = std::max(worst, std::abs(x - b[best]) / std::max(1.0, std::abs(b[best])));
  }
  return worst;
}

}  // namespace Zorvan::Test
