// Position of the largest or smallest sample, continued from a running value
// so that a record can be searched piece by piece.
#include <zorvan/m.h>

namespace {

// Strict comparisons: a tie never moves the position, and a NaN neither
// becomes the running value nor is beaten when it is one.
template <bool largest, typename T>
int findExtreme(const T* data, uint64_t count, uint64_t* position, T* running) {
  if (*position >= count) {
    *position = count;
    return 0;
  }
  T best = *running;
  uint64_t at = count;
  for (uint64_t i = *position; i < count; ++i) {
    if (largest ? data[i] > best : data[i] < best) {
      best = data[i];
      at = i;
    }
  }
  *position = at;
  if (at != count)
    *running = best;
  return 0;
}

}  // namespace

#define ZORVAN_M_EXTREME_EXPORTS(T, type)                                                 \
  int zorvan_m_index_max_##type(const T* data, uint64_t count, uint64_t* position,       \
                                T* maximum) {                                             \
    return findExtreme<true>(data, count, position, maximum);                            \
  }                                                                                       \
  int zorvan_m_index_min_##type(const T* data, uint64_t count, uint64_t* position,       \
                                T* minimum) {                                             \
    return findExtreme<false>(data, count, position, minimum);                           \
  }
ZORVAN_M_EXTREME_EXPORTS(int16_t, i16)
ZORVAN_M_EXTREME_EXPORTS(uint8_t, u8)
ZORVAN_M_EXTREME_EXPORTS(uint16_t, u16)
ZORVAN_M_EXTREME_EXPORTS(float, f32)
ZORVAN_M_EXTREME_EXPORTS(double, f64)
#undef ZORVAN_M_EXTREME_EXPORTS
