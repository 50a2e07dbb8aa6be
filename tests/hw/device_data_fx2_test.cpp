/*
 * Runs the FX2 reading, writing and comparing functions against an in-memory EEPROM of 4,096 bytes
 * that logs its accesses. A block sits at offset 9: first the CRC, then the total length at 13 and
 * the payload from 17. The total counts the CRC and itself, so it is the payload size plus 8.
 * Blocks from a Python builder give the expected bytes, and the log shows whether a refusal came
 * before or after the block was read.
 */
#include "usb/device_data/fx2_device_data.h"

#include "core/crc32_mpeg2.h"

#include "hw/device_data_support.h"
#include "instruments/memory_controller.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

using namespace Zorvan;
using Zorvan::Test::controllerWith;
using Zorvan::Test::MemoryController;

namespace {

void putLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

TEST(DeviceDataFx2, BuilderBlocksDecodeToTheBuildersTree) {
  for (int serial : {27182, 4711}) {
    auto controller = controllerWith(Zorvan::Test::buildDeviceData("fx2_block.py", "--serial " + std::to_string(serial)));
    std::shared_ptr<EepromIFF> data = readDeviceDataFX2(controller);
    ASSERT_TRUE(data) << serial;
    EXPECT_EQ(Zorvan::Test::sampleTreeSerial(*data), uint32_t(serial));
  }
}

TEST(DeviceDataFx2, BadBlocksGiveNothing) {
  const std::vector<uint8_t> good = Zorvan::Test::buildDeviceData("fx2_block.py", "");
  struct Case {
    const char* what;
    uint32_t address;
    int flip;  // -1: none
    std::optional<uint32_t> total;
    // Makes the read that covers this address fail: 12 hits the header read, 100 only the later
    // block read.
    std::optional<uint32_t> failReadAt;
    // One read means the header was enough to refuse; two means the block itself was also
    // requested.
    size_t readsExpected;
  } cases[] = {
      {"a flipped payload byte", 0, 40, std::nullopt, std::nullopt, 2},
      {"a flipped CRC byte", 0, 9, std::nullopt, std::nullopt, 2},
      {"total 4,088 ends past the EEPROM", 0, -1, 4088, std::nullopt, 1},
      {"total 4,097", 0, -1, 4097, std::nullopt, 1},
      {"total below 8", 0, -1, 7, std::nullopt, 1},
      {"total 8: no payload", 0, -1, 8, std::nullopt, 2},
      {"failed header read", 0, -1, std::nullopt, 12, 1},
      {"failed block read", 0, -1, std::nullopt, 100, 2},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> eeprom = good;
    if (c.flip >= 0) eeprom[c.flip] ^= 0x01;
    if (c.total) putLE32(eeprom.data() + 13, *c.total);
    auto controller = controllerWith(eeprom);
    controller->failReadAt = c.failReadAt;
    // A consistent empty block: the CRC is right, the payload is empty.
    if (c.total == 8u) putLE32(eeprom.data() + 9, crc32Mpeg2(eeprom.data() + 13, 4));
    EXPECT_FALSE(readDeviceDataFX2(controller)) << c.what;
    EXPECT_EQ(controller->accesses.size(), c.readsExpected) << c.what;
  }
}

// The largest block that ends inside the EEPROM is read in full.
TEST(DeviceDataFx2, Total4087IsRead) {
  std::vector<uint8_t> eeprom(4096, 0xFF);
  // 4,087 bytes from offset 9 end at 4,096, exactly the end of the EEPROM; a total of 4,088 would
  // be one too many.
  putLE32(eeprom.data() + 13, 4087);
  auto controller = controllerWith(eeprom);
  EXPECT_FALSE(readDeviceDataFX2(controller));  // the CRC is wrong
  ASSERT_EQ(controller->accesses.size(), 2u);
  EXPECT_EQ(controller->accesses[1], (MemoryController::Access{false, 9, 4087}));
}

TEST(DeviceDataFx2, OtherControllersUseZlibsCrc) {
  std::vector<uint8_t> eeprom = Zorvan::Test::buildDeviceData("fx2_block.py", "");
  EXPECT_FALSE(readDeviceDataFX2(controllerWith(eeprom, ControllerFamily::FX3)));
  uint32_t total;
  std::memcpy(&total, eeprom.data() + 13, 4);
  // The CRC runs from the total field to the end of the payload, which is total - 4 bytes because
  // total also counts the CRC's own four. With a total of 100 that is 96 bytes, offsets 13 to 108.
  putLE32(eeprom.data() + 9, uint32_t(crc32(crc32(0, Z_NULL, 0), eeprom.data() + 13, total - 4)));
  std::shared_ptr<EepromIFF> data = readDeviceDataFX2(controllerWith(eeprom, ControllerFamily::Other));
  ASSERT_TRUE(data);
  EXPECT_EQ(Zorvan::Test::sampleTreeSerial(*data), 27182u);
  EXPECT_FALSE(readDeviceDataFX2(controllerWith(eeprom, ControllerFamily::FX2)));
}

TEST(DeviceDataFx2, WriteMatchesTheBuilderAndItsLimits) {
  const std::vector<uint8_t> block = Zorvan::Test::buildDeviceData("fx2_block.py", "--block");
  MemoryController controller(4096, ControllerFamily::FX2);
  // The builder's --block output starts at the CRC, so skipping 8 bytes leaves the bare payload;
  // the writer adds the CRC and total itself.
  ASSERT_TRUE(writeDeviceData(controller, block.data() + 8, uint32_t(block.size() - 8)));
  EXPECT_EQ(std::vector<uint8_t>(controller.eeprom.begin() + 9, controller.eeprom.begin() + 9 + block.size()), block);
  EXPECT_TRUE(compareDeviceData(controller, block.data() + 8, uint32_t(block.size() - 8)));
  std::vector<uint8_t> other(block.begin() + 8, block.end());
  other[0] ^= 1;
  EXPECT_FALSE(compareDeviceData(controller, other.data(), uint32_t(other.size())));

  std::vector<uint8_t> payload(4080, 0x3C);
  MemoryController full(4096, ControllerFamily::FX2);
  // 4,080 + 8 bytes from offset 9 would end at 4,097, so this is refused before any access; 4,079
  // ends exactly at 4,096.
  EXPECT_FALSE(writeDeviceData(full, payload.data(), 4080));
  EXPECT_TRUE(full.accesses.empty());
  ASSERT_TRUE(writeDeviceData(full, payload.data(), 4079));
  // The whole block goes out in one write, and that write is the last access: no read-back follows
  // it.
  EXPECT_EQ(full.accesses.back(), (MemoryController::Access{true, 9, 4087}));
  std::string payloadHex;
  for (int i = 0; i < 4079; ++i) payloadHex += "3c";
  const std::vector<uint8_t> builder = Zorvan::Test::buildDeviceData("fx2_block.py", "--block --payload-hex " + payloadHex);
  EXPECT_EQ(std::vector<uint8_t>(full.eeprom.begin() + 9, full.eeprom.end()), builder);
  MemoryController failing(4096, ControllerFamily::FX2);
  failing.failWrites = true;
  EXPECT_FALSE(writeDeviceData(failing, payload.data(), 10));
}

TEST(DeviceDataFx2, RawReadLowersTheLength) {
  const std::vector<uint8_t> eeprom = Zorvan::Test::buildDeviceData("fx2_block.py", "");
  auto controller = controllerWith(eeprom);
  uint32_t total;
  std::memcpy(&total, eeprom.data() + 13, 4);
  std::vector<uint8_t> out(8192);
  // The length is the buffer's capacity on the way in and the bytes copied on the way out: 8,192
  // is lowered to the payload's size, while 5 stays 5 and the call still succeeds with a shortened
  // copy.
  uint32_t length = uint32_t(out.size());
  ASSERT_TRUE(readRawDeviceData(*controller, out.data(), &length));
  EXPECT_EQ(length, total - 8);
  EXPECT_EQ(std::memcmp(out.data(), eeprom.data() + 17, length), 0);
  length = 5;
  ASSERT_TRUE(readRawDeviceData(*controller, out.data(), &length));
  EXPECT_EQ(length, 5u);
  controller->failReadAt = 9;
  EXPECT_FALSE(readRawDeviceData(*controller, out.data(), &length));
}

}  // namespace
