/*
 * Checks the FX3 controller object against the simulated firmware, both by what its calls return
 * and by the USB traffic they cause. Most tests open the controller, mark the transcript, make a
 * few calls and then compare the control requests or bulk packets recorded since. The model also
 * plays the faults: bad headers, a device that never gets ready, wrong read-backs and I2C
 * refusals. Tests that loop over cases keep one model throughout, so each case has to set its own
 * state and mark.
 */
#include "hw/kxf/fx3_fixture.h"

#include "usb/fx2.h"
#include "usb/open_errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

class FX3Test : public Fx3Fixture {};

// The control requests of one bRequest since the mark.
std::vector<UsbSim::ControlSetup> requestsOf(const std::vector<UsbSim::Transcript::Record>& records,
                                             uint8_t request) {
  // Transcript order is kept, so the tests can index the result as the order of sending.
  std::vector<UsbSim::ControlSetup> found;
  for (const auto& r : records)
    if (r.kind == UsbSim::Transcript::Record::Kind::Control && r.setup.request == request)
      found.push_back(r.setup);
  return found;
}

TEST_F(FX3Test, ConstructionReadsHeaderExtraBlockAndDataIntoTheCache) {
  model->setFirmwareVersion(1, 1, 9, 3);
  auto eeprom = fx3EepromImage(0x8000, 300, 0x7F00, 32);
  // Byte values wrap at 256: the last one, 299 * 7 = 2093, is stored as 45.
  for (size_t i = 0; i < 300; ++i)
    eeprom[0x8000 + i] = static_cast<uint8_t>(i * 7);
  eeprom[0x7F00] = 0xAB;
  eeprom[0x4000] = 0x11;  // outside every range: never read
  model->setEeprom(eeprom);
  auto fx3 = open();
  EXPECT_EQ(versionNumbers(fx3->getFirmwareVersion()), (std::array<uint16_t, 4>{1, 1, 9, 3}));
  EXPECT_EQ(fx3->family(), ControllerFamily::FX3);
  EXPECT_EQ(model->i2cClock(), 1000000u);
  EXPECT_TRUE(model->pipeEnabledByFirmware());
  const auto& cache = fx3->getEepromImage().bytes;
  EXPECT_EQ(cache[0x8000 + 299], static_cast<uint8_t>(299 * 7));
  EXPECT_EQ(cache[0x7F00], 0xAB);
  // The device holds 0x11 here, so 0xFF in the cache shows that the byte was not fetched.
  EXPECT_EQ(cache[0x4000], 0xFF);
  const auto reads = requestsOf(model->transcript().records(), 0xB6);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[0].index, 0);
  // One read from address 0 covers the 128 bytes before the header and its 80 bytes, 208 in all.
  EXPECT_EQ(reads[0].length, 208);
  EXPECT_EQ(reads[1].index, 0x7F00);
  EXPECT_EQ(reads[1].length, 32);
  EXPECT_EQ(reads[2].index, 0x8000);
  EXPECT_EQ(reads[2].length, 300);
  const auto ba = requestsOf(model->transcript().records(), 0xBA);
  ASSERT_EQ(ba.size(), 1u);
  EXPECT_EQ(ba[0].value, 0);
  // Dropping the last reference destroys the controller, which sends a second 0xBA request, now
  // with value 1 instead of 0.
  fx3.reset();
  const auto after = requestsOf(model->transcript().records(), 0xBA);
  ASSERT_EQ(after.size(), 2u);
  EXPECT_EQ(after[1].value, 1);
}

TEST_F(FX3Test, HeaderCasesOfTheConstruction) {
  struct Case {
    const char* name;
    uint16_t headerSize;
    uint16_t extraLength;
    uint16_t dataOffset;
    const char* error;
    // Number of 0xB6 requests expected: one for the header, and one more for the data when the
    // header is accepted. Data at 0xFFF0 with length 100 would end at 65620, past 65536, and is
    // refused before a second read.
    size_t eepromReads;
  } cases[] = {
    {"unprogrammed", 0xFFFF, 32, 0x8000, "Invalid EEPROM header!", 1},
    {"no extra block", 80, 0xFFFF, 0x8000, nullptr, 2},
    {"data past the image", 80, 0xFFFF, 0xFFF0, "Failed to read EEPROM!", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto eeprom = fx3EepromImage(c.dataOffset, 100, 0x7F00, c.extraLength);
    // fx3EepromImage() writes a header size of 80 every time, so the case's own size is patched
    // over it, low byte first.
    eeprom[128] = static_cast<uint8_t>(c.headerSize);
    eeprom[129] = static_cast<uint8_t>(c.headerSize >> 8);
    model->setEeprom(eeprom);
    setMark();
    if (c.error == nullptr) {
      EXPECT_NO_THROW(open());
    } else {
      try {
        open();
        // ADD_FAILURE() records the failure and goes on, so the read count below and the remaining
        // cases are still checked.
        ADD_FAILURE() << "no exception";
      } catch (const EInvalidEeprom& e) {
        EXPECT_STREQ(e.what(), c.error);
      }
    }
    EXPECT_EQ(requestsOf(sinceMark(), 0xB6).size(), c.eepromReads);
  }
}

TEST_F(FX3Test, EepromReadBoundsAndPieces) {
  auto fx3 = open();
  std::vector<uint8_t> buffer(5000);
  setMark();
  // 65000 + 536 is exactly 65536, the end of the image; one byte more is refused. The request
  // count below shows that the three refused calls send nothing.
  EXPECT_TRUE(fx3->readEeprom(65000, buffer.data(), 536));
  EXPECT_FALSE(fx3->readEeprom(65000, buffer.data(), 537));
  EXPECT_FALSE(fx3->readEeprom(0, buffer.data(), 0));
  EXPECT_FALSE(fx3->readEeprom(0, nullptr, 4));
  EXPECT_EQ(requestsOf(sinceMark(), 0xB6).size(), 1u);
  setMark();
  EXPECT_TRUE(fx3->readEeprom(1000, buffer.data(), 5000));
  const auto reads = requestsOf(sinceMark(), 0xB6);
  ASSERT_EQ(reads.size(), 3u);
  // Pieces hold 2048 bytes at most: 5000 bytes from 1000 become 2048 at 1000, 2048 at 3048 and the
  // remaining 904 at 5096.
  EXPECT_EQ(reads[1].index, 3048);
  EXPECT_EQ(reads[2].length, 904);
}

TEST_F(FX3Test, RegisterReadsRoundTheReplyToFours) {
  auto fx3 = open();
  for (uint8_t r = 0; r < 8; ++r)
    model->setRegisterValue(static_cast<uint8_t>(40 + r), static_cast<uint8_t>(0xA0 + r));
  setMark();
  uint8_t three[3] = {};
  fx3->readRegister(40, three, 3);
  EXPECT_EQ(three[2], 0xA2);
  // The fourth reply byte of the first read is gone: this read gets its own.
  uint8_t four[4] = {};
  fx3->readRegister(44, four, 4);
  // A leftover byte of the earlier reply would show up here as 0xA3.
  EXPECT_EQ(four[0], 0xA4);
  EXPECT_EQ(four[3], 0xA7);
  const auto packets = outsSinceMark(0x01);
  ASSERT_EQ(packets.size(), 2u);
  // A short command is padded with zeros to 32 bytes; the register number and the count asked for,
  // 3 and not the rounded 4, stand in bytes 1 and 2.
  std::vector<uint8_t> expected(32, 0);
  expected[0] = 'r';
  expected[1] = 40;
  expected[2] = 3;
  expected[3] = 1;
  EXPECT_EQ(packets[0], expected);
  // The lowest register gives the lowest byte: 0xA0, 0xA1, 0xA2 make 0xA2A1A0.
  EXPECT_EQ(fx3->readRegisterU24(40), 0xA2A1A0u);
}

TEST_F(FX3Test, RegisterWritePacketLengths) {
  auto fx3 = open();
  struct Case {
    uint32_t count;
    size_t packet;
    uint8_t flag;
  } cases[] = {{29, 36, 1}, {28, 32, 1}, {1, 32, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.count);
    std::vector<uint8_t> data(c.count, 0x5C);
    setMark();
    fx3->writeRegister(100, data.data(), c.count);
    const auto packets = outsSinceMark(0x01);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0].size(), c.packet);
    EXPECT_EQ(packets[0][0], 'w');
    EXPECT_EQ(packets[0][2], c.count);
    EXPECT_EQ(packets[0][3], c.flag);
    EXPECT_EQ(packets[0][4 + c.count - 1], 0x5C);
    // The last register of the run is checked, since a write cut short would miss that one first;
    // for 29 bytes it is register 128.
    EXPECT_EQ(model->registerValue(static_cast<uint8_t>(100 + c.count - 1)), 0x5C);
  }
}

TEST_F(FX3Test, RegisterArgumentsOutOfRangeSendNothing) {
  auto fx3 = open();
  uint8_t buffer[256] = {};
  setMark();
  // Register and count each take one byte of the command packet, so 256 is the first value that
  // does not fit. Reads and writes word the size error differently.
  struct Case {
    bool write;
    uint16_t reg;
    uint32_t count;
    const char* text;
  } cases[] = {{false, 256, 1, "Address out of range"},
               {false, 0, 256, "Size too big"},
               {true, 256, 1, "Address out of range"},
               {true, 0, 256, "data size too big"}};
  for (const auto& c : cases) {
    try {
      if (c.write)
        fx3->writeRegister(c.reg, buffer, c.count);
      else
        fx3->readRegister(c.reg, buffer, c.count);
      ADD_FAILURE() << "no exception";
    } catch (const std::logic_error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  EXPECT_TRUE(sinceMark().empty());
}

TEST_F(FX3Test, UploadPollsUpToThreeHundredTimes) {
  auto fx3 = open();
  const std::vector<uint8_t> bitstream = fx3TestBitstream(3000);
  {
    // Ready on the 300th poll: the upload goes on.
    model->setConfigurationPolls(299, 0, 2);
    // Each block has a recorder of its own, so the waits of one upload are not counted with those
    // of the other.
    UsbWaitRecorder waits;
    fx3->upload(bitstream.data(), static_cast<uint32_t>(bitstream.size()));
    EXPECT_TRUE(model->configured());
    EXPECT_EQ(waits.waits().size(), 301u);
  }
  {
    // With no poll count the device never gets ready, and the upload gives up after 300 polls,
    // each with a 1 ms wait.
    model->setConfigurationPolls(std::nullopt, 0, 0);
    UsbWaitRecorder waits;
    setMark();
    try {
      fx3->upload(bitstream.data(), static_cast<uint32_t>(bitstream.size()));
      FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Timeout");
    }
    const auto logged = waits.waits();
    EXPECT_EQ(logged, std::vector<std::chrono::microseconds>(300, 1ms));
    EXPECT_EQ(requestsOf(sinceMark(), 0xB3).size(), 300u);
    // Nothing of the bitstream went out.
    EXPECT_TRUE(outsSinceMark(0x01).empty());
  }
}

TEST_F(FX3Test, DamagedBitstreamNeverReportsDone) {
  auto fx3 = open();
  auto bitstream = fx3TestBitstream(100);
  // Byte 50 is payload byte 34, behind the 16 header bytes. The length and the stored CRC stay as
  // they were, so the payload no longer matches its CRC.
  bitstream[50] ^= 1;
  UsbWaitRecorder waits;
  EXPECT_THROW(fx3->upload(bitstream.data(), static_cast<uint32_t>(bitstream.size())),
               std::runtime_error);
}

TEST_F(FX3Test, VerifiedEepromWriteRetriesEachPieceFourTimes) {
  struct Case {
    size_t badReadBacks;
    bool written;
  } cases[] = {{3, true}, {4, false}};
  auto fx3 = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.badReadBacks);
    std::vector<uint8_t> data(3000);
    for (size_t i = 0; i < data.size(); ++i)
      data[i] = static_cast<uint8_t>(i ^ c.badReadBacks);
    model->setBadReadBacks(c.badReadBacks);
    setMark();
    EXPECT_EQ(fx3->writeEeprom(0x2000, data.data(), 3000), c.written);
    // Writes and read-backs share request 0xB6, so this list holds both. 3000 bytes make two
    // pieces: with three bad read-backs the first takes 4 * 2 requests and the second 2, ten in
    // all. On failure the second piece is never begun, which leaves 8.
    const auto writes = requestsOf(sinceMark(), 0xB6);
    // Each attempt is a write and its read-back.
    EXPECT_EQ(writes.size(), c.written ? 2u * (c.badReadBacks + 1) + 2 : 8u);
    const auto clocks = requestsOf(sinceMark(), 0xBB);
    ASSERT_EQ(clocks.size(), c.written ? 2u : 1u);
    // A successful write lowers the clock and raises it again, two 0xBB requests; a failed one
    // returns with the clock still at 400 kHz.
    EXPECT_EQ(model->i2cClock(), c.written ? 1000000u : 400000u);
    EXPECT_EQ(fx3->getEepromImage().bytes[0x2000 + 2999] == data[2999], c.written);
  }
}

TEST_F(FX3Test, EepromWriteBounds) {
  auto fx3 = open();
  uint8_t byte = 0;
  setMark();
  // Offset 65535 leaves room for one byte, so a length of two is refused.
  EXPECT_FALSE(fx3->writeEeprom(65536 - 1, &byte, 2));
  EXPECT_FALSE(fx3->writeEeprom(0, nullptr, 1));
  EXPECT_FALSE(fx3->writeEeprom(0, &byte, 0));
  EXPECT_TRUE(sinceMark().empty());
  EXPECT_TRUE(fx3->writeBootHeader(0x1234, 0x5678));
  const auto eeprom = model->eeprom();
  // After four fixed bytes the second argument comes before the first, each low byte first.
  EXPECT_EQ(std::vector<uint8_t>(eeprom.begin(), eeprom.begin() + 8),
            (std::vector<uint8_t>{0x43, 0x59, 0x0C, 0xB2, 0x78, 0x56, 0x34, 0x12}));
  EXPECT_TRUE(fx3->clearBootHeader());
  // Byte 7 held 0x12, the high byte of the first argument, before the clearing.
  EXPECT_EQ(model->eeprom()[7], 0xFF);
}

TEST_F(FX3Test, I2cTransfersAndTheirStatus) {
  auto fx3 = open();
  std::vector<uint8_t> written;
  model->attachI2C(0x30, {[&](const std::vector<uint8_t>& d) {
                            written = d;
                            return true;
                          },
                          [](size_t n, std::vector<uint8_t>& out) {
                            out.assign(n, 0x42);
                            return true;
                          }});
  fx3->i2cWriteRegisterU16(0x30, 0x10, 0x1234);
  // The register number goes out first, then the value low byte first.
  EXPECT_EQ(written, (std::vector<uint8_t>{0x10, 0x34, 0x12}));
  EXPECT_EQ(fx3->i2cReadRegisterU16(0x30, 0x10), 0x4242);
  // Nothing is attached at 0x31, so the missing answer has to surface as an exception for writes
  // and reads alike.
  EXPECT_THROW(fx3->i2cWriteU8(0x31, 1), I2CUnknownError);
  EXPECT_THROW(fx3->i2cReadU8(0x31), I2CUnknownError);
  uint8_t byte = 0;
  // Device 0x30 would answer, so the logic_error comes from the last argument being false and not
  // from the bus.
  EXPECT_THROW(fx3->i2cWrite(0x30, &byte, 1, false), std::logic_error);
  EXPECT_THROW(fx3->i2cRead(0x30, &byte, 1, false), std::logic_error);
}

TEST_F(FX3Test, RequestsWithoutData) {
  auto fx3 = open();
  setMark();
  fx3->requestB1();
  fx3->requestB2();
  fx3->requestB8();
  fx3->requestB9();
  fx3->requestBD();
  std::vector<uint8_t> seen;
  // Records of every kind are taken, so an extra transfer between the requests would also make the
  // comparison fail.
  for (const auto& r : sinceMark())
    seen.push_back(r.setup.request);
  EXPECT_EQ(seen, (std::vector<uint8_t>{0xB1, 0xB2, 0xB8, 0xB9, 0xBD}));
  EXPECT_EQ(FX3::commandPacketSize(0), 32u);
  EXPECT_EQ(FX3::commandPacketSize(33), 36u);
  fx3->setI2cClock(123456.6);
  // The clock is rounded to whole hertz; cutting off the fraction would give 123456.
  EXPECT_EQ(fx3->getI2cClock(), 123457.0);
}

// Two threads' I2C transactions on one controller: each write's status
// belongs to that write, and each register pointer to its own read.
TEST_F(FX3Test, I2cTransactionsOfTwoThreadsStayWhole) {
  auto fx3 = open();
  uint8_t pointer[2] = {};
  for (uint8_t device : {0x30, 0x31}) {
    // The device number is captured by value because the callbacks outlive this loop's variable.
    // The first byte written becomes the register pointer, and reads answer with it.
    model->attachI2C(device, {[&, device](const std::vector<uint8_t>& d) {
                                pointer[device - 0x30] = d[0];
                                // Device 0x31 refuses odd bytes.
                                return device == 0x30 || d.size() < 2 || d[1] % 2 == 0;
                              },
                              [&, device](size_t n, std::vector<uint8_t>& out) {
                                out.assign(n, pointer[device - 0x30]);
                                return true;
                              }});
  }
  std::atomic<int> wrong{0};
  auto worker = [&](uint8_t device) {
    for (int i = 0; i < 300; ++i) {
      // 300 rounds wrap past 255, so the values run from 0 to 255 and then from 0 to 43.
      const uint8_t value = static_cast<uint8_t>(i);
      try {
        fx3->i2cWriteRegisterU8(device, 1, value);
        // Both mix-ups count: a refusal that 0x31 should have reported and did not, and below one
        // that reached a write the device had accepted.
        if (device == 0x31 && value % 2 != 0)
          ++wrong;
      } catch (const I2CUnknownError&) {
        if (device == 0x30 || value % 2 == 0)
          ++wrong;
      }
      // The write above left the pointer at 1, so the answer equals value only if this read's own
      // pointer byte arrived before its data phase.
      if (fx3->i2cReadRegisterU8(device, value) != value)
        ++wrong;
    }
  };
  std::thread a(worker, 0x30);
  std::thread b(worker, 0x31);
  a.join();
  b.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
