#pragma once

#include <cstdint>
#include <vector>

namespace Zorvan {

// One record of a firmware image stored as binary Intel HEX: the record's
// fields as raw bytes, without the colon, the hex digits and the line end.
struct IntelHexRecord {
  uint16_t address = 0;
  // As stored (0 data, 1 end of file, 2 to 5 address records); the loaders
  // decide what to do with each type.
  uint8_t type = 0;
  std::vector<uint8_t> data;
  uint8_t checksum = 0;
};

// Splits length bytes into records, in input order, checking each record's
// checksum. Throws std::out_of_range when a record runs past the end and
// std::runtime_error "Invalid checksum"; no partial list is returned. Bytes
// after an end-of-file record are parsed like any other.
std::vector<IntelHexRecord> parseIntelHexRecords(const uint8_t* bytes, uint64_t length);

}  // namespace Zorvan
