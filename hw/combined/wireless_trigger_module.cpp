#include "combined/wireless_trigger_module.h"

#include "devices/abstract_hardware.h"

#include <array>
#include <stdexcept>

namespace Zorvan {

namespace {

// Register reads go through object I/O: the input names the device on the
// member's internal bus and the register; the output must come back full.
constexpr uint32_t kReadRegisterCode = 0x4000C;

constexpr uint8_t kMcu54 = 54;
constexpr uint8_t kMcu55 = 55;
constexpr uint8_t kFpga56 = 56;
constexpr uint8_t kIdentificationRegister = 0;
constexpr uint8_t kBandRegister = 15;

template <size_t N>
std::array<uint8_t, N> readRegister(AbstractHardware& hardware, uint8_t device, uint8_t reg,
                                    const char* failure) {
  const std::array<uint8_t, 2> request{device, reg};
  std::array<uint8_t, N> value{};
  uint32_t length = N;
  if (hardware.io(kReadRegisterCode, request.data(), request.size(), value.data(), &length) !=
          IoResult::Done ||
      length != N)
    throw std::runtime_error(failure);
  return value;
}

uint32_t readMcuRegister(AbstractHardware& hardware, uint8_t device, uint8_t reg) {
  const auto bytes = readRegister<4>(hardware, device, reg, "Failed to read MCU register");
  // Little-endian on the wire.
  return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
         uint32_t{bytes[3]} << 24;
}

uint32_t bandFromCode(uint8_t code) {
  switch (code) {
  case 3:
    return 0;
  case 1:
    return 1;
  case 0:
    return 2;
  default:
    throw std::runtime_error("Invalid");
  }
}

}  // namespace

WirelessTriggerModuleInfo detectWirelessTriggerModule(AbstractHardware& hardware) noexcept {
  try {
    const uint32_t first = readMcuRegister(hardware, kMcu54, kIdentificationRegister);
    const uint32_t second = readMcuRegister(hardware, kMcu55, kIdentificationRegister);
    const auto bandCode =
        readRegister<1>(hardware, kFpga56, kBandRegister, "Failed to read FPGA register");
    const uint32_t band = bandFromCode(bandCode[0]);
    const bool present = (first == 0 && second == 0) || (first == 3 && second == 3);
    return {present, band};
  } catch (...) {
    // io itself never throws; anything a driver lets out anyway, or a
    // failed allocation, still means no module.
    return {};
  }
}

}  // namespace Zorvan
