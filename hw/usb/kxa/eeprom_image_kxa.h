#pragma once

#include "devices/hardware_info.h"
#include "usb/abstract_fx.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace Zorvan {

// The KXA's device data: a plain 4096-byte image at EEPROM address 0, no
// chunks, no checksum. Both drivers read it while the instrument opens and
// copy what they need.
class EepromImageKXA {
public:
  static constexpr size_t size = 4096;

  // Byte offsets of the fields.
  static constexpr size_t variantOffset = 10;
  static constexpr size_t serialOffset = 11;
  static constexpr size_t revisionOffset = 16;
  static constexpr size_t calibrationYearOffset = 17;
  static constexpr size_t calibrationMonthOffset = 19;
  static constexpr size_t calibrationDayOffset = 21;
  static constexpr size_t tableROffset = 27;
  static constexpr size_t tableR8Offset = 75;
  static constexpr size_t tableAOffset = 123;
  static constexpr size_t tableBOffset = 171;
  static constexpr size_t offsetStepsOffset = 219;
  static constexpr size_t gainStepsOffset = 429;
  static constexpr size_t generatorConstantsOffset = 639;
  static constexpr size_t maxSampleRateOffset = 663;
  static constexpr size_t resistanceOffset[2] = {671, 687};
  static constexpr size_t maxSignalFrequencyOffset = 713;
  static constexpr size_t resistanceOptionOffset = 719;

  // The variant that has no generator.
  static constexpr uint8_t variantWithoutGenerator = 11;

  // Takes the bytes read (resized to 4096) and applies the serial fix-up:
  // serials 13238 to 13248 are units without generator, whatever their
  // variant byte says.
  explicit EepromImageKXA(std::vector<uint8_t> bytes);

  const uint8_t* data() const { return m_bytes.data(); }
  bool hasGenerator() const { return m_bytes[variantOffset] != variantWithoutGenerator; }

  uint8_t u8(size_t offset) const { return m_bytes[offset]; }
  uint16_t u16(size_t offset) const;
  uint32_t u32(size_t offset) const;
  float f32(size_t offset) const;
  // A row of n little-endian 16-bit words.
  template <size_t n>
  std::array<uint16_t, n> u16Row(size_t offset) const {
    std::array<uint16_t, n> row{};
    for (size_t i = 0; i < n; ++i)
      row[i] = u16(offset + 2 * i);
    return row;
  }

private:
  std::vector<uint8_t> m_bytes;
};

// The whole image; nothing when the controller cannot read it.
std::unique_ptr<EepromImageKXA> readEepromImageKXA(AbstractFX& controller);

// Names, serial number, OEM variant, revision pair and calibration date.
void fillHardwareInfoKXA(const uint8_t* image, HardwareInfo& info);

// The name suffix for the unit's maximum sample rate; empty when no rate
// of the list matches.
const char* nameSuffixForSampleRateKXA(double maxSampleRate);

// The FPGA's version pair.
uint16_t readFpgaRegister7(AbstractFX& controller);
uint8_t readFpgaRegister9(AbstractFX& controller);

// The resistance option of a channel's constants: c0..c5 and which option
// the image selects (0 none, 1 or 2). Without an option all constants are 0.
struct ResistanceConstantsKXA {
  uint32_t option = 0;
  std::array<std::array<double, 6>, 2> c{};
};
ResistanceConstantsKXA readResistanceConstantsKXA(const EepromImageKXA& image);

}  // namespace Zorvan
