/*
 * Checks crc32Mpeg2 against fixed values and against Python's crcmod, which gets the same blocks
 * in one run as hex lines and answers with one decimal number per line, in the same order.
 */
#include "core/crc32_mpeg2.h"

#include "support/bytes.h"
#include "support/python.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan;

namespace {

uint32_t crcOf(const std::string& text) {
  return crc32Mpeg2(reinterpret_cast<const uint8_t*>(text.data()),
                    static_cast<uint32_t>(text.size()));
}

TEST(Crc32Mpeg2, PublishedCheckValue) {
  EXPECT_EQ(crcOf("123456789"), 0x0376E6E7u);
  // Empty input gives back the initial register value, as this CRC has no final inversion; a null
  // pointer must work when the length is zero.
  EXPECT_EQ(crcOf(""), 0xFFFFFFFFu);
  EXPECT_EQ(crc32Mpeg2(nullptr, 0), 0xFFFFFFFFu);
}

// crcmod's predefined 'crc-32-mpeg' on blocks of every parity.
TEST(Crc32Mpeg2, AgreesWithCrcmod) {
  const size_t sizes[] = {1, 2, 3, 255, 256, 1023, 4096, 65537};
  std::string input;
  std::vector<uint32_t> ours;
  for (size_t i = 0; i < std::size(sizes); ++i) {
    const std::vector<uint8_t> bytes = Zorvan::Test::randomBytes(sizes[i], unsigned(i));
    input += Zorvan::Test::hex(bytes.data(), bytes.size()) + "\n";
    ours.push_back(crc32Mpeg2(bytes.data(), static_cast<uint32_t>(bytes.size())));
  }
  const std::string output = Zorvan::Test::runPython(
      "import sys, crcmod.predefined\n"
      "crc = crcmod.predefined.mkCrcFun('crc-32-mpeg')\n"
      "for line in sys.stdin:\n"
      "    print(crc(bytes.fromhex(line.strip())))\n",
      input);
  std::istringstream lines(output);
  for (size_t i = 0; i < ours.size(); ++i) {
    uint32_t expected = 0;
    // Stops at the first missing number, so a short reply is not compared as zero.
    ASSERT_TRUE(lines >> expected);
    EXPECT_EQ(ours[i], expected) << sizes[i] << " bytes";
  }
}

}  // namespace
