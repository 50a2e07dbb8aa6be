/*
 * Cuts a buffer of back-to-back binary records apart, checking the length and then the checksum of
 * each before copying its fields out.
 */
#include "intel_hex_parser.h"

#include <numeric>
#include <stdexcept>

namespace Zorvan {
namespace {

// Byte count, two address bytes, type, and the checksum after the data.
constexpr uint64_t kRecordOverhead = 5;

}  // namespace

std::vector<IntelHexRecord> parseIntelHexRecords(const uint8_t* bytes, uint64_t length) {
  std::vector<IntelHexRecord> records;
  uint64_t position = 0;
  while (position < length) {
    const uint8_t* record = bytes + position;
    const uint8_t dataLength = record[0];
    const uint64_t recordLength = dataLength + kRecordOverhead;
    // Comparing with the bytes left cannot wrap and covers every read below; the loop condition
    // already covers record[0]. With 5 bytes left, a data length of 1 needs 6 and throws.
    if (recordLength > length - position)
      throw std::out_of_range("");

    // Two's-complement checksum: all bytes of a record sum to 0 modulo 256.
    const uint8_t sum = std::accumulate(record, record + recordLength, uint8_t{0},
                                        [](uint8_t total, uint8_t byte) -> uint8_t {
                                          return static_cast<uint8_t>(total + byte);
                                        });
    if (sum != 0)
      throw std::runtime_error("Invalid checksum");

    IntelHexRecord& parsed = records.emplace_back();
    // High byte first: 0x12 then 0x34 gives 0x1234.
    parsed.address = static_cast<uint16_t>(record[1] << 8 | record[2]);
    parsed.type = record[3];
    parsed.data.assign(record + 4, record + 4 + dataLength);
    parsed.checksum = record[4 + dataLength];
    position += recordLength;
  }
  return records;
}

}  // namespace Zorvan
