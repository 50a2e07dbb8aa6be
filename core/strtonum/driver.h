#pragma once

#include "strtonum/calc_node.h"
#include "strtonum/scanner.h"

#include <memory>
#include <optional>
#include <string_view>
#include <vector>

namespace Zorvan::Core::StrToNum {

// Parses a text into one expression tree per line.
class Driver {
public:
  explicit Driver(std::string_view text) : scanner(text) {}

  // True when the whole text is a valid sequence of expressions and line
  // ends (possibly none).
  bool parse();
  void add(std::unique_ptr<CalcNode> expression);

  std::vector<std::unique_ptr<CalcNode>> expressions;
  Scanner scanner;
};

// The value of the first expression of text; nothing when text does not
// parse or holds no expression.
std::optional<double> evaluateText(std::string_view text);

}  // namespace Zorvan::Core::StrToNum
