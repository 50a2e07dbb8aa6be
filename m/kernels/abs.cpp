/*
 * Computes absolute values element by element by masking the sign bit out of the integer image, so
 * no comparison is involved and -0.0 becomes +0.0. The exported functions pass the matching kernel
 * table slot to callSlot and return the int it gives back.
 */
#include "kernels/abs.h"
#include "kernels/kernel_table.h"

#include <zorvan/m.h>

#include <bit>

namespace Zorvan::M {

// Clearing the sign bit keeps a NaN's payload, which fabs need not do.
void absF32Generic(const float* src, float* dst, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i)
    dst[i] = std::bit_cast<float>(std::bit_cast<uint32_t>(src[i]) & 0x7FFFFFFFu);
}

void absF64Generic(const double* src, double* dst, uint64_t count) {
  for (uint64_t i = 0; i < count; ++i)
    dst[i] = std::bit_cast<double>(std::bit_cast<uint64_t>(src[i]) & 0x7FFFFFFFFFFFFFFFu);
}

}  // namespace Zorvan::M

using namespace Zorvan::M;

int zorvan_m_abs_f32(const float* src, float* dst, uint64_t count) {
  return callSlot(g_kernelTable.absF32, src, dst, count);
}

int zorvan_m_abs_f64(const double* src, double* dst, uint64_t count) {
  return callSlot(g_kernelTable.absF64, src, dst, count);
}
