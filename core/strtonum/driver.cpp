/*
 * Runs the parser over a text and evaluates the first tree collected; a failed parse gives no
 * value, even if trees were already added.
 */
#include "strtonum/driver.h"

#include "parser.hpp"

namespace Zorvan::Core::StrToNum {

bool Driver::parse() { return Parser(scanner, *this).parse() == 0; }

void Driver::add(std::unique_ptr<CalcNode> expression) { expressions.push_back(std::move(expression)); }

std::optional<double> evaluateText(std::string_view text) {
  Driver driver(text);
  if (!driver.parse() || driver.expressions.empty())
    return std::nullopt;
  return driver.expressions.front()->evaluate();
}

}  // namespace Zorvan::Core::StrToNum
