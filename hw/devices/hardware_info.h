#pragma once

#include "core/version.h"
#include "devices/product_id.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Zorvan {

// Board revision word of the device data, kept as the instrument stores it.
struct PcbVersion {
  uint16_t low = 0;
  uint16_t high = 0;
};

// What a hardware object tells about its instrument. Written while the
// driver sets the instrument up and read without locking afterwards.
struct HardwareInfo {
  uint32_t serialNumber = 0;
  std::string name;
  std::string shortName;
  // Appended directly to the name and to the short name where the C
  // interface reports them.
  std::string nameSuffix;
  // Year in bits 31..16, month in bits 15..8, day in bits 7..0; 0 for none.
  uint32_t calibrationDate = 0;
  ProductID productId = ProductID::None;
  // Carried along with the product id, not interpreted here.
  uint32_t evidValue = 0;
  Version version;
  // Internal parts with firmware of their own, such as front-end controllers.
  std::vector<Version> componentVersions;
  // Identification words read from the FPGA at open; 0 when there are none.
  uint32_t fpgaWord1 = 0;
  uint32_t fpgaWord2 = 0;
  PcbVersion pcbVersion;
  uint8_t ewarValue = 0;
  bool edpsFlag = false;
  bool isDemo = false;
};

}  // namespace Zorvan
