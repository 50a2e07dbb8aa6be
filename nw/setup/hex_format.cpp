/*
 * Turns bytes into hexadecimal text, with toHexString() calling toHex() for each byte it takes.
 */
#include "hex_format.h"

#include <algorithm>

namespace Zorvan::Nw {

std::string toHex(uint8_t byte, unsigned flags) {
  const char* digits = (flags & HexFlags::lowerCase) != 0 ? "0123456789abcdef" : "0123456789ABCDEF";
  const std::string pair = {digits[byte >> 4], digits[byte & 0x0F]};
  // Two decorations at once match no case: prefix0x with prefixDollar gives 0x06, and the bare
  // pair is returned.
  switch (flags & (HexFlags::prefix0x | HexFlags::prefixDollar | HexFlags::suffixH)) {
  case HexFlags::prefix0x:
    return "0x" + pair;
  case HexFlags::prefixDollar:
    return "$" + pair;
  case HexFlags::suffixH:
    return pair + "h";
  default:
    return pair;
  }
}

std::string toHexString(const void* bytes, size_t count, unsigned flags) {
  constexpr size_t maxBytes = 64;
  const auto* data = static_cast<const uint8_t*>(bytes);
  std::string text;
  // Bytes 0x0A and 0xFF with suffixH give "0Ah FFh".
  for (size_t i = 0; i < std::min(count, maxBytes); ++i) {
    if (i > 0 && (flags & HexFlags::noSeparator) == 0)
      text += ' ';
    text += toHex(data[i], flags);
  }
  return text;
}

}  // namespace Zorvan::Nw
