#include <zorvan/m.h>

namespace Zorvan::M {
namespace {

// min is applied first, so with min above max every element becomes max;
// both comparisons are false for NaN, which passes through.
template <class T>
void clip(const T* src, T* dst, uint64_t count, T min, T max) {
  for (uint64_t i = 0; i < count; ++i) {
    const T y = src[i] < min ? min : src[i];
    dst[i] = y > max ? max : y;
  }
}

}  // namespace
}  // namespace Zorvan::M

using Zorvan::M::clip;

void zorvan_m_clip_u8(const uint8_t* src, uint8_t* dst, uint64_t count, uint8_t min, uint8_t max) {
  clip(src, dst, count, min, max);
}
void zorvan_m_clip_u16(const uint16_t* src, uint16_t* dst, uint64_t count, uint16_t min, uint16_t max) {
  clip(src, dst, count, min, max);
}
void zorvan_m_clip_f32(const float* src, float* dst, uint64_t count, float min, float max) {
  clip(src, dst, count, min, max);
}
void zorvan_m_clip_f64(const double* src, double* dst, uint64_t count, double min, double max) {
  clip(src, dst, count, min, max);
}
