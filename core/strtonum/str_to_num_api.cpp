/*
 * Gives the C interface's text-to-number calls one shared path: the text is evaluated to a double,
 * then a converter picked by each export makes the result. A false return leaves the output
 * unwritten.
 */
#include "c_boundary.h"
#include "strtonum/conversion.h"
#include "strtonum/driver.h"

#include <zorvan/core.h>

using namespace Zorvan::Core;
using namespace Zorvan::Core::StrToNum;

namespace {

// Evaluates text and writes convert(value) to out when it parses.
template <typename Out, typename Convert>
bool strToNum(const char* text, Out* out, Convert convert) {
  if (text == nullptr || out == nullptr)
    return false;
  return noThrow(false, [&] {
    const std::optional<double> value = evaluateText(text);
    // Integers come through a double too, so above 2^53 neighbours can merge: 9007199254740993
    // becomes 9007199254740992.
    if (!value)
      return false;
    *out = convert(*value);
    return true;
  });
}

}  // namespace

bool zorvan_core_str_to_i64(const char* text, int64_t* out) { return strToNum(text, out, toInt64); }

bool zorvan_core_str_to_u64(const char* text, uint64_t* out) { return strToNum(text, out, toUInt64); }

bool zorvan_core_str_to_f64(const char* text, double* out) {
  return strToNum(text, out, [](double value) { return value; });
}
