/*
 * Builds, evaluates, prints and deletes calculator trees without recursion. Evaluation is a
 * post-order walk over two stacks, one of nodes in progress and one of values; printing is a
 * pre-order walk over one.
 */
#include "strtonum/calc_node.h"

#include "tree_teardown.h"

#include <ostream>

namespace Zorvan::Core::StrToNum {

CalcNode::CalcNode(std::unique_ptr<CalcNode> operand) { operands.push_back(std::move(operand)); }

CalcNode::CalcNode(std::unique_ptr<CalcNode> left, std::unique_ptr<CalcNode> right) {
  operands.push_back(std::move(left));
  operands.push_back(std::move(right));
}

CalcNode::~CalcNode() {
  // A node's operands are moved out before it is destroyed, so its own destructor finds an empty
  // list and the calls do not nest.
  deleteTrees(operands, [](CalcNode& node) { return &node.operands; });
}

double CalcNode::evaluate() const {
  struct Pending {
    const CalcNode* node;
    size_t operandsStarted;
  };
  std::vector<Pending> pending{{this, 0}};
  std::vector<double> values;
  while (!pending.empty()) {
    Pending& top = pending.back();
    if (top.operandsStarted < top.node->operands.size()) {
      // The index advances before push_back, which may reallocate pending and leave top dangling;
      // hence also the continue.
      const CalcNode* operand = top.node->operands[top.operandsStarted++].get();
      pending.push_back({operand, 0});
      continue;
    }
    const size_t count = top.node->operands.size();
    // The topmost count values are this node's operands, in order. For 7-2*3 the stack is 7, 2, 3;
    // multiply turns it into 7, 6 and subtract into 1.
    const double result = top.node->apply(values.data() + values.size() - count);
    values.resize(values.size() - count);
    values.push_back(result);
    pending.pop_back();
  }
  return values.back();
}

void CalcNode::print(std::ostream& out, int depth) const {
  std::vector<std::pair<const CalcNode*, int>> pending{{this, depth}};
  while (!pending.empty()) {
    const auto [node, level] = pending.back();
    pending.pop_back();
    for (int i = 0; i < level; ++i)
      out << "  ";
    node->writeLabel(out);
    out << '\n' << std::flush;
    // Pushed in reverse so that the first operand is popped, and printed, first.
    for (auto operand = node->operands.rbegin(); operand != node->operands.rend(); ++operand)
      pending.emplace_back(operand->get(), level + 1);
  }
}

void CNConstant::writeLabel(std::ostream& out) const { out << value; }
void CNNegate::writeLabel(std::ostream& out) const { out << "- negate"; }
void CNPower::writeLabel(std::ostream& out) const { out << "^ power"; }
void CNMultiply::writeLabel(std::ostream& out) const { out << "* multiply"; }
void CNDivide::writeLabel(std::ostream& out) const { out << "/ divide"; }
void CNModulo::writeLabel(std::ostream& out) const { out << "% modulo"; }
void CNAdd::writeLabel(std::ostream& out) const { out << "+ add"; }
void CNSubtract::writeLabel(std::ostream& out) const { out << "- subtract"; }

}  // namespace Zorvan::Core::StrToNum
