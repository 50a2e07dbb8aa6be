#pragma once

#include <cmath>
#include <iosfwd>
#include <memory>
#include <vector>

namespace Zorvan::Core::StrToNum {

// A node of an expression tree; it owns its operands. Evaluating, printing
// and deleting walk the tree with their own stacks, so that a long text such
// as 1+1+...+1 cannot exhaust the call stack.
class CalcNode {
public:
  CalcNode() = default;
  explicit CalcNode(std::unique_ptr<CalcNode> operand);
  CalcNode(std::unique_ptr<CalcNode> left, std::unique_ptr<CalcNode> right);
  virtual ~CalcNode();
  CalcNode(const CalcNode&) = delete;
  CalcNode& operator=(const CalcNode&) = delete;

  // IEEE double arithmetic, left operand first.
  double evaluate() const;
  // Two spaces per depth level, the node's label and a newline, then the
  // operands one level deeper.
  void print(std::ostream& out, int depth) const;

private:
  // Combines the values of the operands, given in order.
  virtual double apply(const double* operandValues) const = 0;
  virtual void writeLabel(std::ostream& out) const = 0;

  std::vector<std::unique_ptr<CalcNode>> operands;
};

class CNConstant : public CalcNode {
public:
  explicit CNConstant(double constant) : value(constant) {}

  const double value;

private:
  double apply(const double*) const override { return value; }
  void writeLabel(std::ostream& out) const override;
};

class CNNegate : public CalcNode {
public:
  using CalcNode::CalcNode;

private:
  double apply(const double* values) const override { return -values[0]; }
  void writeLabel(std::ostream& out) const override;
};

#define ZORVAN_BINARY_CALC_NODE(name, expression)                                                  \
  class name : public CalcNode {                                                                   \
  public:                                                                                          \
    using CalcNode::CalcNode;                                                                      \
                                                                                                   \
  private:                                                                                         \
    double apply(const double* values) const override {                                           \
      const double left = values[0];                                                               \
      const double right = values[1];                                                              \
      return expression;                                                                           \
    }                                                                                              \
    void writeLabel(std::ostream& out) const override;                                             \
  };

ZORVAN_BINARY_CALC_NODE(CNPower, std::pow(left, right))
ZORVAN_BINARY_CALC_NODE(CNMultiply, left * right)
ZORVAN_BINARY_CALC_NODE(CNDivide, left / right)
ZORVAN_BINARY_CALC_NODE(CNModulo, std::fmod(left, right))
ZORVAN_BINARY_CALC_NODE(CNAdd, left + right)
ZORVAN_BINARY_CALC_NODE(CNSubtract, left - right)

#undef ZORVAN_BINARY_CALC_NODE

}  // namespace Zorvan::Core::StrToNum
