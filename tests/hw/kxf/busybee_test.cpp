/*
 * Drives the C2 port and the programmer built on it against a simulated unit, and checks what
 * reaches the wire. A test takes a mark, calls the port or the programmer, and then filters the
 * packets sent since that mark: register 3 writes show which target is selected, packets starting
 * with 0x66 carry C2 streams. Waits are recorded by a UsbWaitRecorder, so time limits are checked
 * as counts of logged waits. Targets are numbered 1 to 5 at the port but 0 to 4 in the model.
 */
#include "hw/kxf/kxf_fixture.h"

#include "support/python.h"
#include "usb/compressed_image.h"
#include "usb/images/images.h"
#include "usb/kxf/busybee_programmer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

class BusyBeeTest : public KxfFixture {
protected:
  void SetUp() override { controller = open(); }

  // The register 3 values written since the mark.
  std::vector<uint8_t> selects() const {
    // A register write has 'w' in byte 0, the register number in byte 1 and the value in byte 4.
    // The order of the packets is kept, so a test can check that a deselect follows its select.
    std::vector<uint8_t> found;
    for (const auto& p : outsSinceMark())
      if (p[0] == 'w' && p[1] == 3)
        found.push_back(p[4]);
    return found;
  }
  std::vector<std::vector<uint8_t>> c2Packets() const {
    std::vector<std::vector<uint8_t>> found;
    for (const auto& p : outsSinceMark())
      if (p[0] == 0x66)
        found.push_back(p);
    return found;
  }

  std::shared_ptr<FX3> controller;
};

// Target n is selected by bit n - 1, so target 3 gives 0x04, and deselecting writes 0. Numbers
// outside 1 to 5 are refused before anything is sent, which the empty list after the first two
// calls proves.
TEST_F(BusyBeeTest, SelectRoutesOneTarget) {
  C2Port port(controller);
  setMark();
  EXPECT_FALSE(port.select(0));
  EXPECT_FALSE(port.select(6));
  EXPECT_TRUE(selects().empty());
  EXPECT_TRUE(port.select(3));
  EXPECT_TRUE(port.deselect());
  EXPECT_EQ(selects(), (std::vector<uint8_t>{0x04, 0x00}));
}

// The stream starts at offset 8, after a header with its length in byte 2. A stream of 247 bytes
// is the longest one accepted: 8 + 247 = 255, sent as a packet of 256. A single byte still fills a
// packet of 32, the rest being zeros.
TEST_F(BusyBeeTest, StreamLengthsAndPacketLayout) {
  C2Port port(controller);
  std::vector<uint8_t> stream(248, 0x02);
  setMark();
  EXPECT_FALSE(port.send(stream.data(), 248));
  EXPECT_TRUE(c2Packets().empty());
  EXPECT_TRUE(port.send(stream.data(), 247));
  const uint8_t reset = 0x04;
  EXPECT_TRUE(port.send(&reset, 1));
  const auto packets = c2Packets();
  ASSERT_EQ(packets.size(), 2u);
  EXPECT_EQ(packets[0].size(), 256u);
  EXPECT_EQ(packets[1], (std::vector<uint8_t>{0x66, 4, 1, 20, 0x40, 0, 0, 0, 0x04, 0, 0, 0, 0, 0,
                                              0,    0, 0, 0,  0,    0, 0, 0, 0,    0, 0, 0, 0, 0,
                                              0,    0, 0, 0}));
}

// Both cases log 100 waits of 100 us, so a read gives up after 10 ms. With 99 polls the reply is
// still caught by the last wait; with no reply at all the read returns an empty status.
TEST_F(BusyBeeTest, ReplyPollsUpToOneHundredTimes) {
  struct Case {
    std::optional<int> polls;
    bool read;
  } cases[] = {{99, true}, {std::nullopt, false}};
  for (const auto& c : cases) {
    C2Port port(controller);
    ASSERT_TRUE(port.select(1));
    model->setReplyPolls(c.polls);
    UsbWaitRecorder waits;
    std::optional<uint8_t> status = port.readStatus();
    EXPECT_EQ(status.has_value(), c.read);
    EXPECT_EQ(waits.waits(), std::vector<std::chrono::microseconds>(100, 100us));
    // Replies come at once again from here, which also resets the model for the next case.
    model->setReplyPolls(0);
    // A byte left over from the failed read is taken by the next read.
    if (!c.read) {
      EXPECT_TRUE(port.readStatus().has_value());
    }
    port.deselect();
  }
}

// The timeout is in microseconds and is waited out in steps of 1 ms, rounded up: 500 gives one
// step, 10000 gives ten. Running out of time still returns true; only a status that cannot be read
// makes a wait fail.
TEST_F(BusyBeeTest, StatusWaitsRunOutQuietly) {
  C2Port port(controller);
  ASSERT_TRUE(port.select(1));
  struct Case {
    uint32_t timeout;
    size_t waits;
  } cases[] = {{500, 1}, {10000, 10}};
  for (const auto& c : cases) {
    UsbWaitRecorder waits;
    // Nothing is waiting for the host: OutReady never comes.
    EXPECT_TRUE(port.waitOutReady(c.timeout));
    size_t millis = 0;
    // Reading the status may log waits of its own, so only the waits of exactly 1 ms are counted.
    for (auto w : waits.waits())
      millis += w == 1ms;
    EXPECT_EQ(millis, c.waits);
  }
  // A target that never answers its status is a failure.
  model->setReplyPolls(std::nullopt);
  UsbWaitRecorder waits;
  EXPECT_FALSE(port.waitInBusy(10000));
}

// A block holds 1 to 256 bytes. Counts of 0 and 257 return true but send nothing, so the return
// value alone does not tell a caller that data was written.
TEST_F(BusyBeeTest, BlockWriteCounts) {
  BusyBeeProgrammer programmer(std::make_unique<C2Port>(controller));
  ASSERT_TRUE(programmer.getPort().select(1));
  std::vector<uint8_t> bytes(257, 0x12);
  UsbWaitRecorder waits;
  ASSERT_TRUE(programmer.halt());
  // The mark comes after the halt, so that the packets of the halt do not count as packets of a
  // block.
  setMark();
  EXPECT_TRUE(programmer.writeBlock(0x100, bytes.data(), 0));
  EXPECT_TRUE(programmer.writeBlock(0x100, bytes.data(), 257));
  EXPECT_TRUE(c2Packets().empty());
  EXPECT_TRUE(programmer.writeBlock(0x100, bytes.data(), 256));
  bool countZero = false;
  // The count travels in one byte, so 256 goes out as 0. The packet looked for has a stream of 3
  // bytes, which starts with 0x01 and ends with the count at offset 8 + 2 = 10.
  for (const auto& p : c2Packets())
    countZero = countZero || (p[2] == 3 && p[8] == 0x01 && p[10] == 0x00);
  EXPECT_TRUE(countZero);
}

// The halt depends on the device id that identify() has read, so identify() has to run first. Id
// 0x30 costs three packets more than the single one sent for 0x32.
TEST_F(BusyBeeTest, HaltAddsTheExtraWritesOnlyForDevice0x30) {
  struct Case {
    uint8_t id;
    size_t packets;
  } cases[] = {{0x30, 4}, {0x32, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(int{c.id});
    // Index 0 in the model is the target that the port selects as 1.
    model->setBusyBeeDeviceId(0, c.id);
    BusyBeeProgrammer programmer(std::make_unique<C2Port>(controller));
    ASSERT_TRUE(programmer.getPort().select(1));
    ASSERT_TRUE(programmer.identify());
    EXPECT_EQ(programmer.getDeviceId(), c.id);
    UsbWaitRecorder waits;
    setMark();
    EXPECT_TRUE(programmer.halt());
    EXPECT_EQ(c2Packets().size(), c.packets);
    EXPECT_TRUE(model->busyBee(0).halted);
  }
}

// A programming run, rebuilt from its packets by a decoder that knows only
// the packet format and the public flash procedure.
TEST_F(BusyBeeTest, ProgrammingRunWritesTheImageAndTheIdentityByte) {
  const auto image = inflateImage(imageBusyBeeKXFFrontEnd);
  const auto records = parseIntelHexRecords(image.data(), image.size());
  // Only records of type 0 hold data in Intel HEX; the other types would distort the packet count
  // below.
  size_t dataBytes = 0;
  for (const auto& r : records)
    dataBytes += r.type == 0 ? r.data.size() : 0;
  model->setBusyBeeVersion(2, {1, 0, 0, 0});
  UsbWaitRecorder waits;
  setMark();
  BusyBeeProgrammer programmer(std::make_unique<C2Port>(controller));
  // The run writes the records and then leaves 0x32 at flash address 0xFA00 of target 3, which is
  // index 2 in the model.
  ASSERT_TRUE(programmer.program(records, 0xFA00, 0x32, 3));
  const auto target = model->busyBee(2);
  EXPECT_EQ(target.flash[0xFA00], 0x32);
  // The restart took the version from the new flash.
  EXPECT_EQ(target.version, (std::array<uint8_t, 4>{2, 0, 2, 0}));
  EXPECT_EQ(versionNumbers(readBusyBeeVersion(*controller, 0x32)), (std::array<uint16_t, 4>{2, 0, 2, 0}));
  // Every flash byte costs its own packet and a status packet; each block
  // adds 13 of its own.
  size_t blocks = 1;
  for (const auto& r : records)
    blocks += r.type == 0;
  EXPECT_EQ(c2Packets().size(), 2 * (dataBytes + 1) + 13 * blocks + 21);
  std::string text;
  for (uint8_t b : image) {
    char hex[3];
    std::snprintf(hex, sizeof hex, "%02x", b);
    text += hex;
  }
  // The decoder's input starts with the image in hex, the identity byte in decimal (0x32 is 50)
  // and the target number; the recorded traffic follows from the next line on.
  text += " 50 3\n" + model->transcript().text();
  EXPECT_EQ(runPython("exec(open('" ZORVAN_SOURCE_DIR "/tests/hw/kxf/c2_flash_decode.py').read())",
                      text),
            "ok\n");
}

TEST_F(BusyBeeTest, AFailedStepFailsTheRun) {
  const std::vector<IntelHexRecord> records = {{0x0010, 0, {1, 2, 3}, 0}};
  UsbWaitRecorder waits;
  // The target stops answering: every reply and status read fails.
  model->setReplyPolls(std::nullopt);
  BusyBeeProgrammer programmer(std::make_unique<C2Port>(controller));
  EXPECT_FALSE(programmer.program(records, 0xFA00, 0x34, 5));
}

// Each target is selected, sent one packet and deselected before the next one, so no two are
// selected at the same time. The last logged wait is 1 ms, and the model counts one restart for
// each target.
TEST_F(BusyBeeTest, ResetVisitsAllFive) {
  UsbWaitRecorder waits;
  setMark();
  EXPECT_TRUE(resetBusyBees(controller));
  EXPECT_EQ(selects(), (std::vector<uint8_t>{1, 0, 2, 0, 4, 0, 8, 0, 0x10, 0}));
  EXPECT_EQ(c2Packets().size(), 5u);
  EXPECT_EQ(waits.waits().back(), 1ms);
  for (int i = 0; i < 5; ++i)
    EXPECT_EQ(model->busyBee(i).restarts, 1u);
}

// The ids 0x30 to 0x34 belong to the model's targets 0 to 4, so 0x34 reads index 4. A version that
// cannot be read throws instead of coming back as zeros.
TEST_F(BusyBeeTest, VersionBytesArriveBuildFirst) {
  model->setBusyBeeVersion(4, {1, 2, 3, 4});
  EXPECT_EQ(versionNumbers(readBusyBeeVersion(*controller, 0x34)), (std::array<uint16_t, 4>{1, 2, 3, 4}));
  model->setBusyBeeVersionReadable(4, false);
  EXPECT_THROW(readBusyBeeVersion(*controller, 0x34), std::exception);
}

}  // namespace
