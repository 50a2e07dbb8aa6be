#pragma once

// The KXA's clock rules, shared by the drivers and the twins so that a
// verified value is the value the driver realises.

#include "devices/generator_capabilities.h"

#include <array>
#include <cstdint>

namespace Zorvan {

// Dividers of the 5e7 Hz converter clock and the 1e8 Hz generator clock.
inline constexpr std::array<uint32_t, 16> kDividersKXA = {
    1, 2, 4, 5, 10, 20, 40, 80, 160, 640, 2560, 10240, 40960, 163840, 2621440, 41943040};

// Scope clock code for a sample rate; the rate becomes the realised one. A
// rate not above 0 is not snapped, and NaN becomes 0.
uint32_t snapSampleRateKXA(double& sampleRate, uint8_t resolution);

// Generator frequency codes; the frequency becomes the realised one.
uint64_t signalFrequencyCodeKXA(double& frequency, const GeneratorCapabilities& capabilities);
uint64_t sampleFrequencyCodeKXA(double& frequency, uint32_t dataLength,
                                const GeneratorCapabilities& capabilities);
uint64_t generatorFrequencyCodeKXA(double& frequency, uint32_t frequencyMode, uint32_t signalType,
                                   uint32_t dataLength, const GeneratorCapabilities& capabilities);

// Samples of the generated waveform, a power of two; std::runtime_error
// "Unsupported signal type" for a type above 5.
uint32_t generatorSampleCountKXA(uint32_t signalType, uint32_t dataLength, double symmetry);

}  // namespace Zorvan
