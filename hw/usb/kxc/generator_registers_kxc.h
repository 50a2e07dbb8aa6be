#pragma once

#include <cstdint>

namespace Zorvan {

// The KXC generator's FPGA registers.
namespace GeneratorRegisterKXC {
constexpr uint16_t status = 18;         // bit 1: idle
constexpr uint16_t outputPath = 70;
constexpr uint16_t control = 71;
constexpr uint16_t clockDivider = 73;   // 32-bit, divider less one
constexpr uint16_t memorySamples = 77;  // 32-bit
constexpr uint16_t periodSamples = 81;  // 32-bit, less one
constexpr uint16_t burstCountLow = 85;  // 16-bit
constexpr uint16_t reserved87 = 87;
constexpr uint16_t triggerInputEnable = 88;
constexpr uint16_t triggerOutputRouting = 89;
constexpr uint16_t triggerInputEdge = 90;
constexpr uint16_t burstSamples = 113;  // 32-bit, less two
constexpr uint16_t hardwareMode = 117;
constexpr uint16_t outputInvert = 118;
constexpr uint16_t burstCountHigh = 121;  // 16-bit
constexpr uint16_t manualTrigger = 124;
}  // namespace GeneratorRegisterKXC

// Control values of register 71.
namespace GeneratorControlKXC {
constexpr uint8_t stopped = 0;
constexpr uint8_t idle = 1;
constexpr uint8_t uploading = 0x82;
}  // namespace GeneratorControlKXC

// The output stage on the instrument's I2C bus.
constexpr uint8_t kGeneratorDacKXC = 0x1F;
namespace GeneratorDacKXC {
constexpr uint8_t offsetCoarse = 0;
constexpr uint8_t amplitudeCoarse = 1;
constexpr uint8_t offsetFine = 2;
constexpr uint8_t amplitudeFine = 3;
}  // namespace GeneratorDacKXC
constexpr uint8_t kGeneratorOutputStageKXC = 0x20;
constexpr uint8_t kGeneratorAttenuatorRegisterKXC = 2;
constexpr uint8_t kGeneratorOutputSwitchRegisterKXC = 3;
constexpr uint8_t kGeneratorAttenuatorOffKXC = 7;

}  // namespace Zorvan
