/*
 * Computes expected kernel results outside the library under test, by sending queued requests to a
 * Python script. Each request is appended as text, run() sends them together and parses one output
 * line per request, and the request's number then picks its row. Numbers travel as hexadecimal
 * floats in both directions, so no digits are lost on the way. Requests have to be added before
 * run(), and results read after it.
 */
#include "math_oracle.h"

#include "support/python.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace Zorvan::Test {
namespace {

// A request takes four lines: operation, precision and parameters, then a, then b, then an empty
// one. An empty b line selects the one-argument form of a libm function.
const char* const script = R"PY(
import ctypes, sys
import numpy as np

libm = ctypes.CDLL("libm.so.6")

def libm_function(name, single, arity):
    f = getattr(libm, name + ("f" if single else ""))
    t = ctypes.c_float if single else ctypes.c_double
    f.restype = t
    f.argtypes = [t] * arity
    return f

def values(line):
    return [float.fromhex(v) for v in line.split()]

def answer(op, single, a, b, p):
    T = np.float32 if single else np.float64
    if op in ("add", "sub", "mul", "div"):
        x, y = np.array(a, T), np.array(b, T)
        r = {"add": np.add, "sub": np.subtract, "mul": np.multiply, "div": np.divide}[op](x, y)
        return [float(v) for v in r]
    if op.startswith("libm:"):
        f = libm_function(op[5:], single, 2 if b else 1)
        return [f(x, y) for x, y in zip(a, b)] if b else [f(x) for x in a]
    if op.startswith("scaled:"):
        f = libm_function(op[7:], single, 1)
        return [float(T(f(x)) * T(p[0])) for x in a]
    if op == "logn":
        log = libm_function("log", single, 1)
        k = T(p[1]) / T(log(p[0]))
        return [float(T(log(x)) * k) for x in a]
    if op == "pow":
        pw = libm_function("pow", False, 2)
        return [float(T(pw(x, p[0]))) for x in a]
    raise ValueError(op)

np.seterr(all="ignore")
lines = sys.stdin.read().split("\n")
for i in range(0, len(lines) - 3, 4):
    head = lines[i].split()
    result = answer(head[0], head[1] == "f32", values(lines[i + 1]), values(lines[i + 2]),
                    values(" ".join(head[2:])))
    print(" ".join(float.hex(float(v)) for v in result))
)PY";

std::string hexList(const std::vector<double>& values) {
  std::string text;
  char buffer[64];
  for (double v : values) {
    // Python's float.fromhex reads "nan" and "inf" but not C's "-nan".
    if (std::isnan(v))
      std::snprintf(buffer, sizeof buffer, "nan ");
    else
      std::snprintf(buffer, sizeof buffer, "%a ", v);
    text += buffer;
  }
  return text;
}

}  // namespace

size_t MathOracle::add(const std::string& op, Precision precision, const std::vector<double>& a,
                       const std::vector<double>& b, const std::vector<double>& parameters) {
  // For "pow" in single precision with a = {2}, no b and the parameter 3, this appends the lines
  // "pow f32 0x1.8p+1" and "0x1p+1", then two empty ones.
  m_requests += op + (precision == Precision::Single ? " f32 " : " f64 ") + hexList(parameters) +
                "\n" + hexList(a) + "\n" + hexList(b) + "\n\n";
  // The queued text is kept after run(), so a later run() answers the earlier requests again and
  // their numbers stay valid.
  return m_count++;
}

void MathOracle::run() {
  m_results = numberRows(runPython(script, m_requests));
  if (m_results.size() != m_count)
    throw std::runtime_error("the oracle answered " + std::to_string(m_results.size()) + " of " +
                             std::to_string(m_count) + " requests");
}

std::vector<std::vector<double>> numberRows(const std::string& output) {
  std::vector<std::vector<double>> rows;
  std::istringstream lines(output);
  std::string line;
  // An empty line becomes an empty row, so a request without inputs still counts as answered.
  while (std::getline(lines, line)) {
    std::vector<double> values;
    std::istringstream words(line);
    std::string word;
    // strtod takes hexadecimal floats, nan and inf, which extracting a double from the stream
    // would not do reliably.
    while (words >> word)
      values.push_back(std::strtod(word.c_str(), nullptr));
    rows.push_back(std::move(values));
  }
  return rows;
}

bool sameValue(double expected, double actual) {
  if (std::isnan(expected) || std::isnan(actual))
    return std::isnan(expected) && std::isnan(actual);
  // 0.0 == -0.0 holds, so the signs have to be compared as well.
  return expected == actual && std::signbit(expected) == std::signbit(actual);
}

}  // namespace Zorvan::Test
