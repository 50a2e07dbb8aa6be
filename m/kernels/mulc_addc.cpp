/*
 * Multiplies by a constant and adds another, testing the option flags on every call instead of
 * going through a kernel slot, so a changed flag counts from the next call.
 */
#include "kernels/mulc_addc.h"
#include "option_flags.h"

#include <zorvan/m.h>

namespace Zorvan::M {

// The SSE4.2 body also calls this for its last count % 4 elements, so a change in rounding here
// would show up in that remainder.
void mulcAddcF32Generic(const float* src, float* dst, uint64_t count, float mul, float add) {
  for (uint64_t i = 0; i < count; ++i)
    dst[i] = src[i] * mul + add;
}

void mulcAddcF64Generic(const double* src, double* dst, uint64_t count, double mul, double add) {
  for (uint64_t i = 0; i < count; ++i)
    dst[i] = src[i] * mul + add;
}

}  // namespace Zorvan::M

using namespace Zorvan::M;

int zorvan_m_mulc_addc_f32(const float* src, float* dst, uint64_t count, float mul, float add) {
  if (useAVX2FMA3())
    mulcAddcF32Avx2Fma3(src, dst, count, mul, add);
  else if (useSSE42())
    mulcAddcF32Sse42(src, dst, count, mul, add);
  else
    mulcAddcF32Generic(src, dst, count, mul, add);
  return 0;
}

int zorvan_m_mulc_addc_f64(const double* src, double* dst, uint64_t count, double mul, double add) {
  if (useAVX2FMA3())
    mulcAddcF64Avx2Fma3(src, dst, count, mul, add);
  else if (useSSE42())
    mulcAddcF64Sse42(src, dst, count, mul, add);
  else
    mulcAddcF64Generic(src, dst, count, mul, add);
  return 0;
}
