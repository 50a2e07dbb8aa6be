// Equalises the offset and gain of interleaved ADCs in a block of measured
// values. A pure computation on the caller's array: it needs no initialised
// library and sets no status.
#include <zorvan/hw.h>
#include <zorvan/m.h>

#include <cmath>
#include <limits>

namespace {

// Sums run in ascending index order in one running total, so the results do
// not depend on how the array is split into phases.
double phaseSum(const double* data, uint64_t count, uint64_t phase, uint64_t phases) {
  double sum = 0;
  for (uint64_t i = phase; i < count; i += phases)
    sum += data[i];
  return sum;
}

double phaseAbsoluteSum(const double* data, uint64_t count, uint64_t phase, uint64_t phases) {
  double sum = 0;
  for (uint64_t i = phase; i < count; i += phases)
    sum += std::fabs(data[i]);
  return sum;
}

// Phase p of N holds count / N samples, one more when p < count mod N.
uint64_t phaseSampleCount(uint64_t count, uint64_t phase, uint64_t phases) {
  return count / phases + (phase < count % phases ? 1 : 0);
}

void removePhaseOffsets(double* data, uint64_t count, uint64_t phases) {
  for (uint64_t phase = 0; phase < phases; ++phase) {
    const uint64_t samples = phaseSampleCount(count, phase, phases);
    if (samples == 0)
      continue;
    const double mean = phaseSum(data, count, phase, phases) / static_cast<double>(samples);
    for (uint64_t i = phase; i < count; i += phases)
      data[i] -= mean;
  }
}

// The first phase with a measurable amplitude is the reference; every later
// one is scaled to the same sum of absolute values.
void equalisePhaseGains(double* data, uint64_t count, uint64_t phases) {
  constexpr double kNegligible = 1e-12;
  double reference = std::numeric_limits<double>::quiet_NaN();
  for (uint64_t phase = 0; phase < phases; ++phase) {
    const double amplitude = phaseAbsoluteSum(data, count, phase, phases);
    if (std::fabs(amplitude) < kNegligible)
      continue;
    if (std::isnan(reference)) {
      reference = amplitude;
      continue;
    }
    const double gain = reference / amplitude;
    for (uint64_t i = phase; i < count; i += phases)
      data[i] *= gain;
  }
}

}  // namespace

void zorvan_hw_do_adc_spur_compensation(double* data, uint64_t count, uint16_t offset_phase_count,
                                        uint16_t gain_phase_count) {
  if (data == nullptr || count == 0)
    return;
  const double mean = phaseSum(data, count, 0, 1) / static_cast<double>(count);
  zorvan_m_subc_f64(data, data, count, mean);
  if (offset_phase_count != 0)
    removePhaseOffsets(data, count, offset_phase_count);
  if (gain_phase_count != 0)
    equalisePhaseGains(data, count, gain_phase_count);
  zorvan_m_addc_f64(data, data, count, mean);
}
