#include "strtonum/conversion.h"

namespace Zorvan::Core::StrToNum {
namespace {

constexpr double twoTo63 = 9223372036854775808.0;

}  // namespace

// Every range is tested before the cast: casting NaN or a value outside the
// target type is undefined. The comparisons are false for NaN.
int64_t toInt64(double value) {
  if (value >= -twoTo63 && value < twoTo63)
    return int64_t(value);
  return int64_t(outOfRange);
}

uint64_t toUInt64(double value) {
  if (value >= 0 && value < twoTo64)
    return uint64_t(value);
  if (value < 0 && value > -twoTo63)
    return uint64_t(int64_t(value));
  return outOfRange;
}

}  // namespace Zorvan::Core::StrToNum
