/*
 * Decodes one entry record into a local struct of fixed layout and copies that out whole.
 */
#include "network/server_entry_record.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace Zorvan {

namespace {

void copyText(char (&field)[32], const std::string& text) {
  // A 40-byte text loses its last 8 bytes; a 5-byte one leaves 27 zeros from the value-initialised
  // record.
  std::memcpy(field, text.data(), std::min(text.size(), sizeof field));
}

}  // namespace

void writeServerEntryRecord(DataUnpacker& reader, void* out) {
  ServerEntryRecord record{};
  std::string text1;
  std::string text2;
  reader.readString(text1);
  reader.readString(text2);
  copyText(record.text1, text1);
  copyText(record.text2, text2);
  record.number1 = reader.readU32();
  record.number2 = reader.readU32();
  record.number3 = reader.readU32();
  record.value1 = reader.readF32();
  record.value2 = reader.readF32();
  // Bytewise, so out needs no alignment.
  std::memcpy(out, &record, sizeof record);
}

}  // namespace Zorvan
