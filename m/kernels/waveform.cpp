// Periodic waveforms that continue from a caller-held phase. Every sample is
// a pure function of its index and the call's arguments, so sharing the
// indices out over the thread pool never changes a sample.
#include "c_interface.h"
#include "for_each_index.h"
#include "kernels/cosine.h"
#include "kernels/kernel_table.h"
#include "kernels/sample_store.h"
#include "two_pi.h"

#include <zorvan/m.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>
#include <type_traits>

namespace Zorvan::M {
namespace {

using std::numbers::pi;

// The phase of the sample after the last one, whatever the count (also 0).
void advancePhase(double* phase, uint64_t count, double samplesPerCycle, double p) {
  *phase = std::fmod(static_cast<double>(count) / samplesPerCycle + p, 1.0);
}

// The largest |x| for which the near runs hold; beyond it (astronomical
// sample indices) the library's cosine stays.
constexpr double kNearTurns = 0x1p48;

// Runs of consecutive samples, each through one body of the kernel table,
// so that every body's loop over one run vectorises.
constexpr uint64_t kRunSamples = 4096;

// The slot of one run body of the sample type: cosine, square or triangle.
template <template <class> class Body, typename T>
const std::atomic<Body<T>>& runSlot(const std::atomic<Body<int16_t>>& i16,
                                    const std::atomic<Body<uint8_t>>& u8,
                                    const std::atomic<Body<uint16_t>>& u16,
                                    const std::atomic<Body<float>>& f32,
                                    const std::atomic<Body<double>>& f64) {
  if constexpr (std::is_same_v<T, int16_t>)
    return i16;
  else if constexpr (std::is_same_v<T, uint8_t>)
    return u8;
  else if constexpr (std::is_same_v<T, uint16_t>)
    return u16;
  else if constexpr (std::is_same_v<T, float>)
    return f32;
  else
    return f64;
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
    // Runs of consecutive samples, each through the body the kernel table
    // holds. x is monotonic in i: a run whose ends are near takes the
    // series throughout.
    const double c = 1.0 / shape.samplesPerCycle;
    const auto& k = g_kernelTable;
    const auto& slot = runSlot<CosineRunBody, T>(k.cosineRunI16, k.cosineRunU8, k.cosineRunU16,
                                                 k.cosineRunF32, k.cosineRunF64);
    forEachIndex((count + kRunSamples - 1) / kRunSamples, [=, &slot](uint64_t run) {
      const uint64_t first = run * kRunSamples;
      const uint64_t end = std::min(count, first + kRunSamples);
      const double xFirst = static_cast<double>(first) * c + p;
      const double xLast = static_cast<double>(end - 1) * c + p;
      if (std::fabs(xFirst) < kNearTurns && std::fabs(xLast) < kNearTurns) {
        slot.load(std::memory_order_relaxed)(out, first, end,
                                             CosineRun<T>{c, p, amplitude, offset, min, max});
      } else {
        for (uint64_t i = first; i < end; ++i)
          out[i] = storeClamped<T>(
              amplitude * std::cos(twoPi * (static_cast<double>(i) * c + p)) + offset, min, max);
      }
    });
  } else {
    // The first 1 - s of a cycle falls as half a cosine, the rest rises.
    const double c = 1.0 / shape.samplesPerCycle;
    const double d = 1.0 - s;
    const double k1 = std::fabs(d) < 1e-12 ? 0.0 : pi / d;
    const double k2 = std::fabs(s) < 1e-12 ? 0.0 : pi / s;
    const double b = pi - d * k2;
    forEachIndex(count, [=](uint64_t i) {
      const double f = cycleFraction(static_cast<double>(i) * c + p);
      const double theta = f < d ? k1 * f : k2 * f + b;
      out[i] = storeClamped<T>(std::cos(theta) * amplitude + offset, min, max);
    });
  }
  advancePhase(phase, count, shape.samplesPerCycle, p);
}

// Runs of kRunSamples consecutive samples shared out over the pool, each
// through the body the slot holds.
template <typename T, typename Run, typename Body>
void forEachRun(T* out, uint64_t count, const std::atomic<Body>& slot, const Run& run) {
  forEachIndex((count + kRunSamples - 1) / kRunSamples, [=, &slot](uint64_t index) {
    const uint64_t first = index * kRunSamples;
    slot.load(std::memory_order_relaxed)(out, first, std::min(count, first + kRunSamples), run);
  });
}

template <typename T>
void triangle(T* out, uint64_t count, double* phase, const Shape& shape, T min, T max) {
  const double p = *phase;
  const double amplitude = shape.amplitude;
  const double s = shape.symmetry;
  // The first s of a cycle rises from trough to peak, the rest falls; phase 0
  // is the mid-level on the rising edge.
  TriangleRun<T> run;
  run.c = 1.0 / shape.samplesPerCycle;
  run.p = s * 0.5 + p;
  run.s = s;
  run.up = s > 0 ? (amplitude + amplitude) / s : 0.0;
  run.down = 1 > s ? (amplitude + amplitude) / (1.0 - s) : 0.0;
  run.trough = shape.offset - amplitude;
  run.top = run.down * s + (amplitude + shape.offset);
  run.min = min;
  run.max = max;
  const auto& k = g_kernelTable;
  forEachRun(out, count,
             runSlot<TriangleRunBody, T>(k.triangleRunI16, k.triangleRunU8, k.triangleRunU16,
                                         k.triangleRunF32, k.triangleRunF64),
             run);
  advancePhase(phase, count, shape.samplesPerCycle, p);
}

template <typename T>
void square(T* out, uint64_t count, double samplesPerCycle, T low, T high, double* phase,
            double duty) {
  const double p = *phase;
  const SquareRun<T> run{1.0 / samplesPerCycle, p, duty, low, high};
  const auto& k = g_kernelTable;
  forEachRun(out, count,
             runSlot<SquareRunBody, T>(k.squareRunI16, k.squareRunU8, k.squareRunU16,
                                       k.squareRunF32, k.squareRunF64),
             run);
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
