/*
 * Intersects bit masks to find the usable modes: the instrument's own, the signal type's and,
 * where the type has frequency modes, the frequency mode's.
 */
#include "devices/generator_numbering.h"

#include <array>

namespace Zorvan {

namespace {

// Bit n stands for mode n: 0xCFF leaves out modes 8 and 9.
constexpr std::array<uint64_t, SignalType::Count> kModesOfSignalType{
    0xCFF, 0xCFF, 0xCFF, 0x001, 0x009, 0xFFF, 0x0FF};

// Burst sample count needs the sample frequency.
constexpr std::array<uint64_t, 2> kModesOfFrequencyMode{0xCFF, 0xFFF};

}  // namespace

uint32_t frequencyModesOf(const GeneratorCapabilities& capabilities, uint32_t signalType) {
  if (signalType >= SignalType::Count || ((capabilities.signalTypes >> signalType) & 1) == 0)
    return 0;
  return capabilities.frequencyModes[signalType];
}

uint64_t allowedGeneratorModes(const GeneratorCapabilities& capabilities, uint32_t signalType,
                               uint32_t frequencyMode) {
  if (signalType >= SignalType::Count)
    return 0;
  uint64_t modes = capabilities.modes & kModesOfSignalType[signalType];
  const uint32_t frequencyModes = frequencyModesOf(capabilities, signalType);
  // Without frequency modes the frequencyMode argument is ignored, so 2 (none) is accepted;
  // otherwise 2 fails the size check and yields 0.
  if (frequencyModes != 0) {
    if (frequencyMode >= kModesOfFrequencyMode.size() || ((frequencyModes >> frequencyMode) & 1) == 0)
      return 0;
    modes &= kModesOfFrequencyMode[frequencyMode];
  }
  return modes;
}

}  // namespace Zorvan
