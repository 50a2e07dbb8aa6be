/*
 * Talks to the converter board through the controller: register writes over SPI, the temperature
 * sensor over I2C and the resistance source by a controller command. For an ADC set-up,
 * sendAdcSetup checks the mode, adcSetupTriplesKXC picks the register values from per-mode tables,
 * and writeSpiTriples packs them into one transfer. A refused set-up throws, whereas a refused
 * calibration is returned as false.
 */
#include "usb/kxc/converter_kxc.h"

#include <stdexcept>
#include <vector>

namespace Zorvan {
namespace {

constexpr uint8_t kTemperatureSensorKXC = 0x4C;
constexpr uint8_t kOhmSourceCommandKXC = 0xF3;
constexpr size_t kSpiTriplesMaxKXC = FX2::spiLengthMax / 3;

// Swaps nibbles, then bit pairs, then single bits: 0x31 goes through 0x13 and 0x4C to 0x8C.
uint8_t bitReversedKXC(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

constexpr uint16_t kAdcInputSelectKXC[4] = {0x0001, 0x0002, 0x0004, 0x0008};
constexpr uint16_t kAdcInputRouteBKXC[4] = {0x1010, 0x1010, 0x1010, 0x0810};
constexpr uint16_t kAdcInputRouteCKXC[4] = {0x1010, 0x0202, 0x0202, 0x0402};
constexpr uint16_t kAdcInputRouteThirdKXC[4] = {0x1010, 0x0404, 0x0404, 0x0404};
constexpr uint16_t kAdcClockDivideKXC[4] = {0x0001, 0x0001, 0x0001, 0x0004};

}  // namespace

bool writeSpiTriples(FX2& controller, std::span<const SpiTriple> triples) {
  // The limit counts whole triples, so a register is never sent without its two value bytes.
  if (triples.size() > kSpiTriplesMaxKXC)
    return false;
  std::vector<uint8_t> bytes;
  bytes.reserve(triples.size() * 3);
  for (const SpiTriple& t : triples) {
    bytes.push_back(bitReversedKXC(t.reg));
    bytes.push_back(bitReversedKXC(static_cast<uint8_t>(t.value >> 8)));
    bytes.push_back(bitReversedKXC(static_cast<uint8_t>(t.value)));
  }
  return controller.spiWrite(kConverterSpiSelectorKXC, bytes.data(),
                             static_cast<uint32_t>(bytes.size()));
}

std::array<SpiTriple, 10> adcSetupTriplesKXC(uint32_t adcMode, uint8_t channelMask) {
  // The mask keeps the table index in range for direct callers, so mode 5 would pick the entries
  // of mode 1; sendAdcSetup rejects such modes first.
  const uint32_t m = adcMode & 3;
  // The third channel's bit matters in modes 1 to 3 only, as both tables hold 0x1010 for mode 0.
  const uint16_t routeC = (channelMask & 4) != 0 ? kAdcInputRouteThirdKXC[m] : kAdcInputRouteCKXC[m];
  // The order of the entries is the order on the wire, and register 0x0F depends on it: it is
  // written twice and must end at 0.
  return {{{0x00, 0x0001},
           {0x31, kAdcInputSelectKXC[m]},
           {0x3A, kAdcInputRouteBKXC[m]},
           {0x3B, routeC},
           {0x46, 0x0000},
           {0x53, kAdcClockDivideKXC[m]},
           {0x25, 0x0000},
           {0x33, 0x0002},
           {0x0F, 0x0200},
           {0x0F, 0x0000}}};
}

void sendAdcSetup(FX2& controller, uint32_t adcMode, uint8_t channelMask) {
  if (adcMode > 3)
    throw std::out_of_range("ADC mode");
  if (!writeSpiTriples(controller, adcSetupTriplesKXC(adcMode, channelMask)))
    throw std::runtime_error("ADC setup failed");
}

float readTemperature(FX2& controller) {
  // The word is signed with 1/256 degree per step: 0x1980 gives 25.5 and 0xFF00 gives -1.
  const auto word = static_cast<int16_t>(controller.i2cReadRegisterU16BE(kTemperatureSensorKXC, 0));
  return static_cast<float>(word) / 256.0f;
}

bool sendOhmSourceCalibration(FX2& controller, const std::array<uint16_t, 5>& words) {
  uint8_t block[11] = {kOhmSourceCommandKXC};
  for (size_t i = 0; i < words.size(); ++i) {
    block[1 + 2 * i] = static_cast<uint8_t>(words[i] >> 8);
    block[2 + 2 * i] = static_cast<uint8_t>(words[i]);
  }
  // Starting at 0xFF makes a command that succeeds without filling the second reply byte count as
  // refused.
  uint8_t reply[2] = {0xFF, 0xFF};
  return controller.command(block, sizeof block, reply, sizeof reply) && reply[1] == 0;
}

}  // namespace Zorvan
