#pragma once

// The KXC generator's frequency synthesis: a waveform length, a tuned
// converter clock and a clock divider for a requested frequency. The driver
// programs what these rules choose and the twin answers what they realise.

#include "devices/abstract_hardware_generator_verify.h"

#include <cstdint>

namespace Zorvan {

struct SynthesizedFrequencyKXC {
  double frequency = 0;  // realised, to 8 significant digits
  double power = 1;      // the power of ten it was rounded with
};

// For the signal frequency (mode 0) dataLength becomes the samples of one
// period; for the sample frequency (mode 1) it is kept. clock and divider,
// when given, receive the tuned clock and the divider less one. Another
// mode, or a frequency or sample rate that is not above 0, realises
// frequency 0 and writes no clock or divider.
SynthesizedFrequencyKXC synthesizeFrequencyKXC(AbstractHardwareGeneratorVerify& verify,
                                               uint32_t frequencyMode, uint32_t signalType,
                                               uint64_t& dataLength, double* clock,
                                               uint32_t* divider, double frequency);

// Samples of one pulse period; 1 when the frequency or the width is
// negligible, or the frequency is not above 0.
uint32_t pulseSampleCountKXC(double frequency, double width);

// The amplitude on the step of an amplitude range (1e-5, 1e-4 and 1e-3 V for
// ranges 0, 1 and 2; higher indexes take the last step).
double roundAmplitudeKXC(uint64_t rangeIndex, double amplitude);

}  // namespace Zorvan
