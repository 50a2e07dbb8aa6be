/*
 * Finds the KXB block in the EEPROM, verifies and deciphers it, and links its nodes into a tree.
 * The constructor tries the addresses until a checksum matches, deciphers the root's payload in
 * place and calls parse(); fromDecipheredBlock joins at parse(). Nodes store only offsets and
 * links, so lookups read lengths, keys and values from m_block.
 */
#include "usb/device_data/eeprom_kxb.h"

#include "core/crc32_mpeg2.h"
#include "core/byte_order.h"
#include "usb/device_data/passphrase_cipher.h"
#include "usb/open_errors.h"

#include <algorithm>

namespace Zorvan {

namespace {

constexpr uint32_t kEepromSize = 4096;
constexpr uint32_t kNodeHeaderSize = 10;
// Checksum and an unused word ahead of the root's payload.
constexpr uint32_t kRootValueHeader = 8;


// Relative to the node's start: 3 children give 10 + 12 = 22.
uint32_t childTableEnd(uint32_t childCount) { return kNodeHeaderSize + 4 * childCount; }

}  // namespace

const uint32_t EepromKXB::kAddresses[8] = {9, 2048, 1024, 3072, 512, 2560, 1536, 3584};

EepromKXB::EepromKXB(std::shared_ptr<AbstractFX> controller) : m_controller(std::move(controller)) {
  if (!m_controller) throw EInvalidEeprom();
  bool found = false;
  for (uint32_t address : kAddresses) {
    uint8_t header[kNodeHeaderSize];
    if (!m_controller->readEeprom(address, header, sizeof header)) continue;
    uint32_t length = readLE32(header);
    uint32_t childCount = header[9];
    // The block must end before the EEPROM does: at address 3584 it can have at most 511 bytes. A
    // root must also have a zero flag byte.
    if (length < kNodeHeaderSize || length >= kEepromSize - address || header[8] != 0) continue;
    // No room for the checksum: no payload to trust.
    if (length < childTableEnd(childCount) + kRootValueHeader) continue;
    m_block.assign(length, 0);
    if (!m_controller->readEeprom(address, m_block.data(), length)) continue;
    // Worked out again from the bytes just read, as the child count may differ from the first
    // read. The check after it keeps length - payload from wrapping.
    uint32_t payload = childTableEnd(m_block[9]) + kRootValueHeader;
    if (length < payload) continue;
    // The checksum covers the payload as stored, still enciphered. With 2 children it sits at 18
    // and the payload starts at 26.
    if (readLE32(m_block.data() + childTableEnd(m_block[9])) != crc32Mpeg2(m_block.data() + payload, length - payload))
      continue;
    found = true;
    break;
  }
  if (!found) throw EInvalidEeprom();
  uint32_t payload = childTableEnd(m_block[9]) + kRootValueHeader;
  uint32_t count = static_cast<uint32_t>(m_block.size()) - payload;
  std::vector<uint8_t> plain(count, 0);
  uint32_t produced = 0;
  if (!decryptWithPassphrase(kxbPassphrase(), m_block.data() + payload, count, plain.data(), &produced) ||
      produced > count)
    throw EInvalidEeprom();
  // The block keeps its size and layout, so offsets counted from its start still hold for the
  // plain nodes.
  std::copy_n(plain.begin(), produced, m_block.begin() + payload);
  if (!parse()) throw EInvalidEeprom();
}

std::unique_ptr<EepromKXB> EepromKXB::fromDecipheredBlock(std::vector<uint8_t> block) {
  // The default constructor is private, out of reach of std::make_unique.
  std::unique_ptr<EepromKXB> data(new EepromKXB());
  data->m_block = std::move(block);
  if (!data->parse()) throw EInvalidEeprom();
  return data;
}

uint32_t EepromKXB::lengthOf(const Node* node) const { return readLE32(m_block.data() + node->offset); }
uint32_t EepromKXB::childCountOf(const Node* node) const { return m_block[node->offset + 9]; }

// Without recursion: a frame per node whose children are still being read.
// Every node must hold its child table, its first child must start after
// the table, and every child must end inside its parent.
bool EepromKXB::parse() {
  m_nodes.clear();
  // Offsets are summed in 64 bits, so a huge stored length cannot wrap past the end checks.
  const uint64_t size = m_block.size();
  auto headerFits = [&](uint64_t offset, uint64_t end) {
    // Must come first: the length and child count can be read only once the header is known to
    // fit.
    if (offset + kNodeHeaderSize > end) return false;
    uint64_t length = readLE32(m_block.data() + offset);
    return length >= childTableEnd(m_block[offset + 9]) && offset + length <= end;
  };
  if (!headerFits(0, size)) return false;
  m_nodes.push_back(std::make_unique<Node>());
  struct Frame {
    Node* node;
    uint32_t remaining;
    uint64_t next;
    uint64_t end;
    Node* last;
  };
  std::vector<Frame> frames;
  auto open = [&](Node* node) {
    uint32_t childCount = childCountOf(node);
    if (childCount == 0) return true;
    // Only the first table entry is used; later children follow back to back. First offset 30 and
    // lengths 12 and 20 put children at 30 and 42, ending at 62.
    uint32_t first = readLE32(m_block.data() + node->offset + kNodeHeaderSize);
    if (first < childTableEnd(childCount)) return false;
    frames.push_back({node, childCount, uint64_t(node->offset) + first, uint64_t(node->offset) + lengthOf(node), nullptr});
    return true;
  };
  if (!open(m_nodes.front().get())) return false;
  while (!frames.empty()) {
    Frame& frame = frames.back();
    if (frame.remaining == 0) {
      frames.pop_back();
      continue;
    }
    if (!headerFits(frame.next, frame.end)) return false;
    // Nodes are allocated singly, so links to them stay valid while m_nodes grows.
    m_nodes.push_back(std::make_unique<Node>());
    Node* child = m_nodes.back().get();
    child->offset = static_cast<uint32_t>(frame.next);
    child->parent = frame.node;
    if (frame.last)
      frame.last->nextSibling = child;
    else
      frame.node->firstChild = child;
    frame.last = child;
    // A length that passed headerFits is at least 10, so the offset always advances.
    frame.next += lengthOf(child);
    --frame.remaining;
    // Comes last because it may push a frame and reallocate the vector, which leaves the frame
    // reference dangling.
    if (!open(child)) return false;
  }
  return true;
}

const EepromKXB::Node* EepromKXB::findChild(const Node* parent, uint32_t key, uint32_t* index) const {
  if (!parent) parent = getRoot();
  if (!parent || !index) return nullptr;
  const Node* child = parent->firstChild;
  uint32_t position = 0;
  // To find the next node with the same key, pass the last position plus 1. Without a match *index
  // keeps its value.
  for (; child && position < *index; ++position) child = child->nextSibling;
  for (; child; ++position, child = child->nextSibling) {
    if (readLE32(nodeHeader(child) + 4) == key) {
      *index = position;
      return child;
    }
  }
  return nullptr;
}

const uint8_t* EepromKXB::nodeValue(const Node* node) const {
  // For the root, this points at the checksum and unused word ahead of the payload.
  return nodeHeader(node) + childTableEnd(childCountOf(node));
}

uint32_t EepromKXB::nodeValueLength(const Node* node) const {
  uint32_t start = node->offset + childTableEnd(childCountOf(node));
  // A node at 100 with 2 children has its value at 118; a first child at 130 makes it 12 bytes
  // long.
  uint32_t end = node->firstChild ? node->firstChild->offset : node->offset + lengthOf(node);
  return end > start ? end - start : 0;
}

}  // namespace Zorvan
