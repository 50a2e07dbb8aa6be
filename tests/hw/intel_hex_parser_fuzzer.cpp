// Splits arbitrary bytes into Intel HEX records; whatever parses must cover
// the input exactly, record after record.
#include "intel_hex_parser.h"

#include <cstring>
#include <stdexcept>

using namespace Zorvan;

// Both exception types are proper refusals of bad input. Another exception would escape and end
// the run, as a trap does.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<IntelHexRecord> records;
  try {
    records = parseIntelHexRecords(data, size);
  } catch (const std::out_of_range&) {
    return 0;
  } catch (const std::runtime_error&) {
    return 0;
  }
  size_t position = 0;
  for (const IntelHexRecord& record : records) {
    const uint8_t* at = data + position;
    if (at[0] != record.data.size() || record.address != (at[1] << 8 | at[2]) ||
        record.type != at[3] ||
        (!record.data.empty() && std::memcmp(at + 4, record.data.data(), record.data.size()) != 0) ||
        record.checksum != at[4 + record.data.size()])
      __builtin_trap();
    // Besides its data a record takes five bytes: length, two of address, type and checksum. Two
    // data bytes thus advance the position by 7.
    position += record.data.size() + 5;
  }
  if (position != size)
    __builtin_trap();
  return 0;
}
