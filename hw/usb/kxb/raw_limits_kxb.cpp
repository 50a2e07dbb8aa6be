#include "usb/kxb/raw_limits_kxb.h"

#include <algorithm>

namespace Zorvan {

RawLimitsKXB rawValueLimitsKXB(uint16_t gain, unsigned shift) {
  shift = std::min(shift, 16u);
  // Signed throughout: a gain above the zero level must clamp at 0, not wrap.
  const int64_t zero = int64_t{32768} >> shift;
  const int64_t top = int64_t{65535} >> shift;
  int64_t half = int64_t{gain} >> shift;
  if (shift > 0 && ((gain >> (shift - 1)) & 1) != 0)
    ++half;
  RawLimitsKXB limits;
  limits.zero = zero;
  limits.minimum = std::clamp<int64_t>(zero - half, 0, top);
  limits.maximum = std::min(zero + half, top);
  limits.rangeMaxReachable = zero - limits.minimum <= limits.maximum - zero;
  return limits;
}

}  // namespace Zorvan
