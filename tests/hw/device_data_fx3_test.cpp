/*
 * Exercises checking, laying out and writing a signed 65,536-byte image, using images from a
 * Python builder and an in-memory controller that logs its accesses. The 80-byte header at offset
 * 128 locates the data and a 32-byte extra block, and also holds the signature. A cache mirrors
 * the EEPROM: both start out equal in Fx3World, and a successful layout or write has to leave them
 * equal again. Refused input is expected to leave the access log empty, while later failures are
 * provoked by faults set on the controller.
 */
#include "usb/device_data/fx3_signed_data.h"

#include "hw/device_data_support.h"
#include "instruments/memory_controller.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Zorvan;
using Zorvan::Test::MemoryController;

namespace {

// The builder's image for a tree with this serial.
std::vector<uint8_t> builtImage(int serial = 27182) {
  return Zorvan::Test::buildDeviceData("fx3_image.py", "--serial " + std::to_string(serial));
}

std::unique_ptr<EepromImage> cacheOf(const std::vector<uint8_t>& bytes) {
  auto image = std::make_unique<EepromImage>();
  // Copies a full image whatever the vector's size, so the vector must hold at least
  // kEepromImageSize bytes.
  std::memcpy(image->bytes.data(), bytes.data(), kEepromImageSize);
  return image;
}

// A controller whose EEPROM and cache hold the image.
struct Fx3World {
  explicit Fx3World(const std::vector<uint8_t>& bytes)
      : controller(kEepromImageSize, ControllerFamily::FX3), cache(cacheOf(bytes)) {
    std::memcpy(controller.eeprom.data(), bytes.data(), kEepromImageSize);
  }
  MemoryController controller;
  std::unique_ptr<EepromImage> cache;
};

TEST(DeviceDataFx3, SignedImageYieldsTheTree) {
  const std::vector<uint8_t> image = builtImage();
  std::shared_ptr<EepromIFF> data = verifySignedImage(image.data(), uint32_t(image.size()));
  ASSERT_TRUE(data);
  EXPECT_EQ(Zorvan::Test::sampleTreeSerial(*data), 27182u);
  EXPECT_TRUE(readSignedDeviceData(*cacheOf(image)));
}

TEST(DeviceDataFx3, BadImagesYieldNothing) {
  const std::vector<uint8_t> good = builtImage();
  const DeviceDataHeader header = DeviceDataHeader::read(good.data() + 128);
  // Offsets are absolute: with the header at 128, 138 is the low byte of the data length and 140 +
  // 5 lies inside the signature.
  struct Case { const char* what; size_t at; uint8_t mask; } cases[] = {
      {"a data byte", header.dataOffset + 3u, 0x01},
      {"a signature byte", 140 + 5, 0x01},
      {"the data length", 138, 0x01},
      {"data range past the image", 137, 0xFF},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> bad = good;
    bad[c.at] ^= c.mask;
    EXPECT_FALSE(verifySignedImage(bad.data(), uint32_t(bad.size()))) << c.what;
  }
  // The length must be the full 65,536; one byte less is refused although the content is good.
  EXPECT_FALSE(verifySignedImage(good.data(), 65535));
  EXPECT_FALSE(verifySignedImage(nullptr, 65536));
}

TEST(DeviceDataFx3, SameSignature) {
  const std::vector<uint8_t> image = builtImage();
  auto cache = cacheOf(image);
  EXPECT_TRUE(isSameSignature(*cache, image.data(), 65536));
  EXPECT_FALSE(isSameSignature(*cache, image.data(), 65535));
  std::vector<uint8_t> other = builtImage(1);
  EXPECT_FALSE(isSameSignature(*cache, other.data(), 65536));
}

TEST(DeviceDataFx3, LayoutTable) {
  // Data goes as high as it fits on a multiple of 128, and the extra block likewise below it. For
  // 1,000: 65,536 - 1,000 = 64,536 rounds down to 64,512, then 64,512 - 32 = 64,480 rounds down to
  // 64,384. With length 0 the extra block is placed from the end of the image. 65,153 would push
  // the extra block down to 128, onto the header, so 65,152 is the limit.
  struct Case { uint32_t length; bool accepted; uint16_t dataOffset; uint16_t extraOffset; } cases[] = {
      {0, true, 0, 65408},
      {1000, true, 64512, 64384},
      {65152, true, 384, 256},
      {65153, false, 0, 0},
      {65535, false, 0, 0},
  };
  const std::vector<uint8_t> image = builtImage();
  for (const Case& c : cases) {
    Fx3World world(image);
    EXPECT_EQ(prepareDeviceDataLayout(world.controller, *world.cache, c.length), c.accepted) << c.length;
    if (!c.accepted) {
      EXPECT_TRUE(world.controller.accesses.empty()) << c.length;
      continue;
    }
    DeviceDataHeader now = world.cache->header();
    EXPECT_EQ(now.dataOffset, c.dataOffset) << c.length;
    EXPECT_EQ(now.dataLength, c.length);
    EXPECT_EQ(now.extraOffset, c.extraOffset) << c.length;
    EXPECT_EQ(now.extraLength, 32);
    EXPECT_EQ(std::memcmp(world.controller.eeprom.data(), image.data(), 128), 0);
    // The extra block moves with the layout, so its 32 bytes are looked up at the old offset in
    // the original image and at the new one in the EEPROM.
    EXPECT_EQ(std::memcmp(world.controller.eeprom.data() + c.extraOffset, image.data() + DeviceDataHeader::read(image.data() + 128).extraOffset, 32), 0);
    EXPECT_EQ(std::memcmp(world.controller.eeprom.data(), world.cache->bytes.data(), 65536), 0);
  }
}

TEST(DeviceDataFx3, ExtraBlockOutsideTheImageIsRefused) {
  std::vector<uint8_t> image = builtImage();
  image[204] = 0xF0;
  image[205] = 0xFF;  // extra block at 65,520: its 32 bytes pass the end
  Fx3World world(image);
  EXPECT_FALSE(prepareDeviceDataLayout(world.controller, *world.cache, 1000));
  EXPECT_TRUE(world.controller.accesses.empty());
}

TEST(DeviceDataFx3, UnchangedLayoutWritesOnlyDataAndHeader) {
  const std::vector<uint8_t> current = builtImage(1);
  const std::vector<uint8_t> next = builtImage(2);  // same length, other serial
  Fx3World world(current);
  ASSERT_TRUE(writeSignedImage(world.controller, *world.cache, next.data(), 65536));
  const DeviceDataHeader header = DeviceDataHeader::read(next.data() + 128);
  std::vector<MemoryController::Access> writes;
  // Reads are filtered out so that the comparison covers just the order and ranges of the writes:
  // data first, then the header with its signature.
  for (const auto& a : world.controller.accesses) if (a.write) writes.push_back(a);
  EXPECT_EQ(writes, (std::vector<MemoryController::Access>{{true, header.dataOffset, header.dataLength},
                                                            {true, 128, 80}}));
  EXPECT_EQ(world.controller.eeprom, next);
  EXPECT_EQ(std::memcmp(world.cache->bytes.data(), next.data(), 65536), 0);
}

TEST(DeviceDataFx3, NewLengthRewritesTheWholeImageFirst) {
  const std::vector<uint8_t> current = builtImage(1);
  // A serial of more digits does not change the length; build another tree
  // length by writing an image over a controller laid out for other data.
  Fx3World world(current);
  // The cached header now describes 1,000 bytes of data, so writing the built image back counts as
  // a change of layout.
  ASSERT_TRUE(prepareDeviceDataLayout(world.controller, *world.cache, 1000));
  // Drops the accesses of the layout step, so entry 0 below belongs to writeSignedImage.
  world.controller.accesses.clear();
  ASSERT_TRUE(writeSignedImage(world.controller, *world.cache, current.data(), 65536));
  ASSERT_GE(world.controller.accesses.size(), 3u);
  EXPECT_EQ(world.controller.accesses[0], (MemoryController::Access{true, 0, 65536}));
  EXPECT_EQ(world.controller.eeprom, current);
}

TEST(DeviceDataFx3, RefusedImagesWriteNothing) {
  const std::vector<uint8_t> current = builtImage(1);
  // 150 falls in the signature; the other rows alter header fields. Flipping 0x80 at 136 moves the
  // data offset by 128 bytes, so it stays a multiple of 128.
  struct Case { const char* what; size_t at; uint8_t mask; } cases[] = {
      {"bad signature", 150, 0x01},
      {"header disagrees with the layout: reserved", 130, 0x01},
      {"header disagrees: extra-block length", 206, 0x01},
      {"header disagrees: data offset", 136, 0x80},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> next = builtImage(2);
    next[c.at] ^= c.mask;
    Fx3World world(current);
    EXPECT_FALSE(writeSignedImage(world.controller, *world.cache, next.data(), 65536)) << c.what;
    EXPECT_TRUE(world.controller.accesses.empty()) << c.what;
  }
  Fx3World world(current);
  EXPECT_FALSE(writeSignedImage(world.controller, *world.cache, current.data(), 65535));
}

TEST(DeviceDataFx3, FailedWritesAndReadBacks) {
  const std::vector<uint8_t> current = builtImage(1);
  const std::vector<uint8_t> next = builtImage(2);
  const DeviceDataHeader header = DeviceDataHeader::read(next.data() + 128);
  {
    Fx3World world(current);
    world.controller.failWrites = true;
    EXPECT_FALSE(writeSignedImage(world.controller, *world.cache, next.data(), 65536));
  }
  {
    Fx3World world(current);
    // Hits the third data byte; noticing it takes a comparison of what was stored with what was
    // sent.
    world.controller.corruptWriteAt = header.dataOffset + 2u;
    EXPECT_FALSE(writeSignedImage(world.controller, *world.cache, next.data(), 65536));
  }
  {
    Fx3World world(current);
    // 130 lies inside the 80 header bytes at 128, so a read covering the header fails and the
    // write must not be reported as done.
    world.controller.failReadAt = 130;
    EXPECT_FALSE(writeSignedImage(world.controller, *world.cache, next.data(), 65536));
  }
}

}  // namespace
