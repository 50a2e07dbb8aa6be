// Parsing untrusted text: never reads past the given length, never writes
// the output on failure, and unparse(parse(text)) parses back to the same UUID.
#include <zorvan/core.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> text(data, data + size);  // exact size: ASan catches over-reads
  zorvan_core_uuid out;
  std::memset(out.data, 0xA5, sizeof out.data);
  if (!zorvan_core_uuid_parse2(text.data(), text.size(), &out)) {
    for (uint8_t byte : out.data)
      if (byte != 0xA5)
        std::abort();
    return 0;
  }
  char formatted[37];
  zorvan_core_uuid_unparse(&out, formatted);
  zorvan_core_uuid again;
  if (!zorvan_core_uuid_parse(formatted, &again) || !zorvan_core_uuid_compare_eq(&out, &again))
    std::abort();
  return 0;
}
