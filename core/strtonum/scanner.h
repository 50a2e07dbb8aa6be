#pragma once

#include <cstdint>
#include <string_view>

namespace Zorvan::Core::StrToNum {

struct Token {
  enum class Kind { endOfFile, endOfLine, integer, real, character };

  Kind kind = Kind::endOfFile;
  uint64_t integer = 0;  // for Kind::integer
  double real = 0;       // for Kind::real
  char character = 0;    // for Kind::character: an operator or an invalid byte
};

// Splits a text into numbers (with engineering and binary suffixes), line
// ends and single characters. Blanks, tabs and carriage returns separate
// tokens; after the text it answers end of file for ever.
class Scanner {
public:
  explicit Scanner(std::string_view input) : text(input) {}

  Token next();

private:
  Token number();

  std::string_view text;
  size_t position = 0;
};

}  // namespace Zorvan::Core::StrToNum
