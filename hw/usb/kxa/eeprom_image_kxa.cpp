/*
 * Turns the KXA's EEPROM image into names, versions, a calibration date and resistance constants.
 * readEepromImageKXA fetches the bytes, and the EepromImageKXA constructor fixes their size and
 * corrects the variant before fields are read by offset. fillHardwareInfoKXA takes raw bytes
 * instead, so it sees the corrected variant only when given the object's data().
 */
#include "usb/kxa/eeprom_image_kxa.h"

#include "core/byte_order.h"
#include "devices/set_value_status.h"

#include <cstring>
#include <utility>

namespace Zorvan {

namespace {

constexpr uint32_t kFirstFixedSerialKXA = 13238;
constexpr uint32_t kLastFixedSerialKXA = 13248;

// suffixByRate asks for a name suffix derived from the image's maximum sample rate; oemVariant
// ends up in HardwareInfo::evidValue.
struct VariantNamingKXA {
  uint8_t variant;
  const char* name;
  const char* shortName;
  bool suffixByRate;
  uint32_t oemVariant;
};

constexpr VariantNamingKXA kVariantNamesKXA[] = {
    {8, "Kalvix KXA", "KXA", true, 2},  {9, "MTR-K", "MTR-K", false, 1},
    {10, "MTR-J", "MTR-J", false, 1},   {11, "RVX-K", "RVX-K", false, 4},
    {12, "TQ-550", "TQ-550", true, 16}, {13, "Kalvix KXA", "KXA", false, 128},
    {14, "Kalvix KXA", "KXA", false, 256}, {15, "Rovana 3", "RV3", true, 32},
};
constexpr VariantNamingKXA kOtherVariantKXA{0, "Kalvix KXA", "KXA", false, 2};

// An unlisted variant byte is not an error but gets the fallback row. The rows are static, so the
// reference stays valid.
const VariantNamingKXA& namingOfVariantKXA(uint8_t variant) {
  for (const auto& naming : kVariantNamesKXA)
    if (naming.variant == variant)
      return naming;
  return kOtherVariantKXA;
}

}  // namespace

EepromImageKXA::EepromImageKXA(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {
  // This must come before the first field is read: a short input is filled up with zeros, so the
  // field offsets lie inside the vector.
  m_bytes.resize(size, 0);
  const uint32_t serial = u32(serialOffset);
  if (serial >= kFirstFixedSerialKXA && serial <= kLastFixedSerialKXA)
    m_bytes[variantOffset] = variantWithoutGenerator;
}

uint16_t EepromImageKXA::u16(size_t offset) const { return readLE16(m_bytes.data() + offset); }

uint32_t EepromImageKXA::u32(size_t offset) const { return readLE32(m_bytes.data() + offset); }

float EepromImageKXA::f32(size_t offset) const {
  const uint32_t bits = u32(offset);
  float value;
  std::memcpy(&value, &bits, sizeof value);
  return value;
}

std::unique_ptr<EepromImageKXA> readEepromImageKXA(AbstractFX& controller) {
  std::vector<uint8_t> bytes(EepromImageKXA::size, 0);
  if (!controller.readEeprom(0, bytes.data(), EepromImageKXA::size))
    return nullptr;
  return std::make_unique<EepromImageKXA>(std::move(bytes));
}

const char* nameSuffixForSampleRateKXA(double maxSampleRate) {
  static constexpr std::pair<double, const char*> suffixes[] = {
      {1e8, "-100"}, {5e7, "-50"}, {2.5e7, "-25"}, {1e7, "-10"}, {5e6, "-5"}};
  // The rate was stored as a float, so it is compared approximately: 5e7 gives "-50", while 3e7
  // matches no entry and gives no suffix.
  for (const auto& [rate, suffix] : suffixes)
    if (is_equal_approx(maxSampleRate, rate))
      return suffix;
  return "";
}

void fillHardwareInfoKXA(const uint8_t* image, HardwareInfo& info) {
  const VariantNamingKXA& naming = namingOfVariantKXA(image[EepromImageKXA::variantOffset]);
  info.name = naming.name;
  info.shortName = naming.shortName;
  info.nameSuffix.clear();
  if (naming.suffixByRate) {
    float rate;
    std::memcpy(&rate, image + EepromImageKXA::maxSampleRateOffset, sizeof rate);
    info.nameSuffix = nameSuffixForSampleRateKXA(static_cast<double>(rate));
  }
  info.serialNumber = readLE32(image + EepromImageKXA::serialOffset);
  info.evidValue = naming.oemVariant;
  info.pcbVersion.low = 1;
  info.pcbVersion.high = image[EepromImageKXA::revisionOffset];
  const uint32_t year = readLE16(image + EepromImageKXA::calibrationYearOffset);
  const uint32_t month = image[EepromImageKXA::calibrationMonthOffset];
  const uint32_t day = image[EepromImageKXA::calibrationDayOffset];
  // The date is packed into one number with the year on top: year 2000, month 2, day 10 gives
  // 0x07D0020A.
  info.calibrationDate = year << 16 | month << 8 | day;
}

uint16_t readFpgaRegister7(AbstractFX& controller) { return controller.readRegisterU16(7); }

uint8_t readFpgaRegister9(AbstractFX& controller) { return controller.readRegisterU8(9); }

ResistanceConstantsKXA readResistanceConstantsKXA(const EepromImageKXA& image) {
  ResistanceConstantsKXA result;
  const uint8_t optionByte = image.u8(EepromImageKXA::resistanceOptionOffset);
  // An erased word at the first channel's constant 2 means no constants were
  // written, unless the option byte asks for option 1 explicitly.
  const bool erased = image.u16(EepromImageKXA::resistanceOffset[0] + 4) == 0xFFFF;
  // Option byte 2 decides alone, without a look at the erased word. Returning early for option 0
  // leaves the constants at zero.
  if (optionByte == 2)
    result.option = 2;
  else if (!erased || optionByte == 1)
    result.option = 1;
  else
    return result;
  for (size_t channel = 0; channel < 2; ++channel) {
    const size_t b = EepromImageKXA::resistanceOffset[channel];
    auto& c = result.c[channel];
    if (result.option == 2) {
      // Option 2 stores four 32-bit words per channel, the last in ten-thousandths: 25000 gives
      // 2.5.
      c[0] = image.u32(b + 12) / 10000.0;
      c[1] = image.u32(b);
      c[2] = image.u32(b + 4);
      c[3] = image.u32(b + 8);
      // Repeating two constants at indexes 4 and 5 lets the range table of the front end pick one
      // by index.
      c[4] = c[1];
      c[5] = c[2];
    } else {
      // Option 1 uses the same 16 bytes differently: c0 is a 16-bit word in thousandths, so 2500
      // gives 2.5, and c2 is one in tenths, so 1005 gives 100.5.
      c[0] = image.u16(b + 12) / 1000.0;
      c[1] = image.u32(b);
      c[2] = image.u16(b + 4) / 10.0;
      c[3] = image.u32(b + 8);
      c[4] = 0;
      c[5] = c[1];
    }
  }
  return result;
}

}  // namespace Zorvan
