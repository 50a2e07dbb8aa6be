// Untrusted expression text: no crash, the three conversions agree on
// success, and on failure nothing is written.
#include <zorvan/core.h>

#include <cmath>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The copy adds the terminator the C functions need. A zero byte inside the input ends the
  // expression early.
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Three distinct start values, so that a write on failure can be noticed.
  double real = 0.25;
  int64_t signedValue = 7;
  uint64_t unsignedValue = 9;
  const bool parsed = zorvan_core_str_to_f64(text.c_str(), &real);
  if (zorvan_core_str_to_i64(text.c_str(), &signedValue) != parsed ||
      zorvan_core_str_to_u64(text.c_str(), &unsignedValue) != parsed)
    std::abort();
  if (!parsed) {
    if (real != 0.25 || signedValue != 7 || unsignedValue != 9)
      std::abort();
    return 0;
  }
  const double truncated = std::trunc(real);
  // Tested before the cast, which is undefined outside the range. NaN fails both comparisons and
  // so expects INT64_MIN.
  const bool fitsSigned = truncated >= -0x1p63 && truncated < 0x1p63;
  if (signedValue != (fitsSigned ? int64_t(truncated) : INT64_MIN))
    std::abort();
  if (truncated >= 0 && truncated < 0x1p64 && unsignedValue != uint64_t(truncated))
    std::abort();
  // Negative values wrap through int64_t: -1 becomes 2^64 - 1.
  if (truncated < 0 && truncated > -0x1p63 && unsignedValue != uint64_t(int64_t(truncated)))
    std::abort();
  // Negating the whole range test brings NaN in here along with the infinities.
  if (!(truncated > -0x1p63 && truncated < 0x1p64) && unsignedValue != 0x8000000000000000u)
    std::abort();
  return 0;
}
