// Sums and sums of squares into a caller-owned accumulator, so that a long
// record can be reduced block by block. The accumulator is read once, at the
// end; each body fixes its own order of additions.
#include "reduce_bodies.h"

#include <zorvan/m.h>

namespace Zorvan::M {

double sumPlain(const double* data, uint64_t count, double previous) {
  double sum = 0.0;
  for (uint64_t i = 0; i < count; ++i)
    sum += data[i];
  return sum + previous;
}

double squareSumPlain(const double* data, uint64_t count, double previous) {
  double sum = 0.0;
  for (uint64_t i = 0; i < count; ++i)
    sum += data[i] * data[i];
  return sum + previous;
}

}  // namespace Zorvan::M

using namespace Zorvan::M;

namespace {

// Integer sums wrap modulo 2^64, in the accumulator as well.
template <typename T>
uint64_t wrappingSum(const T* data, uint64_t count) {
  uint64_t sum = 0;
  for (uint64_t i = 0; i < count; ++i)
    sum += static_cast<uint64_t>(static_cast<int64_t>(data[i]));
  return sum;
}

using DoubleSum = double (*)(const double*, uint64_t, double);

// The body that the options choose, each with its own order of additions.
double doubleSum(DoubleSum plain, DoubleSum sse42, DoubleSum avx, const double* data,
                 uint64_t count, double previous) {
  const ReductionIsa isa = ReductionIsa::fromOptions();
  const DoubleSum body = isa.avx ? avx : isa.sse42 ? sse42 : plain;
  return body(data, count, previous);
}

}  // namespace

int zorvan_m_sum_i16(const int16_t* data, uint64_t count, int64_t* accumulator) {
  *accumulator = static_cast<int64_t>(static_cast<uint64_t>(*accumulator) + wrappingSum(data, count));
  return 0;
}

int zorvan_m_sum_u8(const uint8_t* data, uint64_t count, uint64_t* accumulator) {
  *accumulator += wrappingSum(data, count);
  return 0;
}

int zorvan_m_sum_u16(const uint16_t* data, uint64_t count, uint64_t* accumulator) {
  *accumulator += wrappingSum(data, count);
  return 0;
}

int zorvan_m_sum_u32(const uint32_t* data, uint64_t count, uint64_t* accumulator) {
  *accumulator += wrappingSum(data, count);
  return 0;
}

int zorvan_m_sum_f32(const float* data, uint64_t count, float* accumulator) {
  float sum = 0.0f;
  for (uint64_t i = 0; i < count; ++i)
    sum += data[i];
  *accumulator = sum + *accumulator;
  return 0;
}

int zorvan_m_sum_f64(const double* data, uint64_t count, double* accumulator) {
  *accumulator = doubleSum(sumPlain, sumSse42, sumAvx, data, count, *accumulator);
  return 0;
}

int zorvan_m_square_sum_f32(const float* data, uint64_t count, double* accumulator) {
  double sum = 0.0;
  for (uint64_t i = 0; i < count; ++i) {
    const double x = data[i];
    sum += x * x;
  }
  *accumulator = sum + *accumulator;
  return 0;
}

int zorvan_m_square_sum_f64(const double* data, uint64_t count, double* accumulator) {
  *accumulator = doubleSum(squareSumPlain, squareSumSse42, squareSumAvx, data, count, *accumulator);
  return 0;
}
