/*
 * Declares the generic and AVX absolute-value bodies; both variants for an element type share one
 * signature.
 */
#pragma once

#include <cstdint>

namespace Zorvan::M {

void absF32Generic(const float* src, float* dst, uint64_t count);
void absF64Generic(const double* src, double* dst, uint64_t count);
void absF32Avx(const float* src, float* dst, uint64_t count);
void absF64Avx(const double* src, double* dst, uint64_t count);

}  // namespace Zorvan::M
