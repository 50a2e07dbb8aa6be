#pragma once

// Blocks that every instrument's description carries, as the server writes
// them from its local driver.

#include "devices/abstract_hardware.h"
#include "payload_writer.h"

#include <cstdint>
#include <vector>

namespace Zorvan::Simulators {

// A u32 answer of the driver's object I/O; 0 when it has none.
inline uint32_t ioWord(AbstractHardware& hardware, uint32_t code) {
  uint32_t value = 0;
  uint32_t length = sizeof value;
  hardware.io(code, nullptr, 0, reinterpret_cast<uint8_t*>(&value), &length);
  return value;
}

inline PayloadWriter deviceInfo(const HardwareInfo& info) {
  PayloadWriter block;
  block.u32(info.serialNumber)
      .u32(static_cast<uint32_t>(info.productId))
      .u32(info.evidValue)
      .text(info.name)
      .text(info.shortName)
      .text(info.nameSuffix)
      .version(1, 0, 0, 0)
      .version(info.version.getMajor(), info.version.getMinor(), info.version.getRelease(),
               info.version.getBuild());
  block.u32(info.calibrationDate);
  return block;
}

// The verification record of the driver's object I/O 76 to 79: type id,
// version (one higher when raised, which no client can rebuild) and data.
inline PayloadWriter verifyRecord(AbstractHardware& hardware, bool raiseVersion) {
  constexpr uint32_t kVerifyVersion = 76;
  constexpr uint32_t kVerifyData = 77;
  constexpr uint32_t kVerifyDataSize = 78;
  constexpr uint32_t kVerifyTypeId = 79;
  std::vector<uint8_t> data(ioWord(hardware, kVerifyDataSize));
  uint32_t dataLength = static_cast<uint32_t>(data.size());
  if (!data.empty())
    hardware.io(kVerifyData, nullptr, 0, data.data(), &dataLength);
  PayloadWriter record;
  record.u32(ioWord(hardware, kVerifyTypeId))
      .u32(ioWord(hardware, kVerifyVersion) + (raiseVersion ? 1 : 0))
      .list(data);
  return record;
}

}  // namespace Zorvan::Simulators
