/*
 * Splits calculator text into numbers, line ends and single characters, one token per call of
 * next. At a digit, next hands over to number, which has a Matcher try the number forms at that
 * place and converts the longest match by its form. The shared position moves past each token; at
 * the end of the text it stays put and further calls keep returning a default token. A number
 * starts with a digit, so signs and a leading dot come out as characters.
 */
#include "strtonum/scanner.h"

#include "strtonum/conversion.h"

#include <clocale>
#include <cstdlib>
#include <locale.h>
#include <new>
#include <string>

namespace Zorvan::Core::StrToNum {
namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The decimal conversion must not depend on the caller's locale.
double toDouble(std::string_view digits) {
  // Created on the first call and kept for the life of the process. A failed creation is kept too,
  // so later calls throw as well.
  static const locale_t cLocale = newlocale(LC_NUMERIC_MASK, "C", locale_t(nullptr));
  if (cLocale == locale_t(nullptr))
    throw std::bad_alloc();
  // strtod_l needs a terminating NUL, which a string_view does not promise.
  const std::string copy(digits);
  return strtod_l(copy.c_str(), nullptr, cLocale);
}

uint64_t saturatingValue(std::string_view digits) {
  uint64_t value = 0;
  for (char c : digits) {
    const uint64_t digit = uint64_t(c - '0');
    // Tested before multiplying, so the next line cannot wrap. After 1844674407370955161 a digit 5
    // still fits and gives UINT64_MAX exactly; a 6 lowers the limit by one and saturates.
    if (value > (UINT64_MAX - digit) / 10)
      return UINT64_MAX;
    value = value * 10 + digit;
  }
  return value;
}

// SI prefixes of one letter ("da" is matched on its own).
double prefixFactor(char c) {
  // Case matters: m is 0.001 and M is 1e6. The 0 for other characters means no prefix, and the
  // callers test it as a condition.
  switch (c) {
  case 'p': return 1e-12;
  case 'n': return 1e-9;
  case 'u': return 1e-6;
  case 'm': return 0.001;
  case 'c': return 0.01;
  case 'd': return 0.1;
  case 'h': return 100;
  case 'k': return 1000;
  case 'M': return 1e6;
  case 'G': return 1e9;
  case 'T': return 1e12;
  default: return 0;
  }
}

constexpr double decaFactor = 10;

// Powers of 1024, with 0 for no prefix. Capital K counts here but not among the SI prefixes: 4Ki
// is 4096, 4k is 4000, and 4K is the integer 4 followed by the character K.
int binaryPower(char c) {
  switch (c) {
  case 'K': return 1;
  case 'M': return 2;
  case 'G': return 3;
  case 'T': return 4;
  default: return 0;
  }
}

// The forms a number can take; the longest match wins and, at equal length,
// the form listed first.
enum class Form { integer, binary, decimal, exponent, decimalExponent, decimalPrefix, infixPrefix };

struct Match {
  Form form = Form::integer;
  size_t length = 0;
  size_t integerDigits = 0;
  // The part of the match that strtod converts, for the decimal forms.
  size_t decimalLength = 0;
  // The digits after an infix prefix.
  size_t fractionBegin = 0;
  size_t fractionDigits = 0;
  double factor = 1;
};

class Matcher {
public:
  Matcher(std::string_view text, size_t begin) : rest(text.substr(begin)) {}

  Match longest() {
    const size_t a = digitsAt(0);
    // The scanner starts a match at a digit, so this candidate has at least length 1 and each
    // number token moves the position on.
    consider({.form = Form::integer, .length = a});
    if (binaryPower(at(a)) != 0 && at(a + 1) == 'i')
      consider({.form = Form::binary, .length = a + 2});
    const size_t b = at(a) == '.' ? digitsAt(a + 1) : 0;
    const size_t afterFraction = a + 1 + b;
    if (at(a) == '.')
      consider({.form = Form::decimal, .length = afterFraction, .decimalLength = afterFraction});
    if (const size_t e = exponentAt(a))
      consider({.form = Form::exponent, .length = a + e, .decimalLength = a + e});
    // An exponent or prefix after the dot needs a fraction digit first: 4.k is the decimal "4."
    // and then the character k.
    if (b > 0) {
      if (const size_t e = exponentAt(afterFraction))
        consider({.form = Form::decimalExponent, .length = afterFraction + e,
                  .decimalLength = afterFraction + e});
      if (at(afterFraction) == 'd' && at(afterFraction + 1) == 'a')
        consider({.form = Form::decimalPrefix, .length = afterFraction + 2,
                  .decimalLength = afterFraction, .factor = decaFactor});
      else if (const double factor = prefixFactor(at(afterFraction)))
        consider({.form = Form::decimalPrefix, .length = afterFraction + 1,
                  .decimalLength = afterFraction, .factor = factor});
    }
    if (const double factor = prefixFactor(at(a))) {
      const size_t f = digitsAt(a + 1);
      consider({.form = Form::infixPrefix, .length = a + 1 + f, .fractionBegin = a + 1,
                .fractionDigits = f, .factor = factor});
    }
    if (at(a) == 'd' && at(a + 1) == 'a') {
      if (const size_t f = digitsAt(a + 2))
        consider({.form = Form::infixPrefix, .length = a + 2 + f, .fractionBegin = a + 2,
                  .fractionDigits = f, .factor = decaFactor});
    }
    // Set last, because consider replaces best as a whole and the candidates do not carry this
    // count.
    best.integerDigits = a;
    return best;
  }

private:
  // Reading past the end gives NUL, which matches no digit, sign or prefix, so the lookahead needs
  // no bounds checks of its own.
  char at(size_t i) const { return i < rest.size() ? rest[i] : '\0'; }

  size_t digitsAt(size_t i) const {
    size_t n = 0;
    while (isDigit(at(i + n)))
      ++n;
    return n;
  }

  // Length of e, an optional sign and at least one digit at i; 0 if none.
  size_t exponentAt(size_t i) const {
    if (at(i) != 'e')
      return 0;
    size_t j = i + 1;
    if (at(j) == '+' || at(j) == '-')
      ++j;
    const size_t digits = digitsAt(j);
    // Without digits there is no exponent: 1e+ is the integer 1, then the characters e and +.
    return digits == 0 ? 0 : j + digits - i;
  }

  void consider(const Match& candidate) {
    // The strict comparison keeps the earlier candidate on a tie, so the calls in longest have to
    // follow the order of Form.
    if (candidate.length > best.length)
      best = candidate;
  }

  std::string_view rest;
  Match best;
};

}  // namespace

Token Scanner::next() {
  // The newline is not skipped, as it is a token; dropping the carriage return makes CRLF count as
  // one line end.
  while (position < text.size() &&
         (text[position] == ' ' || text[position] == '\t' || text[position] == '\r'))
    ++position;
  if (position >= text.size())
    return {};
  const char c = text[position];
  if (isDigit(c))
    return number();
  ++position;
  if (c == '\n')
    return {Token::Kind::endOfLine};
  return {Token::Kind::character, 0, 0, c};
}

Token Scanner::number() {
  const Match match = Matcher(text, position).longest();
  const std::string_view matched = text.substr(position, match.length);
  position += match.length;
  const std::string_view integerPart = matched.substr(0, match.integerDigits);

  switch (match.form) {
  case Form::integer:
    return {Token::Kind::integer, saturatingValue(integerPart)};
  case Form::binary: {
    const uint64_t digits = saturatingValue(integerPart);
    // The prefix letter stands right after the integer digits; the shift is 10, 20, 30 or 40.
    const int shift = 10 * binaryPower(matched[match.integerDigits]);
    const double product = double(digits) * double(uint64_t(1) << shift);
    // The product is checked as a double first, so the shift loses no high bits: 16777215Ti stays
    // an integer, while 16777216Ti is 2^64 and becomes real.
    if (product < twoTo64)
      return {Token::Kind::integer, digits << shift};
    return {Token::Kind::real, 0, product};
  }
  case Form::decimal:
  case Form::exponent:
  case Form::decimalExponent:
    return {Token::Kind::real, 0, toDouble(matched)};
  case Form::decimalPrefix:
    return {Token::Kind::real, 0, toDouble(matched.substr(0, match.decimalLength)) * match.factor};
  case Form::infixPrefix: {
    // The prefix takes the place of the decimal point: 4k7 is (4 + 0.7) * 1000 = 4700, and plain
    // 4k has no fraction to add.
    double value = toDouble(integerPart);
    const std::string_view fraction = matched.substr(match.fractionBegin, match.fractionDigits);
    // The digits after the prefix are the fraction, leading zeros included
    // (4k07 is 4.07k).
    if (fraction.find_first_not_of('0') != std::string_view::npos)
      value += toDouble("0." + std::string(fraction));
    return {Token::Kind::real, 0, value * match.factor};
  }
  }
  return {};
}

}  // namespace Zorvan::Core::StrToNum
