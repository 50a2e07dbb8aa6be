/*
 * Converts arrays of integer or floating samples to float or double, applying a scale and an
 * offset to each. The scalar template holds the arithmetic, with a separate specialization for
 * double to float. Each exported function fixes one pair of source and destination types, passes
 * the matching kernel table slot to callSlot with its arguments unchanged, and returns the int
 * that comes back. The templates never consult the table, so vector bodies can call them directly
 * for leftover elements.
 */
#include "kernels/convert.h"
#include "kernels/kernel_table.h"

#include <zorvan/m.h>

namespace Zorvan::M {

// The sample is converted to the destination type before the multiplication, so a wide integer may
// already be rounded at that point: an int32_t of 16777217 becomes 16777216.0f, and an int64_t
// beyond 2^53 can lose low bits even as a double. Samples of 8 and 16 bits convert exactly to
// either type.
template <class Source, class Destination>
void convertGeneric(const Source* src, Destination* dst, uint64_t count, Destination scale,
                    Destination offset) {
  // A count of zero skips the loop, so neither pointer is dereferenced.
  for (uint64_t i = 0; i < count; ++i)
    dst[i] = static_cast<Destination>(src[i]) * scale + offset;
}

// Narrowing to float: computing in float would round the sample first and
// the result twice.
template <>
void convertGeneric<double, float>(const double* src, float* dst, uint64_t count, float scale,
                                   float offset) {
  // Every finite float is exactly representable as a double, so widening adds no error. With a
  // sample of 16777217.0, scale 1 and offset -16777216, the double expression gives 1.0; rounding
  // the sample to float first would give 0.
  const double wideScale = scale;
  const double wideOffset = offset;
  for (uint64_t i = 0; i < count; ++i)
    dst[i] = static_cast<float>(src[i] * wideScale + wideOffset);
}

// The template body is visible only in this file, so a pair used from another file must be
// instantiated here or linking fails. Double to float is not in the list because the full
// specialization above is already an ordinary function definition.
template void convertGeneric(const int8_t*, float*, uint64_t, float, float);
template void convertGeneric(const int16_t*, float*, uint64_t, float, float);
template void convertGeneric(const int32_t*, float*, uint64_t, float, float);
template void convertGeneric(const int64_t*, float*, uint64_t, float, float);
// The AVX bodies finish their uint8_t and uint16_t arrays through these instantiations and the
// matching ones for double.
template void convertGeneric(const uint8_t*, float*, uint64_t, float, float);
template void convertGeneric(const uint16_t*, float*, uint64_t, float, float);
template void convertGeneric(const uint32_t*, float*, uint64_t, float, float);
template void convertGeneric(const uint64_t*, float*, uint64_t, float, float);
template void convertGeneric(const int8_t*, double*, uint64_t, double, double);
template void convertGeneric(const int16_t*, double*, uint64_t, double, double);
template void convertGeneric(const int32_t*, double*, uint64_t, double, double);
template void convertGeneric(const int64_t*, double*, uint64_t, double, double);
template void convertGeneric(const uint8_t*, double*, uint64_t, double, double);
template void convertGeneric(const uint16_t*, double*, uint64_t, double, double);
template void convertGeneric(const uint32_t*, double*, uint64_t, double, double);
template void convertGeneric(const uint64_t*, double*, uint64_t, double, double);
template void convertGeneric(const float*, double*, uint64_t, double, double);

}  // namespace Zorvan::M

using namespace Zorvan::M;

// By the generic formula, scale 0.0078125 and offset 0 map -128 to -1.0 and 127 to 0.9921875.
int zorvan_m_convert_i8f32(const int8_t* src, float* dst, uint64_t count, float scale, float offset) {
  return callSlot(g_kernelTable.convertI8F32, src, dst, count, scale, offset);
}
int zorvan_m_convert_i16f32(const int16_t* src, float* dst, uint64_t count, float scale, float offset) {
  return callSlot(g_kernelTable.convertI16F32, src, dst, count, scale, offset);
}
int zorvan_m_convert_i32f32(const int32_t* src, float* dst, uint64_t count, float scale, float offset) {
  return callSlot(g_kernelTable.convertI32F32, src, dst, count, scale, offset);
}
int zorvan_m_convert_i64f32(const int64_t* src, float* dst, uint64_t count, float scale, float offset) {
  return callSlot(g_kernelTable.convertI64F32, src, dst, count, scale, offset);
}
int zorvan_m_convert_u8f32(const uint8_t* src, float* dst, uint64_t count, float scale, float offset) {
  return callSlot(g_kernelTable.convertU8F32, src, dst, count, scale, offset);
}
int zorvan_m_convert_u16f32(const uint16_t* src, float* dst, uint64_t count, float scale, float offset) {
  return callSlot(g_kernelTable.convertU16F32, src, dst, count, scale, offset);
}
int zorvan_m_convert_u32f32(const uint32_t* src, float* dst, uint64_t count, float scale, float offset) {
  return callSlot(g_kernelTable.convertU32F32, src, dst, count, scale, offset);
}
int zorvan_m_convert_u64f32(const uint64_t* src, float* dst, uint64_t count, float scale, float offset) {
  return callSlot(g_kernelTable.convertU64F32, src, dst, count, scale, offset);
}
int zorvan_m_convert_i8f64(const int8_t* src, double* dst, uint64_t count, double scale, double offset) {
  return callSlot(g_kernelTable.convertI8F64, src, dst, count, scale, offset);
}
int zorvan_m_convert_i16f64(const int16_t* src, double* dst, uint64_t count, double scale, double offset) {
  return callSlot(g_kernelTable.convertI16F64, src, dst, count, scale, offset);
}
int zorvan_m_convert_i32f64(const int32_t* src, double* dst, uint64_t count, double scale, double offset) {
  return callSlot(g_kernelTable.convertI32F64, src, dst, count, scale, offset);
}
int zorvan_m_convert_i64f64(const int64_t* src, double* dst, uint64_t count, double scale, double offset) {
  return callSlot(g_kernelTable.convertI64F64, src, dst, count, scale, offset);
}
int zorvan_m_convert_u8f64(const uint8_t* src, double* dst, uint64_t count, double scale, double offset) {
  return callSlot(g_kernelTable.convertU8F64, src, dst, count, scale, offset);
}
int zorvan_m_convert_u16f64(const uint16_t* src, double* dst, uint64_t count, double scale, double offset) {
  return callSlot(g_kernelTable.convertU16F64, src, dst, count, scale, offset);
}
int zorvan_m_convert_u32f64(const uint32_t* src, double* dst, uint64_t count, double scale, double offset) {
  return callSlot(g_kernelTable.convertU32F64, src, dst, count, scale, offset);
}
int zorvan_m_convert_u64f64(const uint64_t* src, double* dst, uint64_t count, double scale, double offset) {
  return callSlot(g_kernelTable.convertU64F64, src, dst, count, scale, offset);
}
int zorvan_m_convert_f32f64(const float* src, double* dst, uint64_t count, double scale, double offset) {
  return callSlot(g_kernelTable.convertF32F64, src, dst, count, scale, offset);
}
// Scale and offset arrive as float, the destination's type, even though the generic body widens
// both to double for the arithmetic.
int zorvan_m_convert_f64f32(const double* src, float* dst, uint64_t count, float scale, float offset) {
  return callSlot(g_kernelTable.convertF64F32, src, dst, count, scale, offset);
}
