#pragma once

#include <cstdint>

namespace Zorvan::M {

// dst[i] = src[i] * scale + offset in the destination's precision, the
// product and the sum rounded separately; from double to float the whole
// expression is computed in double and rounded once.
template <class Source, class Destination>
void convertGeneric(const Source* src, Destination* dst, uint64_t count, Destination scale,
                    Destination offset);
template <>
void convertGeneric<double, float>(const double* src, float* dst, uint64_t count, float scale,
                                   float offset);

// Bodies of the four conversions from unsigned 8- and 16-bit samples. The
// SSE4.2 and AVX bodies round like the generic one; the AVX2+FMA3 and
// AVX-512F+CD bodies compute src * scale + offset with a single rounding.
void convertU8F32Sse42(const uint8_t* src, float* dst, uint64_t count, float scale, float offset);
void convertU8F32Avx(const uint8_t* src, float* dst, uint64_t count, float scale, float offset);
void convertU8F32Avx2Fma3(const uint8_t* src, float* dst, uint64_t count, float scale, float offset);
void convertU8F32Avx512(const uint8_t* src, float* dst, uint64_t count, float scale, float offset);

void convertU16F32Sse42(const uint16_t* src, float* dst, uint64_t count, float scale, float offset);
void convertU16F32Avx(const uint16_t* src, float* dst, uint64_t count, float scale, float offset);
void convertU16F32Avx2Fma3(const uint16_t* src, float* dst, uint64_t count, float scale, float offset);
void convertU16F32Avx512(const uint16_t* src, float* dst, uint64_t count, float scale, float offset);

void convertU8F64Sse42(const uint8_t* src, double* dst, uint64_t count, double scale, double offset);
void convertU8F64Avx(const uint8_t* src, double* dst, uint64_t count, double scale, double offset);
void convertU8F64Avx2Fma3(const uint8_t* src, double* dst, uint64_t count, double scale, double offset);
void convertU8F64Avx512(const uint8_t* src, double* dst, uint64_t count, double scale, double offset);

void convertU16F64Sse42(const uint16_t* src, double* dst, uint64_t count, double scale, double offset);
void convertU16F64Avx(const uint16_t* src, double* dst, uint64_t count, double scale, double offset);
void convertU16F64Avx2Fma3(const uint16_t* src, double* dst, uint64_t count, double scale, double offset);
void convertU16F64Avx512(const uint16_t* src, double* dst, uint64_t count, double scale, double offset);

}  // namespace Zorvan::M
