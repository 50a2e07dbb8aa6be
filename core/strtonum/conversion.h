#pragma once

#include <cstdint>

namespace Zorvan::Core::StrToNum {

// What a value that does not fit the result type (or NaN) converts to.
constexpr uint64_t outOfRange = 0x8000000000000000u;
// The least double above every uint64_t.
constexpr double twoTo64 = 18446744073709551616.0;

// Truncates toward zero.
int64_t toInt64(double value);
// Truncates toward zero; negative values above -2^63 wrap modulo 2^64.
uint64_t toUInt64(double value);

}  // namespace Zorvan::Core::StrToNum
