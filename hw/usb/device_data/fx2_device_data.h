#pragma once

#include "core/eeprom_iff.h"
#include "usb/abstract_fx.h"

#include <cstdint>
#include <memory>

namespace Zorvan {

// The enciphered device-data block of the FX2 instruments: at EEPROM
// address 9 a CRC and the block's total length, then the RSA-enciphered
// chunk tree. Readers give an empty result for any bad byte, never throw.
constexpr uint32_t kDeviceDataBlockAddress = 9;
constexpr uint32_t kDeviceDataBlockHeaderSize = 8;
// The block must end inside the 4 KiB EEPROM.
constexpr uint32_t kDeviceDataBlockMaxTotal = 4096 - kDeviceDataBlockAddress;

std::shared_ptr<EepromIFF> readDeviceDataFX2(const std::shared_ptr<AbstractFX>& controller);
std::shared_ptr<EepromIFF> readDeviceDataBlock(const std::shared_ptr<AbstractFX>& controller,
                                               uint32_t address, uint16_t maximum);
std::shared_ptr<EepromIFF> decryptDeviceData(const uint8_t* payload, uint32_t length);
// *length is lowered to the stored payload length when that is smaller.
bool readRawDeviceData(AbstractFX& controller, uint8_t* out, uint32_t* length);
bool compareDeviceData(AbstractFX& controller, const uint8_t* payload, uint32_t length);
bool writeDeviceData(AbstractFX& controller, const uint8_t* payload, uint32_t length);

}  // namespace Zorvan
