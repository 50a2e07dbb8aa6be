/*
 * Runs the FX2 controller object against a simulated firmware model and checks both ends: what the
 * calls return or throw, and which transfers reached the wire. The fixture plugs the model into an
 * in-process host; each test opens the controller through the device listing, often sets a mark in
 * the transcript, then compares the OUT transfers recorded after it. Replies that stall, fall
 * short or carry a failing result are set on the model per command byte, before the call that is
 * to meet them. Settings that construction itself reads, such as the firmware version, have to be
 * in place before open().
 */
#include "hw/usb_listed_device.h"
#include "hw/usb_wait_recorder.h"
#include "instruments/fx2/fx2_firmware_model.h"
#include "usb/fx2.h"
#include "usb/open_errors.h"
#include "support/python.h"
#include "usbsim/inprocess/hosts.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <numeric>
#include <stdexcept>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;
using Zorvan::Test::Instruments::Fx2FirmwareModel;
using Record = UsbSim::Transcript::Record;

namespace {

// Used both to build the model and to look it up in the listing, so the two cannot drift apart.
constexpr uint16_t kFx2ProductId = 0x7102;

// The family's FX2 firmware on the in-process host, with the controller
// object opened on it.
class FX2Test : public testing::Test {
protected:
  // The constructor body runs after the members below are initialised, so the model is plugged in
  // while the library reference is already held.
  FX2Test() { host->plug(model); }

  // Construction already talks to the firmware, so its transfers are in the transcript when this
  // returns; tests that count transfers set a mark afterwards. An exception from here ends the
  // test as failed.
  std::unique_ptr<FX2> open() {
    ListedUsbDevice listed(kFx2ProductId);
    // Checked first so that a missing device gives a clear message instead of a null item reaching
    // USBIO.
    if (listed.item() == nullptr)
      throw std::runtime_error("the simulated device was never listed");
    return std::make_unique<FX2>(std::make_shared<USBIO>(listed.item()));
  }

  // The OUT transfers on one endpoint since the mark.
  std::vector<std::vector<uint8_t>> outs(uint8_t endpoint) const {
    // Goes by the endpoint alone, so the result keeps the order within one endpoint but says
    // nothing about how transfers on different endpoints interleave.
    std::vector<std::vector<uint8_t>> found;
    const auto records = model->transcript().records();
    for (size_t i = mark; i < records.size(); ++i) {
      if (records[i].kind == Record::Kind::Out && records[i].endpoint == endpoint)
        found.push_back(records[i].data);
    }
    return found;
  }
  void setMark() { mark = model->transcript().records().size(); }
  // Counts records of every kind, so zero means that nothing at all was recorded. The unsigned
  // subtraction relies on the transcript never shrinking after the mark.
  size_t recordsSinceMark() const { return model->transcript().records().size() - mark; }

  std::shared_ptr<Fx2FirmwareModel> model =
    std::make_shared<Fx2FirmwareModel>(ZORVAN_USB_VENDOR_ID, kFx2ProductId);
  // The back end is added before the library starts and stays until after
  // it stopped.
  std::unique_ptr<UsbSim::Host> host = UsbSim::makeHost("inprocess");
  // Declared after the host, so it is destroyed before it; moving it up would reverse both the
  // start and the stop order.
  UsbLibraryReference library;
  // Without a setMark() call, outs() covers the whole transcript, the commands of construction
  // included.
  size_t mark = 0;
};

// The values wrap at 256: counting(256, 3) runs from 3 to 255 and ends with 0, 1, 2.
std::vector<uint8_t> counting(size_t length, uint8_t first = 0) {
  std::vector<uint8_t> bytes(length);
  std::iota(bytes.begin(), bytes.end(), first);
  return bytes;
}

TEST_F(FX2Test, ConstructionRestartsTheCpuAndTakesTheVersionPastLongReplies) {
  model->setFirmwareVersion(2, 3, 4, 5);
  // Three bytes beyond the eleven are read and dropped before the version.
  model->setInfoLength(14);
  auto fx2 = open();
  EXPECT_EQ(model->restarts(), 1u);
  const Version& v = fx2->getFirmwareVersion();
  EXPECT_EQ(v.getMajor(), 2);
  EXPECT_EQ(v.getMinor(), 3);
  EXPECT_EQ(v.getRelease(), 4);
  EXPECT_EQ(v.getBuild(), 5);
  EXPECT_EQ(fx2->family(), ControllerFamily::FX2);
  // The dropped bytes do not linger: the next command reads its own reply.
  bool triggered = true;
  // Starts as true, so the false expected below can only have come from the reply.
  EXPECT_TRUE(fx2->isTriggered(triggered));
  EXPECT_FALSE(triggered);
}

TEST_F(FX2Test, FailedInformationCommandFailsTheConstruction) {
  // Set before open(), because the command with byte 0x00 is sent during construction.
  model->stallReply(0x00);
  try {
    open();
    FAIL() << "no exception";
  } catch (const EInitializationErrorFX2GetInfoFailed& e) {
    EXPECT_STREQ(e.what(), "FX2 getInfo failed");
    EXPECT_EQ(e.getCode(), 10004u);
  }
}

TEST_F(FX2Test, EepromReadsThroughTheCommandWhileThePipeIsOff) {
  model->setEeprom(counting(256, 3));
  auto fx2 = open();
  std::vector<uint8_t> bytes(20);
  // The image starts at 3, so address 100 holds 103 and twenty bytes run from 103 to 122.
  ASSERT_TRUE(fx2->readEeprom(100, bytes.data(), 20));
  EXPECT_EQ(bytes, counting(20, 103));
  // Address and length both go high byte first. back() is used because no mark was set and the
  // commands of construction come earlier.
  EXPECT_EQ(outs(0x01).back(), std::vector<uint8_t>({0x01, 0x00, 100, 0x00, 20}));
}

TEST_F(FX2Test, EepromReadWithThePipeOnGoesByI2CPagesAndLeavesTheEventEndpoint) {
  model->setEeprom(counting(256));
  auto fx2 = open();
  ASSERT_TRUE(fx2->pipeOn());
  setMark();
  std::vector<uint8_t> bytes(10);
  // Ten bytes from address 30 are split at 32: two bytes up to the boundary, then the remaining
  // eight. Each part takes a write of the two-byte address followed by a read, which gives the
  // four commands below.
  ASSERT_TRUE(fx2->readEeprom(30, bytes.data(), 10));
  EXPECT_EQ(bytes, counting(10, 30));
  const std::vector<std::vector<uint8_t>> expected = {
    {0x20, 0x00, 0x51, 0x02, 0x00, 0x02, 0x00, 30},
    {0x20, 0x00, 0x51, 0x04, 0x00, 0x02},
    {0x20, 0x00, 0x51, 0x02, 0x00, 0x02, 0x00, 32},
    {0x20, 0x00, 0x51, 0x04, 0x00, 0x08},
  };
  EXPECT_EQ(outs(0x01), expected);
}

TEST_F(FX2Test, EepromWriteInChunksFallsBackToI2CPagesWithWaits) {
  auto fx2 = open();
  fx2->setEepromPageSize(16);
  // Driver and model are given the same page size, so the pages the driver cuts match those the
  // model stores.
  model->setEepromPageSize(16);
  model->setEepromResult(2);
  // Created after open(), so waits during construction are not in the list.
  UsbWaitRecorder waits;
  setMark();
  const auto data = counting(40, 0x40);
  ASSERT_TRUE(fx2->writeEeprom(0, data.data(), 40));
  const auto commands = outs(0x01);
  std::vector<std::vector<uint8_t>> eepromCommands, pages;
  for (const auto& c : commands)
    (c[0] == 0x02 ? eepromCommands : pages).push_back(c);
  // The forty bytes are cut into chunks of 32 and 8. The command is tried again for the second
  // chunk although the first was refused.
  EXPECT_EQ(eepromCommands, (std::vector<std::vector<uint8_t>>{{0x02, 0, 0, 0, 32},
                                                               {0x02, 0, 32, 0, 8}}));
  // The 32-byte chunk becomes two pages of 16 and the 8-byte chunk a third. Each page command is
  // six header bytes, two address bytes and the data.
  ASSERT_EQ(pages.size(), 3u);
  EXPECT_EQ(pages[0].size(), 6u + 2 + 16);
  EXPECT_EQ(pages[2].size(), 6u + 2 + 8);
  // Three pages but a single wait: the pause does not follow each page.
  EXPECT_EQ(waits.waits(), std::vector<std::chrono::microseconds>({100ms}));
  const auto eeprom = model->eeprom();
  EXPECT_EQ(std::vector<uint8_t>(eeprom.begin(), eeprom.begin() + 40), data);
}

TEST_F(FX2Test, EepromWriteThroughTheCommandSendsTheDataOnItsEndpoint) {
  auto fx2 = open();
  setMark();
  const auto data = counting(12, 9);
  ASSERT_TRUE(fx2->writeEeprom(200, data.data(), 12));
  EXPECT_EQ(outs(0x02), std::vector<std::vector<uint8_t>>({data}));
  const auto eeprom = model->eeprom();
  EXPECT_EQ(std::vector<uint8_t>(eeprom.begin() + 200, eeprom.begin() + 212), data);
  // The identifiers are stored low byte first, so 0x1234 becomes 0x34, 0x12 in the header.
  EXPECT_TRUE(fx2->writeBootHeader(0x1234, 0x5678));
  const auto header = model->eeprom();
  EXPECT_EQ(std::vector<uint8_t>(header.begin(), header.begin() + 8),
            std::vector<uint8_t>({0xC0, 0x34, 0x12, 0x78, 0x56, 0, 0, 1}));
}

TEST_F(FX2Test, EepromFallbacksPastTheirRangeFailWithoutTouchingTheBus) {
  auto fx2 = open();
  model->setEepromResult(2);
  std::vector<uint8_t> bytes(16);
  setMark();
  // 4090 + 16 = 4106 runs past 4096. The command goes out first and is refused with result 2; only
  // then does the fallback turn the range down.
  EXPECT_FALSE(fx2->writeEeprom(4090, bytes.data(), 16));
  EXPECT_EQ(outs(0x01).size(), 1u);  // the 0x02 command only
  ASSERT_TRUE(fx2->pipeOn());
  setMark();
  // With the pipe on, the read goes straight to the I2C path, so not even the 0x01 command is
  // sent.
  EXPECT_FALSE(fx2->readEeprom(4090, bytes.data(), 16));
  EXPECT_EQ(recordsSinceMark(), 0u);
  model->setEepromResult(5);
  fx2->pipeOff();
  // Address 0 is within the fallback's range, so this failure shows that result 5, unlike 2, does
  // not lead to the fallback.
  EXPECT_FALSE(fx2->writeEeprom(0, bytes.data(), 16));
}

// Lengths out of range are refused before anything goes out.
TEST_F(FX2Test, BadLengthsFailBeforeAnyTransfer) {
  auto fx2 = open();
  // Larger than every length tried below, so no call is given a length beyond its buffer.
  std::vector<uint8_t> buffer(70000);
  setMark();
  // The longest write is 58 bytes, which with the six-byte command header makes 64; the longest
  // read is 61. Both limits are tried from the accepted side at the end of the test.
  EXPECT_THROW(fx2->i2cWrite(0x50, buffer.data(), 59, true), I2CUnknownError);
  EXPECT_THROW(fx2->i2cRead(0x50, buffer.data(), 62, true), I2CUnknownError);
  // 65536 becomes 0 when cut to sixteen bits, so the length has to be checked before it is
  // narrowed.
  EXPECT_THROW(fx2->i2cRead(0x50, buffer.data(), 65536, true), I2CUnknownError);
  try {
    fx2->readRegister(1, buffer.data(), 256);
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "buffer size too big");
  }
  try {
    fx2->writeRegister(1, buffer.data(), 256);
    FAIL();
  } catch (const std::logic_error& e) {
    EXPECT_STREQ(e.what(), "data size too big");
  }
  EXPECT_FALSE(fx2->spiWrite(1, buffer.data(), 62));
  EXPECT_FALSE(fx2->readEeprom(0, buffer.data(), 65536));
  EXPECT_FALSE(fx2->writeEeprom(0, buffer.data(), 65536));
  EXPECT_EQ(recordsSinceMark(), 0u);
  // Attached only now, since the refused calls above never get as far as a device. Both handlers
  // return 0, which the driver takes as success.
  model->attachI2C(0x50, {.write = [](const std::vector<uint8_t>&, bool) -> uint8_t { return 0; },
                          .read = [](size_t n, std::vector<uint8_t>& out) -> uint8_t {
                            out.assign(n, 0x5A);
                            return 0;
                          }});
  EXPECT_NO_THROW(fx2->i2cWrite(0x50, buffer.data(), 58, true));
  std::vector<uint8_t> read(61);
  EXPECT_NO_THROW(fx2->i2cRead(0x50, read.data(), 61, true));
  EXPECT_EQ(read, std::vector<uint8_t>(61, 0x5A));
  EXPECT_TRUE(fx2->spiWrite(1, buffer.data(), 61));
}

TEST_F(FX2Test, I2CStatusesRaiseTheirErrors) {
  auto fx2 = open();
  uint8_t byte = 0;
  // The last entry stands for statuses without a text of their own.
  const struct {
    uint8_t status;
    const char* text;
  } cases[] = {{1, "I2C no ack"}, {2, "I2C bit error"}, {7, "I2C unknown error"}};
  for (const auto& c : cases) {
    model->setI2CStatus(c.status);
    try {
      fx2->i2cWrite(0x51, &byte, 1, true);
      ADD_FAILURE() << int(c.status);
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.text);
    }
  }
  model->setI2CStatus(0);
  // The I2C status is cleared first, so the failing command result is the only cause left; it
  // raises a different exception type.
  model->setResult(0x20, 1);
  EXPECT_THROW(fx2->i2cRead(0x51, &byte, 1, true), FX2ResultError);
}

TEST_F(FX2Test, PipeOnTwiceSendsNothingTheSecondTime) {
  auto fx2 = open();
  ASSERT_TRUE(fx2->pipeOn());
  setMark();
  EXPECT_FALSE(fx2->pipeOn());
  EXPECT_EQ(recordsSinceMark(), 0u);
  // The event is still accepted, so the refused second pipeOn() left the running pipe alone.
  EXPECT_TRUE(model->sendEvent(7));
  EXPECT_TRUE(fx2->pipeOff());
  EXPECT_FALSE(model->pipeActive());
  EXPECT_FALSE(fx2->pipeOff());
}

// A refused pipe switch must leave no USB pipe behind that would swallow
// the EEPROM data on 0x88 and refuse every later switch.
TEST_F(FX2Test, RefusedPipeOnStopsTheUsbPipeAgain) {
  model->setEeprom(counting(64));
  auto fx2 = open();
  model->setResult(0x31, 1);
  EXPECT_FALSE(fx2->pipeOn());
  EXPECT_FALSE(fx2->isPipeActive());
  std::vector<uint8_t> bytes(8);
  // Succeeds through the 0x01 command, whose data could not arrive if the USB pipe were still
  // reading.
  EXPECT_TRUE(fx2->readEeprom(0, bytes.data(), 8));
  EXPECT_EQ(bytes, counting(8));
  model->behaveNormally(0x31);
  EXPECT_TRUE(fx2->pipeOn());
}

// Phases of no bytes move nothing and leave no reply unread.
TEST_F(FX2Test, EmptyDataPhasesFinishTheirSequence) {
  auto fx2 = open();
  setMark();
  EXPECT_TRUE(fx2->readEeprom(0, nullptr, 0));
  EXPECT_TRUE(fx2->writeEeprom(0, nullptr, 0));
  // Checked here because only the EEPROM calls are expected to send nothing; the calls below are
  // held only to finishing properly.
  EXPECT_EQ(recordsSinceMark(), 0u);
  EXPECT_NO_THROW(fx2->upload(nullptr, 0));
  EXPECT_TRUE(fx2->readData(0, 0, 0, 2, nullptr));
  EXPECT_TRUE(fx2->writeData(nullptr, 0));
  // Each command still reads its own reply.
  uint8_t value = 0x33;
  fx2->writeRegister(0x40, &value, 1);
  // Cleared so that 0x33 has to come back from the device.
  value = 0;
  fx2->readRegister(0x40, &value, 1);
  EXPECT_EQ(value, 0x33);
}

TEST_F(FX2Test, UploadConfiguresOnlyFromAWholeContainer) {
  auto fx2 = open();
  const auto payload = counting(1000);
  // The header is sixteen bytes: four letters, the byte 2, the role 12, two zeros, then payload
  // length and CRC-32, both low byte first. The length 1000 is appended as E8 03 00 00.
  std::vector<uint8_t> container = {'Z', 'V', 'B', 'S', 2, 12, 0, 0};
  const uint32_t length = 1000;
  const uint32_t crc = static_cast<uint32_t>(crc32(0, payload.data(), 1000));
  for (uint32_t v : {length, crc})
    for (int i = 0; i < 4; ++i)
      container.push_back(static_cast<uint8_t>(v >> (8 * i)));
  container.insert(container.end(), payload.begin(), payload.end());
  auto damaged = container;
  // Flips one payload bit after the CRC was taken, so the length still fits and only the checksum
  // disagrees.
  damaged.back() ^= 1;
  fx2->upload(damaged.data(), static_cast<uint32_t>(damaged.size()));
  EXPECT_FALSE(model->configuredRole());
  setMark();
  fx2->upload(container.data(), static_cast<uint32_t>(container.size()));
  EXPECT_EQ(model->configuredRole(), std::optional<uint8_t>(12));
  const uint32_t size = static_cast<uint32_t>(container.size());
  // The command carries the size of the whole container high byte first, opposite to the
  // container's own fields: 1016 goes out as 00 00 03 F8.
  EXPECT_EQ(outs(0x01).front(),
            std::vector<uint8_t>({0x10, uint8_t(size >> 24), uint8_t(size >> 16),
                                  uint8_t(size >> 8), uint8_t(size)}));
}

TEST_F(FX2Test, DataReadsFetchTheWindowAsked) {
  auto fx2 = open();
  setMark();
  std::vector<uint16_t> samples(50);
  ASSERT_TRUE(fx2->readData(2, 1000, 50, 2, samples.data()));
  for (uint32_t i = 0; i < 50; ++i)
    ASSERT_EQ(samples[i], Fx2FirmwareModel::sampleValue(2, 1000 + i)) << i;
  // Channel 2, start 1000 as E8 03 00 00, count 50 and width 2, with the numbers low byte first.
  EXPECT_EQ(outs(0x01).front(),
            std::vector<uint8_t>({0x03, 2, 0xE8, 0x03, 0, 0, 50, 0, 0, 0, 2}));
  std::vector<uint8_t> bytes(30);
  ASSERT_TRUE(fx2->readDataAcknowledged(1, 5, 30, 1, bytes.data()));
  // The window starts at sample 5, so index 4 is sample 9; with a width of one byte only its low
  // byte is compared.
  EXPECT_EQ(bytes[4], static_cast<uint8_t>(Fx2FirmwareModel::sampleValue(1, 9)));
  EXPECT_EQ(outs(0x01).back(), std::vector<uint8_t>({0xF6}));
}

TEST_F(FX2Test, GeneratorDataGoesOutBetweenItsCommands) {
  auto fx2 = open();
  setMark();
  const auto data = counting(100);
  ASSERT_TRUE(fx2->writeDataAt(0x123456, 100, data.data(), 100));
  // The address takes three bytes, low byte first. That the data falls between the two commands is
  // shown by the decoded transcript in TranscriptDecodesToTheOperations, as outs() keeps endpoints
  // apart.
  EXPECT_EQ(outs(0x01), (std::vector<std::vector<uint8_t>>{
                          {0x09, 0x56, 0x34, 0x12, 100, 0, 0, 0, 0}, {0x08}}));
  EXPECT_EQ(outs(0x04), std::vector<std::vector<uint8_t>>({data}));
  EXPECT_EQ(model->generatorData(), data);
}

// A firmware that stalls or says nothing ends the sequence with a failure,
// bounded by the transfer time-out.
TEST_F(FX2Test, StallOrSilenceMidCommandFails) {
  auto fx2 = open();
  // Each failure is set on a different command, so an earlier one does not affect the calls after
  // it.
  model->stallReply(0x0A);
  EXPECT_FALSE(fx2->forceTrigger());
  model->silence(0x41);
  EXPECT_FALSE(fx2->enableEvent(1));
  model->shortReply(0x05);
  const uint8_t block[4] = {0xFF, 1, 2, 3};
  EXPECT_FALSE(fx2->start(block, 4));
  model->setResult(0x11, 3);
  uint8_t value = 0;
  EXPECT_THROW(fx2->readRegister(0, &value, 1), FX2ResultError);
  model->setResult(0x03, 1);
  std::vector<uint8_t> bytes(4);
  EXPECT_FALSE(fx2->readDataAcknowledged(0, 0, 4, 1, bytes.data()));
  // The acknowledge byte is the last thing sent even though the read failed.
  EXPECT_EQ(outs(0x01).back(), std::vector<uint8_t>({0xF6}));
}

TEST_F(FX2Test, DestructionSwitchesThePipeOff) {
  auto fx2 = open();
  ASSERT_TRUE(fx2->pipeOn());
  EXPECT_TRUE(model->pipeActive());
  // The fixture still shares ownership of the model, so its state can be read once the controller
  // is gone.
  fx2.reset();
  EXPECT_FALSE(model->pipeActive());
}

}  // namespace

namespace {

// The bytes on the wire, decoded independently of the driver.
TEST_F(FX2Test, TranscriptDecodesToTheOperations) {
  model->setEeprom(counting(64));
  auto fx2 = open();
  setMark();
  // The text so far is cut off as a prefix below, which works only because the transcript is
  // appended to. This leaves construction out of the decoded operations.
  const auto before = model->transcript().text();
  std::vector<uint8_t> bytes(16);
  ASSERT_TRUE(fx2->readEeprom(0x0102, bytes.data(), 3));
  ASSERT_TRUE(fx2->writeEeprom(0x0304, bytes.data(), 5));
  ASSERT_TRUE(fx2->readData(3, 0x01020304, 5, 2, bytes.data()));
  ASSERT_TRUE(fx2->writeDataAt(0x010203, 7, bytes.data(), 7));
  uint8_t value = 0xAB;
  fx2->writeRegister(0x1234, &value, 1);
  fx2->readRegister(0x1234, &value, 1);
  const uint8_t address[2] = {0x00, 0x10};
  fx2->i2cWrite(0x51, address, 2, false);
  fx2->i2cRead(0x51, bytes.data(), 4, true);
  fx2->setI2CSpeed(400000);
  // The firmware reports its bus at 100 kHz whatever it was asked.
  EXPECT_EQ(fx2->getI2CSpeed(), 100000u);
  // Appears in the transcript as an ordinary EEPROM write of eight bytes at address 0, the data
  // being 0xFF.
  ASSERT_TRUE(fx2->eraseBootHeader());
  const uint8_t spi = 0x5C;
  ASSERT_TRUE(fx2->spiWrite(2, &spi, 1));
  // The pipe comes last: with it on, an EEPROM read would go out as I2C pages and decode
  // differently.
  ASSERT_TRUE(fx2->pipeOn());
  ASSERT_TRUE(fx2->pipeOff());
  const std::string text = model->transcript().text().substr(before.size());
  // The script receives the transcript text as its input. The wire numbers come back in decimal,
  // so address 0x0102 reads 258 and start 0x01020304 reads 16909060.
  const std::string decoded =
    runPython("exec(open('" ZORVAN_SOURCE_DIR "/tests/hw/fx2_transcript_decode.py').read())", text);
  EXPECT_EQ(decoded,
            "readEeprom address=258 length=3\n"
            "writeEeprom address=772 length=5\n"
            "data endpoint=0x02 length=5\n"
            "readData channel=3 start=16909060 count=5 width=2\n"
            "writeDataAt address=66051 length=7\n"
            "data endpoint=0x04 length=7\n"
            "endWrite\n"
            "writeRegister register=4660 length=1 data=ab\n"
            "readRegister register=4660 length=1\n"
            "i2cWrite device=0x51 nostop length=2 data=0010\n"
            "i2cRead device=0x51 stop length=4\n"
            "setI2CSpeed code=4\n"
            "getI2CSpeed\n"
            "writeEeprom address=0 length=8\n"
            "data endpoint=0x02 length=8\n"
            "spiWrite selector=2 length=1 data=5c\n"
            "pipeOn\n"
            "pipeOff\n");
  const auto eeprom = model->eeprom();
  EXPECT_EQ(std::vector<uint8_t>(eeprom.begin(), eeprom.begin() + 8), std::vector<uint8_t>(8, 0xFF))
      << "the boot header is erased";
}

// A service re-enumeration is a vendor request the running firmware refuses;
// the refusal is thrown.
TEST_F(FX2Test, RenumerationAsksTheDeviceAndThrowsItsRefusal) {
  auto fx2 = open();
  setMark();
  EXPECT_THROW(fx2->renumerate(), std::exception);
  const auto records = model->transcript().records();
  size_t asked = 0;
  for (size_t i = mark; i < records.size(); ++i) {
    // Request type 0x40 is a vendor request from host to device. Counting from the mark leaves out
    // control transfers made while opening.
    if (records[i].kind == Record::Kind::Control && records[i].setup.requestType == 0x40 &&
        records[i].setup.request == 0xD2)
      ++asked;
  }
  EXPECT_EQ(asked, 1u);
}

}  // namespace

namespace {

// The device leaving mid-sequence fails the operation; it does not hang.
TEST_F(FX2Test, UnplugMidCommandFails) {
  auto fx2 = open();
  // The first register read still completes, as an exception from it would fail the test; the
  // device leaves at the command after it.
  model->unplugAtCommand(2);
  uint8_t value = 0;
  fx2->readRegister(0, &value, 1);
  EXPECT_FALSE(fx2->forceTrigger());
  // Repeated to show that later calls fail as well once the device is gone. forceTrigger() reports
  // this by returning false, readRegister() by throwing.
  EXPECT_FALSE(fx2->forceTrigger());
  EXPECT_THROW(fx2->readRegister(0, &value, 1), std::exception);
}

}  // namespace
