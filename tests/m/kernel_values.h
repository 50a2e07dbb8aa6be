#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace Zorvan::Test {

// Inputs for element-wise kernels: signed zeros, subnormals, values around
// 1, large and tiny magnitudes, the limits of the precision, infinities and
// NaN, followed by count pseudo-random values of mixed sign and magnitude.
// For single precision every value is a float.
std::vector<double> kernelInputs(bool single, size_t count, uint32_t seed);

template <typename T>
std::vector<T> convertTo(const std::vector<double>& values) {
  return std::vector<T>(values.begin(), values.end());
}

// The same bytes, so that also NaN payloads and the signs of zeros agree.
template <typename T>
bool bitIdentical(const std::vector<T>& a, const std::vector<T>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(T)) == 0;
}

template <typename T>
std::vector<double> widened(const std::vector<T>& values) {
  return std::vector<double>(values.begin(), values.end());
}

}  // namespace Zorvan::Test
