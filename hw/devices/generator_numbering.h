#pragma once

#include "devices/generator_capabilities.h"

#include <cstdint>

namespace Zorvan {

// Signal type indices; masks use bit 1 << index.
namespace SignalType {
constexpr uint32_t Sine = 0;
constexpr uint32_t Triangle = 1;
constexpr uint32_t Square = 2;
constexpr uint32_t DC = 3;
constexpr uint32_t Noise = 4;
constexpr uint32_t Arbitrary = 5;
constexpr uint32_t Pulse = 6;
constexpr uint32_t None = 7;
constexpr uint32_t Count = 7;
}  // namespace SignalType

// Which signal types have which property.
namespace SignalTypeMask {
constexpr uint32_t Amplitude = 0x77;  // every type but DC
constexpr uint32_t Frequency = 0x77;
constexpr uint32_t Phase = 0x67;  // further limited by phaseSignalTypes
constexpr uint32_t Symmetry = 0x07;
constexpr uint32_t Width = 0x40;
constexpr uint32_t EdgeTime = 0x40;  // further limited by edgeTimeSignalTypes
constexpr uint32_t Data = 0x20;
}  // namespace SignalTypeMask

namespace FrequencyMode {
constexpr uint32_t Signal = 0;  // the periodic signal's frequency
constexpr uint32_t Sample = 1;  // the rate the waveform samples are played at
constexpr uint32_t None = 2;
}  // namespace FrequencyMode

// Mode indices 0 to 11: 0 continuous, 1 burst count, 2 to 7 trigger
// controlled, 8 and 9 burst sample count, 10 and 11 burst segment count.
namespace GeneratorMode {
constexpr uint32_t Continuous = 0;
constexpr uint32_t BurstCount = 1;
constexpr uint32_t None = 12;
constexpr uint64_t NeedsTriggerInput = 0xFFC;
constexpr uint64_t BurstActive = 0xF02;
}  // namespace GeneratorMode

// The frequency modes of a signal type: its entry of frequencyModes when the
// instrument has the type, else none.
uint32_t frequencyModesOf(const GeneratorCapabilities& capabilities, uint32_t signalType);

// The modes allowed with a signal type and frequency mode: the instrument's
// own, within the type's table and, for types with frequency modes, within
// the frequency mode's table. A frequency mode the type lacks allows none.
uint64_t allowedGeneratorModes(const GeneratorCapabilities& capabilities, uint32_t signalType,
                               uint32_t frequencyMode);

}  // namespace Zorvan
