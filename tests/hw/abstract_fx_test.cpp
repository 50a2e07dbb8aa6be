/*
 * Tests the base of the USB controllers without any hardware. A recording subclass turns the
 * virtual calls into log lines and feeds prepared bytes to reads, so a table can state for each
 * typed accessor which transfer it makes and in which byte order. The same recorder serves the
 * firmware version check and the loading of compressed FPGA images, where the log shows whether an
 * upload took place at all. Each case gets a new recorder, so its log starts empty.
 */
#include "usb/abstract_fx.h"

#include <gtest/gtest.h>

#include <zlib.h>

#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Zorvan;

namespace {

// Each byte becomes a space and two lower-case digits, so {0x34, 0x12} gives " 34 12" and can be
// appended to a log entry directly. Four chars hold the space, the digits and the NUL exactly.
std::string hexBytes(const void* data, uint32_t length) {
  std::string text;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; i < length; ++i) {
    char byte[4];
    std::snprintf(byte, sizeof byte, " %02x", bytes[i]);
    text += byte;
  }
  return text;
}

// A controller without a device that logs every virtual call and answers
// reads with the bytes it was given.
class RecordingFX : public AbstractFX {
public:
  // The base gets a null device, so anything that touched the device instead of going through the
  // overrides below would have nothing to work on.
  RecordingFX() : AbstractFX(nullptr) {}

  // Sets the base's field directly, as no device is there to report a version.
  void setFirmware(const Version& version) { firmwareVersion = version; }

  void upload(const uint8_t* data, uint32_t size) override {
    // A null pointer is logged in words, so an empty image handed over as null with size 0 can be
    // told from one with a real address.
    log.push_back("upload" + std::string(data == nullptr ? " null" : "") + " " +
                  std::to_string(size));
    uploaded.assign(data, data + size);
  }
  void readRegister(uint16_t reg, void* buffer, uint32_t length) override {
    // Numbers go into the log in decimal while data bytes are hexadecimal: register 0x1234 appears
    // as 4660 and I2C device 0x50 as 80.
    log.push_back("readRegister " + std::to_string(reg) + " len " + std::to_string(length));
    answer(buffer, length);
  }
  void writeRegister(uint16_t reg, const void* data, uint32_t length) override {
    log.push_back("writeRegister " + std::to_string(reg) + hexBytes(data, length));
  }
  // The EEPROM calls fail without a log entry; no test here uses them.
  bool readEeprom(uint32_t, void*, uint32_t) override { return false; }
  bool writeEeprom(uint32_t, const void*, uint32_t) override { return false; }
  void i2cRead(uint8_t device, void* buffer, uint32_t length, bool stop) override {
    log.push_back("i2cRead " + std::to_string(device) + " len " + std::to_string(length) +
                  (stop ? " stop" : ""));
    answer(buffer, length);
  }
  void i2cWrite(uint8_t device, const void* data, uint32_t length, bool stop) override {
    log.push_back("i2cWrite " + std::to_string(device) + hexBytes(data, length) +
                  (stop ? " stop" : ""));
  }

  // Must be set to exactly the length that the accessor will read before the call is made.
  std::vector<uint8_t> readAnswer;
  std::vector<std::string> log;
  std::vector<uint8_t> uploaded;

private:
  void answer(void* buffer, uint32_t length) {
    // On a length mismatch the assertion returns from this function, so the copy can't run past
    // the accessor's buffer. It needs a void function, which is why the copy isn't written inline
    // in the overrides that return values.
    ASSERT_EQ(readAnswer.size(), length);
    std::copy(readAnswer.begin(), readAnswer.end(), static_cast<uint8_t*>(buffer));
  }
};

// One row names an accessor, the call to make, the bytes a read is answered with, the expected log
// in order and the expected result. Writes have no result, so their lambdas return 0.
struct AccessorCase {
  const char* name;
  std::function<uint32_t(AbstractFX&)> call;
  std::vector<uint8_t> readAnswer;
  std::vector<std::string> calls;
  uint32_t value;
};

// Accessors without a suffix put the low byte first: {0x34, 0x12} reads as 0x1234. Those ending in
// BE put the high byte first, so 0x1234 is written as 12 34. In I2C register writes the register
// byte goes ahead of the value in the same transaction, so register 0x10 with 0x1234 gives 10 12
// 34 in BE form.
const AccessorCase g_accessors[] = {
  {"readRegisterU8", [](AbstractFX& fx) { return fx.readRegisterU8(7); }, {0xAB},
   {"readRegister 7 len 1"}, 0xAB},
  {"readRegisterU16", [](AbstractFX& fx) { return fx.readRegisterU16(7); }, {0x34, 0x12},
   {"readRegister 7 len 2"}, 0x1234},
  {"readRegisterU24", [](AbstractFX& fx) { return fx.readRegisterU24(0x1234); }, {1, 2, 3},
   {"readRegister 4660 len 3"}, 3 * 65536 + 2 * 256 + 1},
  {"readRegisterU32", [](AbstractFX& fx) { return fx.readRegisterU32(1); }, {1, 2, 3, 4},
   {"readRegister 1 len 4"}, 0x04030201},
  {"writeRegisterU8", [](AbstractFX& fx) { fx.writeRegisterU8(2, 0x5A); return 0u; }, {},
   {"writeRegister 2 5a"}, 0},
  {"writeRegisterU16", [](AbstractFX& fx) { fx.writeRegisterU16(2, 0x1234); return 0u; }, {},
   {"writeRegister 2 34 12"}, 0},
  {"writeRegisterU32", [](AbstractFX& fx) { fx.writeRegisterU32(2, 0x12345678); return 0u; }, {},
   {"writeRegister 2 78 56 34 12"}, 0},
  {"i2cReadU8", [](AbstractFX& fx) { return fx.i2cReadU8(0x50); }, {0x99},
   {"i2cRead 80 len 1 stop"}, 0x99},
  {"i2cReadU16BE", [](AbstractFX& fx) { return fx.i2cReadU16BE(0x50); }, {0x12, 0x34},
   {"i2cRead 80 len 2 stop"}, 0x1234},
  {"i2cReadU16", [](AbstractFX& fx) { return fx.i2cReadU16(0x50); }, {0x12, 0x34},
   {"i2cRead 80 len 2 stop"}, 0x3412},
  {"i2cWriteU8", [](AbstractFX& fx) { fx.i2cWriteU8(0x50, 0x42); return 0u; }, {},
   {"i2cWrite 80 42 stop"}, 0},
  {"i2cWriteU16BE", [](AbstractFX& fx) { fx.i2cWriteU16BE(0x50, 0x1234); return 0u; }, {},
   {"i2cWrite 80 12 34 stop"}, 0},
  {"i2cWriteU16", [](AbstractFX& fx) { fx.i2cWriteU16(0x50, 0x1234); return 0u; }, {},
   {"i2cWrite 80 34 12 stop"}, 0},
  {"i2cWriteRegisterU8", [](AbstractFX& fx) { fx.i2cWriteRegisterU8(0x50, 0x10, 0x77); return 0u; },
   {}, {"i2cWrite 80 10 77 stop"}, 0},
  {"i2cWriteRegisterU16BE",
   [](AbstractFX& fx) { fx.i2cWriteRegisterU16BE(0x50, 0x10, 0x1234); return 0u; }, {},
   {"i2cWrite 80 10 12 34 stop"}, 0},
  {"i2cWriteRegisterU16",
   [](AbstractFX& fx) { fx.i2cWriteRegisterU16(0x50, 0x10, 0x1234); return 0u; }, {},
   {"i2cWrite 80 10 34 12 stop"}, 0},
  {"i2cWriteRegisterU32BE",
   [](AbstractFX& fx) { fx.i2cWriteRegisterU32BE(0x50, 0x10, 0x12345678); return 0u; }, {},
   {"i2cWrite 80 10 12 34 56 78 stop"}, 0},
  {"i2cWriteRegisterU32",
   [](AbstractFX& fx) { fx.i2cWriteRegisterU32(0x50, 0x10, 0x12345678); return 0u; }, {},
   {"i2cWrite 80 10 78 56 34 12 stop"}, 0},
  // Two transactions, the register byte ended by a stop: no repeated start.
  {"i2cReadRegisterU8", [](AbstractFX& fx) { return fx.i2cReadRegisterU8(0x48, 3); }, {0xC3},
   {"i2cWrite 72 03 stop", "i2cRead 72 len 1 stop"}, 0xC3},
  {"i2cReadRegisterU16BE", [](AbstractFX& fx) { return fx.i2cReadRegisterU16BE(0x48, 3); },
   {0x12, 0x34}, {"i2cWrite 72 03 stop", "i2cRead 72 len 2 stop"}, 0x1234},
  {"i2cReadRegisterU16", [](AbstractFX& fx) { return fx.i2cReadRegisterU16(0x48, 3); },
   {0x12, 0x34}, {"i2cWrite 72 03 stop", "i2cRead 72 len 2 stop"}, 0x3412},
  {"i2cReadRegisterU32", [](AbstractFX& fx) { return fx.i2cReadRegisterU32(0x48, 3); },
   {1, 2, 3, 4}, {"i2cWrite 72 03 stop", "i2cRead 72 len 4 stop"}, 0x04030201},
};

TEST(AbstractFX, EveryAccessorMakesItsCallWithItsBytes) {
  for (const AccessorCase& c : g_accessors) {
    SCOPED_TRACE(c.name);
    RecordingFX fx;
    fx.readAnswer = c.readAnswer;
    EXPECT_EQ(c.call(fx), c.value);
    // The whole log is compared, so an extra transfer, a missing one or a changed order fails as
    // well as wrong bytes.
    EXPECT_EQ(fx.log, c.calls);
  }
}

struct VersionCase {
  Version actual;
  bool compatible;
};

// The first two numbers must match exactly and the third must be at least the required one. So
// 2.2.40 passes for 2.2.39, while 2.3.0 fails although it is newer, and the build number and tag
// don't count.
TEST(AbstractFX, FirmwareVersionCheckIgnoresTheBuild) {
  const Version required(2, 2, 39, 0);
  const VersionCase cases[] = {
    {Version(2, 2, 39, 0), true},  {Version(2, 2, 40, 0), true}, {Version(2, 2, 40, 9999), true},
    {Version(2, 2, 39, 7, "b"), true}, {Version(2, 2, 38, 0), false},
    {Version(2, 3, 0, 0), false},  {Version(2, 1, 99, 0), false}, {Version(3, 2, 39, 0), false},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.actual.toString());
    RecordingFX fx;
    fx.setFirmware(c.actual);
    EXPECT_EQ(fx.isFirmwareVersionCompatible(required), c.compatible);
    if (c.compatible) {
      EXPECT_NO_THROW(fx.checkFirmwareVersion(required));
      continue;
    }
    // Caught by hand rather than with EXPECT_THROW because the versions carried by the exception
    // are checked too. Reaching the line after the call means that nothing was thrown.
    try {
      fx.checkFirmwareVersion(required);
      ADD_FAILURE() << "accepted";
    } catch (const EInvalidFirmwareVersion& e) {
      // The text of what() is just the class name; the two versions are available only through the
      // getters.
      EXPECT_STREQ(e.what(), "EInvalidFirmwareVersion");
      EXPECT_EQ(e.getRequired().toString(), required.toString());
      EXPECT_EQ(e.getActual().toString(), c.actual.toString());
    }
  }
  EXPECT_STREQ(EInvalidVersion(required, required).what(), "EInvalidVersion");
}

std::vector<uint8_t> compressedWithZlib(const std::vector<uint8_t>& bytes) {
  // Room for the worst case. The length goes into compress2 as the buffer's capacity and comes
  // back as the size used, to which the stream is then cut.
  uLongf length = compressBound(bytes.size());
  std::vector<uint8_t> stream(length);
  EXPECT_EQ(compress2(stream.data(), &length, bytes.data(), bytes.size(), 9), Z_OK);
  stream.resize(length);
  return stream;
}

TEST(AbstractFX, FpgaImageIsInflatedWholeBeforeUpload) {
  std::vector<uint8_t> payload(5000);
  // The term i * 7 alone would repeat every 256 bytes. Adding i / 256 shifts each following block
  // by one, so index 0 holds 0 and index 256 holds 1, and a block inflated to the wrong place is
  // noticed.
  for (size_t i = 0; i < payload.size(); ++i)
    payload[i] = static_cast<uint8_t>(i * 7 + i / 256);
  const std::vector<uint8_t> stream = compressedWithZlib(payload);
  RecordingFX fx;
  // The fields are the compressed size, the compressed bytes and the size expected after
  // inflating.
  fx.loadFpgaImage({static_cast<uint32_t>(stream.size()), stream.data(), 5000});
  // A single entry proves that the image went out in one piece and not chunk by chunk as it was
  // inflated.
  EXPECT_EQ(fx.log, std::vector<std::string>{"upload 5000"});
  EXPECT_EQ(fx.uploaded, payload);
}

TEST(AbstractFX, EmptyImageUploadsNothing) {
  // Compressing nothing still gives a valid stream with a header and checksum, so this case
  // differs from a stream of zero bytes, which is refused below when data was promised.
  const std::vector<uint8_t> stream = compressedWithZlib({});
  RecordingFX fx;
  fx.loadFpgaImage({static_cast<uint32_t>(stream.size()), stream.data(), 0});
  // The upload call is still made, with a null pointer and size 0, so an override of upload has to
  // accept that.
  EXPECT_EQ(fx.log, std::vector<std::string>{"upload null 0"});
}

// A damaged stream never reaches the instrument as a partly zero image.
TEST(AbstractFX, DamagedImageThrowsBeforeUpload) {
  std::vector<uint8_t> payload(3000, 0x5C);
  payload[100] = 1;
  const std::vector<uint8_t> stream = compressedWithZlib(payload);
  std::vector<uint8_t> flipped = stream;
  // Inverts one byte in the middle on a copy, leaving the sound stream for the other cases.
  flipped[flipped.size() / 2] ^= 0xFF;
  struct Case {
    const char* name;
    // Holds pointers into stream and flipped, so both vectors must stay unchanged while the cases
    // run.
    CompressedImage image;
  } cases[] = {
    {"truncated", {static_cast<uint32_t>(stream.size() / 2), stream.data(), 3000}},
    {"corrupt", {static_cast<uint32_t>(flipped.size()), flipped.data(), 3000}},
    {"shorter than stated", {static_cast<uint32_t>(stream.size()), stream.data(), 3001}},
    {"longer than stated", {static_cast<uint32_t>(stream.size()), stream.data(), 2999}},
    {"empty stated as data", {0, stream.data(), 3000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingFX fx;
    // The true size is 3000, so stating 3001 or 2999 checks that a difference of one byte either
    // way is refused.
    EXPECT_THROW(fx.loadFpgaImage(c.image), std::runtime_error);
    // The exception alone isn't enough: the log must be empty, because an upload before the check
    // would already have sent the bad image.
    EXPECT_TRUE(fx.log.empty());
  }
}

}  // namespace
