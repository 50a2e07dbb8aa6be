/*
 * Writes one value into every element of a caller's buffer, for six element types; a count of 0
 * writes nothing.
 */
#include <zorvan/m.h>

#include <algorithm>
#include <cstring>

int zorvan_m_set_u8(uint8_t* dst, uint64_t count, uint8_t value) {
  // memset needs a valid pointer even for zero bytes, so an empty call may pass null.
  if (count != 0)
    std::memset(dst, value, count);
  return 0;
}
int zorvan_m_set_i16(int16_t* dst, uint64_t count, int16_t value) {
  std::fill_n(dst, count, value);
  return 0;
}
int zorvan_m_set_u16(uint16_t* dst, uint64_t count, uint16_t value) {
  std::fill_n(dst, count, value);
  return 0;
}
int zorvan_m_set_u32(uint32_t* dst, uint64_t count, uint32_t value) {
  std::fill_n(dst, count, value);
  return 0;
}
int zorvan_m_set_f32(float* dst, uint64_t count, float value) {
  std::fill_n(dst, count, value);
  return 0;
}
int zorvan_m_set_f64(double* dst, uint64_t count, double value) {
  std::fill_n(dst, count, value);
  return 0;
}
