/*
 * Checks the reading of KXB blocks from a simulated EEPROM against images made by a Python
 * builder. Most tests take the same path: a script prints an image, kxbPython turns it into bytes,
 * controllerWith puts them into a controller, and the EepromKXB constructor finds and deciphers
 * the block or throws EInvalidEeprom. The tests of malformed trees skip EEPROM and cipher and hand
 * plain bytes to fromDecipheredBlock.
 */
#include "usb/device_data/eeprom_kxb.h"
#include "usb/device_data/passphrase_cipher.h"
#include "usb/open_errors.h"

#include "hw/device_data_support.h"
#include "instruments/memory_controller.h"
#include "support/bytes.h"
#include "support/python.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;
using Zorvan::Test::controllerWith;
using Zorvan::Test::fromHex;
using Zorvan::Test::MemoryController;
using Zorvan::Test::runPython;

namespace {

// Runs Python with kxb.py importable; the script prints hexadecimal bytes.
std::vector<uint8_t> kxbPython(const std::string& script) {
  return fromHex(runPython("import sys\nsys.path.insert(0, '" ZORVAN_INSTRUMENT_FIXTURE_SOURCES "')\n"
                           "import kxb, struct\n" + script));
}

// Takes bytes 4 to 7 of the value of the root's first child with id 2. Without such a child the
// answer is 0, which the case of an empty root expects. The bytes are copied because a value may
// not be aligned for a uint32_t.
uint32_t serialOf(const EepromKXB& data) {
  uint32_t index = 0;
  const EepromKXB::Node* device = data.findChild(nullptr, 2, &index);
  if (!device) return 0;
  uint32_t serial;
  std::memcpy(&serial, data.nodeValue(device) + 4, 4);
  return serial;
}

// Each sample block has its own serial number, so the number read tells which address was used. In
// the second case the bytes at 9 claim a length of 0x20 = 32 and zeros follow; the reader must
// refuse them and go on to 2048.
TEST(DeviceDataKxb, AddressCases) {
  struct Case { const char* what; const char* blocks; uint32_t serial; } cases[] = {
      {"block at 9", "[(9, kxb.block(kxb.sample_children(11)))]", 11},
      {"garbage at 9, block at 2048", "[(9, b'\\x20\\0\\0\\0' + bytes(40)), (2048, kxb.block(kxb.sample_children(12)))]", 12},
      {"two blocks: 9 wins", "[(9, kxb.block(kxb.sample_children(13))), (2048, kxb.block(kxb.sample_children(14)))]", 13},
      {"flag 1 at 9 is skipped", "[(9, kxb.block(kxb.sample_children(15), flag=1)), (1024, kxb.block(kxb.sample_children(16)))]", 16},
      {"last address", "[(3584, kxb.block(kxb.sample_children(17)))]", 17},
      {"a root with nothing to decipher", "[(9, kxb.block([]))]", 0},
  };
  for (const Case& c : cases) {
    auto controller = controllerWith(kxbPython(std::string("print(kxb.image(") + c.blocks + ").hex())\n"));
    std::unique_ptr<EepromKXB> data;
    ASSERT_NO_THROW(data = std::make_unique<EepromKXB>(controller)) << c.what;
    EXPECT_EQ(serialOf(*data), c.serial) << c.what;
  }
}

TEST(DeviceDataKxb, RejectedBlocks) {
  // The second case rewrites only the length field: 3584 + 512 = 4096, the end of the EEPROM. The
  // last has N = 3, which needs 18 + 4 * 3 = 30 bytes, but claims 20.
  struct Case { const char* what; const char* image; } cases[] = {
      {"nothing anywhere", "kxb.image([])"},
      {"L = 512 at 3584", "kxb.image([(3584, (lambda b: struct.pack('<I', 512) + b[4:])(kxb.block(kxb.sample_children())))])"},
      {"a flipped payload byte", "(lambda i: i[:100] + bytes([i[100] ^ 1]) + i[101:])(kxb.image([(9, kxb.block(kxb.sample_children()))]))"},
      {"wrong pass phrase", "kxb.image([(9, kxb.block(kxb.sample_children(), passphrase=b'xyz'))])"},
      {"L below 18 + 4N", "kxb.image([(9, struct.pack('<IIBB', 20, 0, 0, 3) + bytes(10))])"},
  };
  for (const Case& c : cases) {
    auto controller = controllerWith(kxbPython(std::string("print(") + c.image + ".hex())\n"));
    // The braces matter: with parentheses the statement would declare a new variable called
    // controller instead of constructing from the existing one.
    EXPECT_THROW(EepromKXB{controller}, EInvalidEeprom) << c.what;
  }
}

TEST(DeviceDataKxb, TreeWalk) {
  auto controller = controllerWith(kxbPython("print(kxb.image([(9, kxb.block(kxb.sample_children(7)))]).hex())\n"));
  EepromKXB data(controller);
  uint32_t index = 0;
  const EepromKXB::Node* device = data.findChild(nullptr, 2, &index);
  ASSERT_TRUE(device);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(data.nodeValueLength(device), 18u);
  // The index goes in as the position to search from and comes out as the position found, so it is
  // set again before each search: child 6 is found at 1, and a search from 2 finds nothing.
  index = 0;
  const EepromKXB::Node* extra = data.findChild(nullptr, 6, &index);
  ASSERT_TRUE(extra);
  EXPECT_EQ(index, 1u);
  EXPECT_EQ(data.nodeValueLength(extra), 5u);
  EXPECT_EQ(std::memcmp(data.nodeValue(extra), "extra", 5), 0);
  index = 2;
  EXPECT_FALSE(data.findChild(nullptr, 6, &index));
  index = 0;
  const EepromKXB::Node* rate = data.findChild(device, 3, &index);
  ASSERT_TRUE(rate);
  index = 0;
  const EepromKXB::Node* channel = data.findChild(rate, 4, &index);
  ASSERT_TRUE(channel);
  const EepromKXB::Node* second = data.nextSibling(channel);
  ASSERT_TRUE(second);
  EXPECT_EQ(data.nodeValue(second)[0], 1);
  EXPECT_FALSE(data.nextSibling(second));
  index = 0;
  const EepromKXB::Node* resistance = data.findChild(second, 7, &index);
  ASSERT_TRUE(resistance);
  EXPECT_EQ(data.nodeValueLength(resistance), 16u);
  EXPECT_EQ(data.nodeHeader(resistance)[8], 0);
}

// Deciphered trees whose child tables point where no child can be.
TEST(DeviceDataKxb, MalformedTreesAreInvalid) {
  // A node starts with ten bytes (length, id, one byte, child count), followed by four bytes for
  // each child. With one child this table ends at 14, so offsets 0 and 12 are refused. A child at
  // 14 with length 20 would end at 34, past its parent's 24, and 200 children would need 810
  // bytes.
  struct Case { const char* what; const char* bytes; } cases[] = {
      {"a node that is its own child", "struct.pack('<IIBBI', 14, 1, 0, 1, 0)"},
      {"child entry inside the table", "struct.pack('<IIBBI', 24, 1, 0, 1, 12) + bytes(10)"},
      {"child shorter than 10 bytes", "struct.pack('<IIBBI', 24, 1, 0, 1, 14) + struct.pack('<IIBB', 8, 2, 0, 0)"},
      {"child past its parent", "struct.pack('<IIBBI', 24, 1, 0, 1, 14) + struct.pack('<IIBB', 20, 2, 0, 0)"},
      {"second child past its parent", "struct.pack('<IIBBI', 34, 1, 0, 2, 18) + bytes(4) + kxb.node(2) + struct.pack('<IIBB', 11, 3, 0, 0)"},
      {"root longer than the block", "struct.pack('<IIBB', 99, 1, 0, 0)"},
      {"child count beyond the node", "struct.pack('<IIBB', 10, 1, 0, 200)"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> block = kxbPython(std::string("print((") + c.bytes + ").hex())\n");
    EXPECT_THROW(EepromKXB::fromDecipheredBlock(block), EInvalidEeprom) << c.what;
  }
  std::vector<uint8_t> good = kxbPython("print(kxb.node(1, b'v', [kxb.node(2, b'ab'), kxb.node(3)]).hex())\n");
  EXPECT_NO_THROW(EepromKXB::fromDecipheredBlock(good));
}

TEST(DeviceDataKxb, EncipheringEqualsTheBuilder) {
  const std::vector<uint8_t> plain = Zorvan::Test::randomBytes(61, 9);
  std::vector<uint8_t> ours(61);
  ASSERT_TRUE(encryptWithPassphrase("Wq8", plain.data(), 61, ours.data(), 61));
  EXPECT_EQ(ours, kxbPython("print(kxb.encipher(bytes.fromhex('" + Zorvan::Test::hex(plain.data(), 61) + "')).hex())\n"));
}

// Two instruments read at once.
TEST(DeviceDataKxb, TwoReadsAtOnce) {
  auto first = controllerWith(kxbPython("print(kxb.image([(9, kxb.block(kxb.sample_children(101)))]).hex())\n"));
  auto second = controllerWith(kxbPython("print(kxb.image([(2048, kxb.block(kxb.sample_children(202)))]).hex())\n"));
  uint32_t serials[2] = {0, 0};
  // Each thread has its own controller and its own element of serials, read only after both joins,
  // so a mix-up would have to come from state inside the reader.
  std::thread a([&] { for (int i = 0; i < 3; ++i) serials[0] = serialOf(EepromKXB(first)); });
  std::thread b([&] { for (int i = 0; i < 3; ++i) serials[1] = serialOf(EepromKXB(second)); });
  a.join();
  b.join();
  EXPECT_EQ(serials[0], 101u);
  EXPECT_EQ(serials[1], 202u);
}

}  // namespace
