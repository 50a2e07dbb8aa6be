// Phase unwrap of a stream that arrives in blocks.
#include "two_pi.h"

#include <zorvan/m.h>

#include <cmath>
#include <numbers>

namespace Zorvan::M {
namespace {

using std::numbers::pi;

// The state carries the last output from one block to the next, so blocks
// unwrapped one after another give the output of one call over the stream.
template <typename T>
void unwrap(const T* src, T* dst, uint64_t count, T* state) {
  if (count == 0)
    return;
  uint64_t i = 0;
  if (std::isnan(*state)) {
    dst[0] = src[0];
    *state = src[0];
    i = 1;
  }
  T prev = *state;
  for (; i < count; ++i) {
    const T x = src[i];
    const T d = x - prev;
    // The step folded into [-pi, pi), with a step of exactly +pi kept as +pi
    // rather than turned into -pi.
    double m = std::fmod(static_cast<double>(d) + pi, twoPi);
    if (m < 0)
      m += twoPi;
    m -= pi;
    if (d > 0 && m == -pi)
      m = pi;
    prev = static_cast<T>((m - static_cast<double>(d)) + static_cast<double>(x));
    dst[i] = prev;
  }
  *state = prev;
}

}  // namespace
}  // namespace Zorvan::M

int zorvan_m_unwrap_f32(const float* src, float* dst, uint64_t count, float* state) {
  Zorvan::M::unwrap(src, dst, count, state);
  return 0;
}

int zorvan_m_unwrap_f64(const double* src, double* dst, uint64_t count, double* state) {
  Zorvan::M::unwrap(src, dst, count, state);
  return 0;
}
