#pragma once

#include "usb/abstract_fx.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Zorvan {

// The KXB family's device data: one block at one of eight EEPROM addresses,
// its payload enciphered under the build's pass phrase, holding a tree of
// nodes (length, key, flag, child table, value, children).
class EepromKXB {
public:
  struct Node {
    uint32_t offset = 0;
    Node* parent = nullptr;
    Node* firstChild = nullptr;
    Node* nextSibling = nullptr;
  };

  // Throws EInvalidEeprom "Eeprom read" when no address holds a valid block
  // or its tree is not well formed.
  explicit EepromKXB(std::shared_ptr<AbstractFX> controller);
  // The tree of an already read block; the same checks.
  static std::unique_ptr<EepromKXB> fromDecipheredBlock(std::vector<uint8_t> block);

  const Node* getRoot() const { return m_nodes.empty() ? nullptr : m_nodes.front().get(); }
  // Skips *index children of parent (null: the root), then finds the first
  // with the key; *index becomes its position.
  const Node* findChild(const Node* parent, uint32_t key, uint32_t* index) const;
  const uint8_t* nodeHeader(const Node* node) const { return m_block.data() + node->offset; }
  const uint8_t* nodeValue(const Node* node) const;
  // From the value's start to the first child, or to the node's end.
  uint32_t nodeValueLength(const Node* node) const;
  const Node* nextSibling(const Node* node) const { return node ? node->nextSibling : nullptr; }

  // EEPROM addresses tried for the block, in order.
  static const uint32_t kAddresses[8];

private:
  EepromKXB() = default;
  bool parse();
  uint32_t lengthOf(const Node* node) const;
  uint32_t childCountOf(const Node* node) const;

  std::vector<uint8_t> m_block;
  std::shared_ptr<AbstractFX> m_controller;
  // All nodes, the root first; links point among them, so nothing recurses.
  std::vector<std::unique_ptr<Node>> m_nodes;
};

}  // namespace Zorvan
