/*
 * Tests how parseIntelHexRecords() splits binary Intel HEX into records, first on bytes written by
 * hand and then on images written by objcopy and Python's intelhex. The tools' text goes through
 * binaryRecords() to get bytes, through the parser to get records, and through imageOf() to get a
 * map from address to byte. That map must equal the one built straight from the original data. Bad
 * input is told apart by exception type and message through errorOf().
 */
#include "intel_hex_parser.h"

#include "support/bytes.h"
#include "support/python.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Zorvan;

namespace {

using Bytes = std::vector<uint8_t>;
using Image = std::map<uint32_t, uint8_t>;

std::vector<IntelHexRecord> parse(const Bytes& bytes) {
  return parseIntelHexRecords(bytes.data(), bytes.size());
}

TEST(IntelHexParser, EndOfFileRecord) {
  const auto records = parse({0x00, 0x00, 0x00, 0x01, 0xFF});
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].address, 0);
  EXPECT_EQ(records[0].type, 1);
  EXPECT_TRUE(records[0].data.empty());
  EXPECT_EQ(records[0].checksum, 0xFF);
}

TEST(IntelHexParser, EmptyInputGivesNoRecords) {
  EXPECT_TRUE(parseIntelHexRecords(nullptr, 0).empty());
}

TEST(IntelHexParser, RecordsInInputOrderAlsoAfterEndOfFile) {
  // Data 0x12 0x34 at 0xABCD, end of file, then an address record with an
  // unusual type that is passed on as stored.
  const Bytes bytes = {0x02, 0xAB, 0xCD, 0x00, 0x12, 0x34, 0x40, 0x00, 0x00, 0x00, 0x01, 0xFF,
                       0x01, 0x00, 0x10, 0x07, 0x99, 0x4F};
  const auto records = parse(bytes);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].address, 0xABCD);
  EXPECT_EQ(records[0].type, 0);
  EXPECT_EQ(records[0].data, (Bytes{0x12, 0x34}));
  EXPECT_EQ(records[0].checksum, 0x40);
  EXPECT_EQ(records[1].type, 1);
  EXPECT_EQ(records[2].address, 0x0010);
  EXPECT_EQ(records[2].type, 7);
  EXPECT_EQ(records[2].data, (Bytes{0x99}));
}

// Catches only the given type and those derived from it; another exception escapes and fails the
// test.
template <typename Error>
std::string errorOf(const Bytes& bytes) {
  try {
    parse(bytes);
  } catch (const Error& error) {
    return error.what();
  }
  return "no error";
}

TEST(IntelHexParser, BadChecksumFails) {
  // All bytes of a record, checksum included, must add up to 0 modulo 256: 0x01 + 0xFF does, 0x01
  // + 0xFE does not. The second input shows that a valid first record does not save the whole.
  EXPECT_EQ(errorOf<std::runtime_error>({0x00, 0x00, 0x00, 0x01, 0xFE}), "Invalid checksum");
  EXPECT_EQ(errorOf<std::runtime_error>({0x00, 0x00, 0x00, 0x01, 0xFF, 0x00, 0x00, 0x00, 0x01, 0x00}),
            "Invalid checksum");
}

TEST(IntelHexParser, RecordRunningPastTheEndFails) {
  const Bytes valid = {0x00, 0x00, 0x00, 0x01, 0xFF};
  // Each tail follows a valid record: a length alone, a header without checksum, data without
  // checksum, and a header that claims 255 data bytes.
  const Bytes cuts[] = {
      {0x00},
      {0x00, 0x00, 0x00, 0x01},
      {0x02, 0xAB, 0xCD, 0x00, 0x12, 0x34},
      {0xFF, 0x00, 0x00, 0x00},
  };
  for (const Bytes& cut : cuts) {
    Bytes bytes = valid;
    bytes.insert(bytes.end(), cut.begin(), cut.end());
    // The exception carries an empty message, which still differs from the "no error" returned
    // when nothing is thrown.
    EXPECT_EQ(errorOf<std::out_of_range>(bytes), "") << cut.size() << " trailing bytes";
  }
}

// "Binary Intel HEX": the text records without colons, hex digits or line
// ends.
Bytes binaryRecords(const std::string& text) {
  Bytes bytes;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
      line.pop_back();
    if (line.empty())
      continue;
    EXPECT_EQ(line[0], ':');
    // Starts after the colon and takes two digits per byte.
    for (size_t i = 1; i + 1 < line.size(); i += 2)
      bytes.push_back(static_cast<uint8_t>(std::stoul(line.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// The memory image that the records describe, as a loader would build it.
Image imageOf(const std::vector<IntelHexRecord>& records) {
  Image image;
  uint32_t base = 0;
  for (const IntelHexRecord& record : records) {
    // High byte first. at() throws if an address record has fewer than two data bytes.
    const auto word = [&] { return uint32_t{record.data.at(0)} << 8 | record.data.at(1); };
    switch (record.type) {
      case 0:
        for (size_t i = 0; i < record.data.size(); ++i)
          image[base + record.address + uint32_t(i)] = record.data[i];
        break;
      case 1:
        // Records after the end of file are ignored, although the parser does return them.
        return image;
      case 2:
        // A segment counts in units of 16 bytes, so 0x1000 gives base 0x10000. The linear form
        // below supplies the upper 16 bits, so 0x0012 gives 0x120000.
        base = word() << 4;
        break;
      case 4:
        base = word() << 16;
        break;
      default:
        break;
    }
  }
  ADD_FAILURE() << "no end-of-file record";
  return image;
}

Image imageOf(uint32_t address, const Bytes& bytes) {
  Image image;
  for (size_t i = 0; i < bytes.size(); ++i)
    image[address + uint32_t(i)] = bytes[i];
  return image;
}

TEST(IntelHexParser, ObjcopyImagesParseToTheSameBytes) {
  Zorvan::Test::TemporaryDirectory directory;
  const auto input = directory.file("image.bin");
  const auto output = directory.file("image.hex");
  // Small, crossing 64 KiB (segment records) and placed high (linear
  // address records).
  const std::pair<size_t, uint32_t> images[] = {{1, 0}, {1000, 0}, {70001, 0}, {5000, 0x123456}};
  for (const auto& [size, address] : images) {
    const Bytes data = Zorvan::Test::randomBytes(size, unsigned(size));
    // The temporary stream closes at the end of this statement, so the file is complete before
    // objcopy reads it.
    std::ofstream(input, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()), std::streamsize(data.size()));
    Zorvan::Test::runCommand("objcopy -I binary -O ihex --change-addresses " +
                             std::to_string(address) + " " + input + " " +
                             output);
    std::stringstream text;
    text << std::ifstream(output).rdbuf();
    EXPECT_EQ(imageOf(parse(binaryRecords(text.str()))), imageOf(address, data)) << size;
  }
}

// python3-intelhex writes sparse images with the given record length; the
// records parse to the same fields as its own reading of them.
TEST(IntelHexParser, PythonIntelHexImagesParseToTheSameBytes) {
  // The segment at 0xFFF0 crosses the 64 KiB border and the last one ends on the highest 32-bit
  // address. None overlap, so merge() takes over every byte.
  const std::pair<uint32_t, size_t> segments[] = {
      {0x0000, 300}, {0x1F00, 17}, {0xFFF0, 40}, {0x30000, 1000}, {0xFFFFFF00, 256}};
  std::string description;
  Image expected;
  unsigned seed = 100;
  for (const auto& [address, size] : segments) {
    const Bytes data = Zorvan::Test::randomBytes(size, seed++);
    description += std::to_string(address) + " " + Zorvan::Test::hex(data.data(), size) + "\n";
    expected.merge(imageOf(address, data));
  }
  // 255 is the most that the one-byte length field can state.
  for (int recordLength : {1, 16, 32, 255}) {
    const std::string text = Zorvan::Test::runPython(
        "import sys, io, intelhex\n"
        "image = intelhex.IntelHex()\n"
        "for line in sys.stdin:\n"
        "    address, data = line.split()\n"
        "    image.puts(int(address), bytes.fromhex(data))\n"
        "out = io.StringIO()\n"
        "image.write_hex_file(out, byte_count=" + std::to_string(recordLength) + ")\n"
        "sys.stdout.write(out.getvalue())\n",
        description);
    const Bytes bytes = binaryRecords(text);
    const auto records = parse(bytes);
    EXPECT_EQ(imageOf(records), expected) << recordLength;
    // The limit holds for data records only: an address record has two data bytes even when the
    // record length is 1.
    for (const IntelHexRecord& record : records)
      EXPECT_TRUE(record.type != 0 || record.data.size() <= size_t(recordLength));
  }
}

}  // namespace
