#pragma once

#include "data_unpacker.h"

#include <cstddef>
#include <cstdint>

namespace Zorvan {

// The fixed record in which object io hands out one of a server's entry
// records: two texts of up to 32 bytes (zero-filled; a longer text is cut
// and has no NUL), three numbers and two values.
struct ServerEntryRecord {
  char text1[32];
  char text2[32];
  uint32_t number1;
  uint32_t number2;
  uint32_t number3;
  float value1;
  float value2;
};
static_assert(sizeof(ServerEntryRecord) == 84);
static_assert(offsetof(ServerEntryRecord, number1) == 64);
static_assert(offsetof(ServerEntryRecord, value2) == 80);

// Reads one entry record from the payload and writes it into the 84 bytes
// at out. Throws std::out_of_range for a short record, before out is
// touched.
void writeServerEntryRecord(DataUnpacker& reader, void* out);

}  // namespace Zorvan
