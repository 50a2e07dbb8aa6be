// Parses arbitrary bytes as a deciphered KXB block, and reads them from an
// EEPROM; whatever parses must walk without leaving the block.
#include "usb/device_data/eeprom_kxb.h"
#include "usb/open_errors.h"

#include "instruments/memory_controller.h"

#include <algorithm>
#include <cstring>
#include <vector>

using namespace Zorvan;

namespace {

// Visits the tree depth first with its own stack instead of recursion, so a deeply nested input
// cannot exhaust the call stack. Each node queues its first child and its next sibling, which
// reaches the whole tree from the root.
void walk(const EepromKXB& data, size_t size) {
  std::vector<const EepromKXB::Node*> pending{data.getRoot()};
  while (!pending.empty()) {
    const EepromKXB::Node* node = pending.back();
    pending.pop_back();
    const uint8_t* value = data.nodeValue(node);
    // The root's header starts the block, so adding size gives its end; a value may end exactly
    // there, and one byte more traps.
    if (value + data.nodeValueLength(node) > data.nodeHeader(data.getRoot()) + size) __builtin_trap();
    if (node->firstChild) pending.push_back(node->firstChild);
    if (node->nextSibling) pending.push_back(node->nextSibling);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  try {
    auto parsed = EepromKXB::fromDecipheredBlock(std::vector<uint8_t>(data, data + size));
    walk(*parsed, size);
  } catch (const EInvalidEeprom&) {
  }
  auto controller = std::make_shared<Test::MemoryController>(4096, ControllerFamily::FX2);
  std::memcpy(controller->eeprom.data(), data, std::min<size_t>(size, 4096));
  try {
    EepromKXB read(controller);
  } catch (const EInvalidEeprom&) {
  }
  return 0;
}
