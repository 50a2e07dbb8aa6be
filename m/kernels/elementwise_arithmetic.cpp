// Element-wise arithmetic with a second array or a constant, and bit masks.
// The loops are plain so that the compiler vectorises them; the build never
// contracts or reassociates, so vector code gives the scalar formula's bits.
#include <zorvan/m.h>

#include <cmath>

namespace Zorvan::M {
namespace {

// Runs op on pairs of equal index. Element i of both inputs is read before dst[i] is written and
// is not needed again, so dst may be a or b itself. A dst shifted into an input breaks this: with
// dst at a + 1, writing dst[0] changes a[1] before it is read.
template <typename T, typename Op>
void combine(const T* a, const T* b, T* dst, uint64_t count, Op op) {
  // The index has the type of count, so it cannot wrap before reaching it; a count of 0 touches no
  // memory.
  for (uint64_t i = 0; i < count; ++i)
    dst[i] = op(a[i], b[i]);
}

// One-array counterpart of combine. The constant is not a parameter here: op carries it as a
// captured copy, so writes to dst cannot change it midway.
template <typename T, typename Op>
void withConstant(const T* src, T* dst, uint64_t count, Op op) {
  for (uint64_t i = 0; i < count; ++i)
    dst[i] = op(src[i]);
}

}  // namespace
}  // namespace Zorvan::M

using Zorvan::M::combine;
using Zorvan::M::withConstant;

// Each macro defines the f32 and the f64 export of one formula; `a`, `b`,
// `x` and `c` name the operands as the formula uses them.
#define ZORVAN_M_TWO_ARRAYS(name, first, second, expr)                                             \
  int zorvan_m_##name##_f32(const float* first, const float* second, float* dst, uint64_t count) { \
    combine(first, second, dst, count, [](float a, float b) { return expr; });                     \
    return 0;                                                                                      \
  }                                                                                                \
  int zorvan_m_##name##_f64(const double* first, const double* second, double* dst,                \
                            uint64_t count) {                                                      \
    combine(first, second, dst, count, [](double a, double b) { return expr; });                   \
    return 0;                                                                                      \
  }

// The constant has the element type, so the f32 forms compute in float throughout. Operand order
// is part of expr: for x = 3 and c = 10, subc gives -7 and csub gives 7.
#define ZORVAN_M_WITH_CONSTANT(name, expr)                                              \
  int zorvan_m_##name##_f32(const float* src, float* dst, uint64_t count, float c) {    \
    withConstant(src, dst, count, [c](float x) { return expr; });                       \
    return 0;                                                                           \
  }                                                                                     \
  int zorvan_m_##name##_f64(const double* src, double* dst, uint64_t count, double c) { \
    withConstant(src, dst, count, [c](double x) { return expr; });                      \
    return 0;                                                                           \
  }

// The second and third arguments only name the parameters; the formula sees the arrays as a and b.
// Hence atan2 takes y from the first array and x from the second.
ZORVAN_M_TWO_ARRAYS(add, a, b, a + b)
ZORVAN_M_TWO_ARRAYS(sub, a, b, a - b)
ZORVAN_M_TWO_ARRAYS(mul, a, b, a * b)
ZORVAN_M_TWO_ARRAYS(div, a, b, a / b)
ZORVAN_M_TWO_ARRAYS(atan2, y, x, std::atan2(a, b))
ZORVAN_M_TWO_ARRAYS(hypot, a, b, std::hypot(a, b))

ZORVAN_M_WITH_CONSTANT(addc, x + c)
ZORVAN_M_WITH_CONSTANT(subc, x - c)
ZORVAN_M_WITH_CONSTANT(mulc, x * c)
ZORVAN_M_WITH_CONSTANT(divc, x / c)
ZORVAN_M_WITH_CONSTANT(csub, c - x)
ZORVAN_M_WITH_CONSTANT(cdiv, c / x)
ZORVAN_M_WITH_CONSTANT(modc, std::fmod(x, c))

#define ZORVAN_M_AND_CONSTANT(bits)                                                          \
  void zorvan_m_andc_u##bits(const uint##bits##_t* src, uint##bits##_t* dst, uint64_t count, \
                             uint##bits##_t mask) {                                          \
    withConstant(                                                                            \
        src, dst, count, [mask](uint##bits##_t x) -> uint##bits##_t { return x & mask; });   \
  }

ZORVAN_M_AND_CONSTANT(8)
ZORVAN_M_AND_CONSTANT(16)
ZORVAN_M_AND_CONSTANT(32)
ZORVAN_M_AND_CONSTANT(64)

int zorvan_m_bit_mask_set_u16(const uint16_t* src, uint16_t* dst, uint64_t count, uint16_t mask,
                              uint16_t value) {
  // ~ promotes mask to int and sets the upper bits too; the cast cuts the result back to 16 bits,
  // so 0x00F0 gives 0xFF0F.
  const uint16_t keep = static_cast<uint16_t>(~mask);
  // Clearing must come before the OR, or old bits would survive: x = 0x1234, mask = 0x00F0 and
  // value = 0x0050 give 0x1204, then 0x1254. value is ORed in whole, so only bits inside mask keep
  // the rest of x unchanged.
  withConstant(src, dst, count,
               [keep, value](uint16_t x) -> uint16_t { return (x & keep) | value; });
  return 0;
}
