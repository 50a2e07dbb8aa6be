// Periodic waveforms that continue from a caller-held phase. Every sample is
// a pure function of its index and the call's arguments, so sharing the
// indices out over the thread pool never changes a sample.
#include "c_interface.h"
#include "for_each_index.h"
#include "kernels/sample_store.h"
#include "two_pi.h"

#include <zorvan/m.h>

#include <cmath>
#include <numbers>

namespace Zorvan::M {
namespace {

using std::numbers::pi;

// Keeps the sign of x: for x < 0 the result lies in (-1, 0].
double fraction(double x) {
  return x - std::trunc(x);
}

// The phase of the sample after the last one, whatever the count (also 0).
void advancePhase(double* phase, uint64_t count, double samplesPerCycle, double p) {
  *phase = std::fmod(static_cast<double>(count) / samplesPerCycle + p, 1.0);
}

struct Shape {
  double samplesPerCycle;
  double amplitude;
  double offset;
  double symmetry;
};

template <typename T>
void cosine(T* out, uint64_t count, double* phase, const Shape& shape, T min, T max) {
  const double p = *phase;
  const double amplitude = shape.amplitude;
  const double offset = shape.offset;
  const double s = shape.symmetry;
  if (std::fabs(s - 0.5) < 1e-6) {
    const double w = twoPi / shape.samplesPerCycle;
    const double phi0 = (p + p) * pi;
    forEachIndex(count, [=](uint64_t i) {
      out[i] = storeClamped<T>(amplitude * std::cos(static_cast<double>(i) * w + phi0) + offset,
                               min, max);
    });
  } else {
    // The first 1 - s of a cycle falls as half a cosine, the rest rises.
    const double c = 1.0 / shape.samplesPerCycle;
    const double d = 1.0 - s;
    const double k1 = std::fabs(d) < 1e-12 ? 0.0 : pi / d;
    const double k2 = std::fabs(s) < 1e-12 ? 0.0 : pi / s;
    const double b = pi - d * k2;
    forEachIndex(count, [=](uint64_t i) {
      const double f = fraction(static_cast<double>(i) * c + p);
      const double theta = f < d ? k1 * f : k2 * f + b;
      out[i] = storeClamped<T>(std::cos(theta) * amplitude + offset, min, max);
    });
  }
  advancePhase(phase, count, shape.samplesPerCycle, p);
}

template <typename T>
void triangle(T* out, uint64_t count, double* phase, const Shape& shape, T min, T max) {
  const double p = *phase;
  const double amplitude = shape.amplitude;
  const double s = shape.symmetry;
  // The first s of a cycle rises from trough to peak, the rest falls; phase 0
  // is the mid-level on the rising edge.
  const double c = 1.0 / shape.samplesPerCycle;
  const double up = s > 0 ? (amplitude + amplitude) / s : 0.0;
  const double down = 1 > s ? (amplitude + amplitude) / (1.0 - s) : 0.0;
  const double trough = shape.offset - amplitude;
  const double top = down * s + (amplitude + shape.offset);
  const double p0 = s * 0.5 + p;
  forEachIndex(count, [=](uint64_t i) {
    const double f = fraction(static_cast<double>(i) * c + p0);
    out[i] = storeClamped<T>(f < s ? up * f + trough : top - down * f, min, max);
  });
  advancePhase(phase, count, shape.samplesPerCycle, p);
}

template <typename T>
void square(T* out, uint64_t count, double samplesPerCycle, T low, T high, double* phase,
            double duty) {
  const double p = *phase;
  const double c = 1.0 / samplesPerCycle;
  forEachIndex(count, [=](uint64_t i) {
    out[i] = fraction(static_cast<double>(i) * c + p) < duty ? high : low;
  });
  advancePhase(phase, count, samplesPerCycle, p);
}

}  // namespace
}  // namespace Zorvan::M

using Zorvan::M::guardedStatus;

// The loop throws nothing that it does not handle itself; the guard only
// keeps the promise that no exception leaves an export.
#define ZORVAN_M_WAVEFORMS(suffix, T)                                                              \
  int zorvan_m_waveform_cosine_##suffix(T* out, uint64_t count, double* phase,                     \
                                        double samples_per_cycle, double amplitude, double offset, \
                                        double symmetry, T min, T max) {                           \
    return guardedStatus([&] {                                                                     \
      Zorvan::M::cosine<T>(out, count, phase, {samples_per_cycle, amplitude, offset, symmetry},    \
                           min, max);                                                              \
      return 0;                                                                                    \
    });                                                                                            \
  }                                                                                                \
  int zorvan_m_waveform_triangle_##suffix(T* out, uint64_t count, double* phase,                   \
                                          double samples_per_cycle, double amplitude,              \
                                          double offset, double symmetry, T min, T max) {          \
    return guardedStatus([&] {                                                                     \
      Zorvan::M::triangle<T>(out, count, phase, {samples_per_cycle, amplitude, offset, symmetry},  \
                             min, max);                                                            \
      return 0;                                                                                    \
    });                                                                                            \
  }                                                                                                \
  int zorvan_m_waveform_square_##suffix(T* out, uint64_t count, double samples_per_cycle, T low,   \
                                        T high, double* phase, double duty) {                      \
    return guardedStatus([&] {                                                                     \
      Zorvan::M::square<T>(out, count, samples_per_cycle, low, high, phase, duty);                 \
      return 0;                                                                                    \
    });                                                                                            \
  }

ZORVAN_M_WAVEFORMS(i16, int16_t)
ZORVAN_M_WAVEFORMS(u8, uint8_t)
ZORVAN_M_WAVEFORMS(u16, uint16_t)
ZORVAN_M_WAVEFORMS(f32, float)
ZORVAN_M_WAVEFORMS(f64, double)
