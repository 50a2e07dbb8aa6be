/*
 * Turns stored bytes into a tree of chunks, lets callers search and edit it, and writes it back in
 * the same layout. Parsing and writing each keep a stack of open containers, so a nested container
 * is finished before its parent's next child. Parsed and added children both go through append,
 * which keeps the m_next links in the order of m_children. Lookups follow those links and removal
 * repairs them. Containers own their children, so the raw pointers handed out last only as long as
 * the chunk stays in the tree.
 */
#include "core/iff_chunk.h"

#include "core/byte_order.h"
#include "tree_teardown.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace Zorvan {
namespace {

constexpr uint32_t kHeaderSize = 8;
// Header plus form type.
constexpr uint32_t kContainerHeaderSize = 12;

[[noreturn]] void throwInvalidSize() { throw std::runtime_error("Invalid size."); }
[[noreturn]] void throwBufferTooSmall() { throw std::runtime_error("Buffer to small."); }

// Size 5 becomes 6 and size 6 stays 6. The 64-bit type keeps 0xFFFFFFFF from wrapping to 0.
uint64_t paddedSize(uint64_t size) { return size + (size & 1); }

}  // namespace

IffChunk::IffChunk(uint32_t identifier, const uint8_t* data, uint32_t size)
    : m_identifier(identifier), m_listType(0) {
  setData(data, size);
}

// isContainer tests only the list type, so a listType of 0 makes an empty data chunk here.
IffChunk::IffChunk(uint32_t listType, uint32_t formType)
    : m_identifier(formType), m_listType(listType) {}

IffChunk::~IffChunk() {
  // Left to the member's own destructor, nested children would be destroyed by recursion, one
  // level per container.
  deleteTrees(m_children, [](IffChunk& chunk) { return &chunk.m_children; });
}

namespace {

struct ParsedHeader {
  std::unique_ptr<IffChunk> chunk;
  uint32_t size;
};

// One chunk at the start of available bytes: a data chunk complete with its
// data, or an empty container whose children the caller parses.
ParsedHeader parseChunkHeader(const uint8_t* at, uint64_t available) {
  if (available < kHeaderSize)
    throwInvalidSize();
  const uint32_t identifier = readLE32(at);
  const uint32_t size = readLE32(at + 4);
  // Added in 64 bits: a size near the 32-bit limit plus 8 would wrap to a small number and pass.
  if (uint64_t{size} + kHeaderSize > available)
    throwInvalidSize();
  // Only this identifier opens a container; a chunk with another one keeps its bytes as plain
  // data, even if they hold chunks.
  if (identifier != IffChunk::kRiff)
    return {std::make_unique<IffChunk>(identifier, at + kHeaderSize, size), size};
  // The size must cover the form type. This keeps the read below inside the chunk and the caller's
  // size - 4 from going below zero.
  if (size < kContainerHeaderSize - kHeaderSize)
    throwInvalidSize();
  return {std::make_unique<IffChunk>(IffChunk::kRiff, readLE32(at + kHeaderSize)), size};
}

}  // namespace

std::unique_ptr<IffChunk> IffChunk::parse(const uint8_t* bytes, uint32_t length) {
  struct OpenContainer {
    IffChunk* container;
    uint64_t position;
    uint64_t remaining;
  };

  // Bytes after the root chunk are not read, and an odd-sized root may lack its pad byte.
  ParsedHeader root = parseChunkHeader(bytes, length);
  std::vector<OpenContainer> open;
  if (root.chunk->isContainer())
    open.push_back({root.chunk.get(), kContainerHeaderSize, root.size - 4u});

  while (!open.empty()) {
    OpenContainer& parent = open.back();
    if (parent.remaining == 0) {
      open.pop_back();
      continue;
    }
    const uint64_t start = parent.position;
    ParsedHeader child = parseChunkHeader(bytes + start, parent.remaining);
    const uint64_t step = paddedSize(child.size) + kHeaderSize;
    // The header check covered only the unpadded size. With 13 bytes remaining, a child of size 5
    // passes there but needs 6 + 8 = 14 and is refused here.
    if (step > parent.remaining)
      throwInvalidSize();
    // Parent is updated before the push_back below, which may reallocate the stack and leave the
    // reference dangling. A root of size 18 starts with 14 remaining; a child of size 5 takes all
    // 14, and the next round closes the root.
    parent.position += step;
    parent.remaining -= step;
    IffChunk* added = parent.container->append(std::move(child.chunk));
    if (added->isContainer())
      open.push_back({added, start + kContainerHeaderSize, child.size - 4u});
  }
  return std::move(root.chunk);
}

IffChunk* IffChunk::getChild(uint32_t index) const {
  return index < m_children.size() ? m_children[index].get() : nullptr;
}

namespace {

bool isDataChunk(const IffChunk& chunk, uint32_t identifier) {
  // Identifier 0 matches nothing, not even a chunk that stores 0.
  return identifier != 0 && chunk.getListType() == 0 && chunk.getId() == identifier;
}

bool isList(const IffChunk& chunk, uint32_t listType, uint32_t formType) {
  return listType != 0 && formType != 0 && chunk.getListType() == listType &&
         chunk.getId() == formType;
}

template <typename Match>
IffChunk* findSibling(IffChunk* first, Match&& match) {
  for (IffChunk* chunk = first; chunk != nullptr; chunk = chunk->getNext())
    if (match(*chunk))
      return chunk;
  return nullptr;
}

}  // namespace

IffChunk* IffChunk::findChunk(uint32_t identifier) const {
  return findSibling(getChild(0), [&](const IffChunk& c) { return isDataChunk(c, identifier); });
}

IffChunk* IffChunk::findList(uint32_t listType, uint32_t formType) const {
  return findSibling(getChild(0),
                     [&](const IffChunk& c) { return isList(c, listType, formType); });
}

IffChunk* IffChunk::getChunk(uint32_t identifier) const {
  if (IffChunk* chunk = findChunk(identifier))
    return chunk;
  throw EChunkMissing(identifier, 0);
}

IffChunk* IffChunk::getList(uint32_t listType, uint32_t formType) const {
  if (IffChunk* list = findList(listType, formType))
    return list;
  throw EChunkMissing(formType, listType);
}

IffChunk* IffChunk::findNextChunk(uint32_t identifier) const {
  return findSibling(m_next, [&](const IffChunk& c) { return isDataChunk(c, identifier); });
}

IffChunk* IffChunk::findNextList(uint32_t listType, uint32_t formType) const {
  return findSibling(m_next, [&](const IffChunk& c) { return isList(c, listType, formType); });
}

IffChunk* IffChunk::append(std::unique_ptr<IffChunk> child) {
  // Linked before the move below empties child. Growth of the vector moves only the owning
  // pointers, so the chunks stay put and existing links hold.
  if (!m_children.empty())
    m_children.back()->m_next = child.get();
  return m_children.emplace_back(std::move(child)).get();
}

IffChunk* IffChunk::addChunk(uint32_t identifier) {
  return append(std::make_unique<IffChunk>(identifier, nullptr, 0));
}

IffChunk* IffChunk::addList(uint32_t listType, uint32_t formType) {
  return append(std::make_unique<IffChunk>(listType, formType));
}

// Identifier 0 is never found, so each call with it appends another chunk.
IffChunk* IffChunk::getOrAddChunk(uint32_t identifier) {
  if (IffChunk* chunk = findChunk(identifier))
    return chunk;
  return addChunk(identifier);
}

IffChunk* IffChunk::getOrAddList(uint32_t listType, uint32_t formType) {
  if (IffChunk* list = findList(listType, formType))
    return list;
  return addList(listType, formType);
}

// Replaces the old contents entirely. Bytes set on a container are kept but never serialized.
void IffChunk::setData(const uint8_t* data, uint32_t size) {
  if (data != nullptr)
    m_data.assign(data, data + size);
  else
    m_data.assign(size, 0);
}

IffChunk* IffChunk::setChunkData(uint32_t identifier, const uint8_t* data, uint32_t size) {
  IffChunk* chunk = getOrAddChunk(identifier);
  chunk->setData(data, size);
  return chunk;
}

// Among children sharing the identifier, only the first is replaced or removed.
void IffChunk::setChunk(uint32_t identifier, const uint8_t* data, uint32_t size) {
  if (size == 0)
    removeChunk(identifier);
  else
    setChunkData(identifier, data, size);
}

void IffChunk::setChunkByte(uint32_t identifier, uint8_t value) {
  setChunkData(identifier, &value, 1);
}

std::unique_ptr<IffChunk> IffChunk::removeChunk(IffChunk* child) {
  // Compares addresses only, so a pointer that is not a child is never dereferenced.
  const auto found = std::find_if(m_children.begin(), m_children.end(),
                                  [&](const auto& owned) { return owned.get() == child; });
  if (child == nullptr || found == m_children.end())
    return nullptr;
  // Removing B from A, B, C points A at C. This must precede the erase, which invalidates the
  // iterator.
  if (found != m_children.begin())
    (*(found - 1))->m_next = child->m_next;
  // Otherwise searches from the detached chunk would still run into its former siblings.
  child->m_next = nullptr;
  std::unique_ptr<IffChunk> removed = std::move(*found);
  m_children.erase(found);
  return removed;
}

bool IffChunk::removeChunk(uint32_t identifier) {
  return removeChunk(findChunk(identifier)) != nullptr;
}

uint64_t IffChunk::serializedSize() const {
  uint64_t total = 0;
  // Visiting order does not matter for a sum. A container with one child of 5 bytes gives 12 + 8 +
  // 6 = 26.
  std::vector<const IffChunk*> pending{this};
  while (!pending.empty()) {
    const IffChunk* chunk = pending.back();
    pending.pop_back();
    if (chunk->isContainer()) {
      total += kContainerHeaderSize;
      for (const auto& child : chunk->m_children)
        pending.push_back(child.get());
    } else {
      total += kHeaderSize + paddedSize(chunk->m_data.size());
    }
  }
  return total;
}

uint32_t IffChunk::serialize(uint8_t* buffer, uint32_t capacity) const {
  struct OpenContainer {
    const IffChunk* container;
    uint32_t start;
    size_t nextChild;
  };
  std::vector<OpenContainer> open;
  uint32_t offset = 0;

  // Writes a data chunk whole, or a container's header with its size left
  // to fill in once its children are written.
  const auto writeChunk = [&](const IffChunk& chunk) {
    // Each write is checked before offset advances, so offset never exceeds capacity and this
    // cannot wrap.
    const uint32_t available = capacity - offset;
    uint8_t* at = buffer + offset;
    if (chunk.isContainer()) {
      if (available < kContainerHeaderSize)
        throwBufferTooSmall();
      writeLE32(at, kRiff);
      // Provisional size covering the form type alone; the loop overwrites it when the container
      // closes.
      writeLE32(at + 4, 4);
      writeLE32(at + 8, chunk.m_identifier);
      open.push_back({&chunk, offset, 0});
      offset += kContainerHeaderSize;
      return;
    }
    if (available < kHeaderSize)
      throwBufferTooSmall();
    const uint32_t size = chunk.getDataSize();
    writeLE32(at, chunk.m_identifier);
    writeLE32(at + 4, size);
    // An empty chunk is its header alone, and returning here keeps memcpy from receiving an empty
    // vector's pointer, which may be null.
    if (size == 0) {
      offset += kHeaderSize;
      return;
    }
    const uint64_t padded = paddedSize(size);
    if (available - kHeaderSize < padded)
      throwBufferTooSmall();
    std::memcpy(at + kHeaderSize, chunk.m_data.data(), size);
    if (padded != size)
      at[kHeaderSize + size] = 0;
    offset += kHeaderSize + static_cast<uint32_t>(padded);
  };

  writeChunk(*this);
  while (!open.empty()) {
    OpenContainer& parent = open.back();
    if (parent.nextChild < parent.container->m_children.size()) {
      // The index advances before writeChunk runs, because a container child grows the stack and
      // may invalidate parent.
      writeChunk(*parent.container->m_children[parent.nextChild++]);
      continue;
    }
    // The size leaves out the 8 header bytes but includes the form type: start 0 and offset 26
    // store 18.
    writeLE32(buffer + parent.start + 4, offset - parent.start - kHeaderSize);
    open.pop_back();
  }
  return offset;
}

}  // namespace Zorvan
