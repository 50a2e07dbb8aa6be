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

}  // namespace Zorvan::M
