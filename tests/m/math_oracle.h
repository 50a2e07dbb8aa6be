#pragma once

#include <string>
#include <vector>

namespace Zorvan::Test {

// Expected results of element-wise kernels from outside the library: the C
// mathematics library's functions called through Python's ctypes (the float
// function for single precision, the double one for double) and numpy's
// IEEE arithmetic. Requests are queued and answered by one Python process.
class MathOracle {
public:
  enum class Precision { Single, Double };

  // op is one of:
  //   "add", "sub", "mul", "div"  a[i] op b[i] in the precision (numpy);
  //   "libm:<name>"               <name>(a[i]) or <name>(a[i], b[i]);
  //   "scaled:<name>"             <name>(a[i]) * parameters[0], both in the precision;
  //   "logn"                      log(a[i]) * (parameters[1] / log(parameters[0]));
  //   "pow"                       pow(a[i], parameters[0]) in double, then rounded.
  // Returns the request's number for result().
  size_t add(const std::string& op, Precision precision, const std::vector<double>& a,
             const std::vector<double>& b = {}, const std::vector<double>& parameters = {});

  void run();
  const std::vector<double>& result(size_t request) const { return m_results.at(request); }

private:
  std::string m_requests;
  std::vector<std::vector<double>> m_results;
  size_t m_count = 0;
};

// The precisions of the kernels, single first.
inline constexpr MathOracle::Precision everyPrecision[] = {MathOracle::Precision::Single,
                                                           MathOracle::Precision::Double};

// The numbers of each line of a Python program's output (decimal or hex
// floats, "nan", "inf"), one row per line.
std::vector<std::vector<double>> numberRows(const std::string& output);

// Exact equality, where any NaN equals any NaN.
bool sameValue(double expected, double actual);

}  // namespace Zorvan::Test
