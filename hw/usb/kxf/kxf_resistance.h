#pragma once

#include <array>
#include <cstdint>

namespace Zorvan {

// A channel's resistance-measurement record of the device data.
struct KxfResistanceRecord {
  float a = 0;
  std::array<float, 2> b{};
  uint16_t codeLow = 0;
  uint16_t codeHigh = 0;
  float atCodeLow = 0;
  float atCodeHigh = 0;
  float stepA = 0;
  float c = 0;
  std::array<float, 2> d{};
  float e = 0;
  uint16_t codeLow2 = 0;
  uint16_t codeHigh2 = 0;
  float atCodeLow2 = 0;
  float atCodeHigh2 = 0;
  float stepB = 0;
};

KxfResistanceRecord parseKxfResistanceRecord(const std::array<uint8_t, 68>& bytes);

// How the measurement current meets the unknown resistance.
enum class KxfResistanceCircuit { SingleEnded, Differential, DifferentialEarthLock };

// The measuring current source of a resistance range and the volt range
// its voltage is read in.
struct KxfResistanceRange {
  uint64_t voltRange = 0;
  uint32_t source = 0;
};
// std::out_of_range for a range the mapping does not have.
KxfResistanceRange kxfResistanceRange(bool differential, uint64_t range);

// What the current source is set to for a volt range value V and a
// resistance range value R.
double kxfResistanceCurrentTarget(const KxfResistanceRecord& record, KxfResistanceCircuit circuit,
                                  double volts, double ohms, uint32_t source);
// The source's code for a target; kept within the calibrated codes (NaN
// gives codeLow; with crossed codes the higher one).
uint16_t kxfResistanceCurrentCode(const KxfResistanceRecord& record, double target);

// A trigger value of a resistance range (a fraction of rangeOhms) as a
// fraction of the volt range, for the current code the front end runs.
double kxfResistanceLevel(const KxfResistanceRecord& record, KxfResistanceCircuit circuit,
                          uint16_t currentCode, uint32_t source, double rangeOhms, double volts,
                          double level);

// The resistance for a measured voltage x (0 to volts) in [0, rangeOhms];
// the range's top past open circuit.
float kxfResistanceOhms(const KxfResistanceRecord& record, KxfResistanceCircuit circuit,
                        uint16_t currentCode, uint32_t source, double x, double rangeOhms);

}  // namespace Zorvan
