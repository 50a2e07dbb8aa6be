#pragma once

#include <memory>
#include <vector>

namespace Zorvan {

// Deletes the trees held in owned without recursion, so that trees built
// from untrusted input may nest arbitrarily deep. childrenOf(node) gives a
// pointer to the vector of a node's owned children, or null for a leaf.
template <typename Node, typename ChildrenOf>
void deleteTrees(std::vector<std::unique_ptr<Node>>& owned, ChildrenOf childrenOf) {
  std::vector<std::unique_ptr<Node>> doomed = std::move(owned);
  owned.clear();
  while (!doomed.empty()) {
    std::unique_ptr<Node> node = std::move(doomed.back());
    doomed.pop_back();
    if (auto* children = childrenOf(*node)) {
      for (auto& child : *children)
        doomed.push_back(std::move(child));
      children->clear();
    }
  }
}

}  // namespace Zorvan
