#include "riff/object.h"

#include "riff/byte_order.h"

#include <limits>
#include <stdexcept>

namespace Zorvan::Core::RIFF {
namespace {

void shiftSubtree(Chunk& top, int64_t delta) {
  std::vector<Chunk*> pending{&top};
  while (!pending.empty()) {
    Chunk* chunk = pending.back();
    pending.pop_back();
    chunk->offset += delta;
    if (auto* group = dynamic_cast<GroupChunk*>(chunk))
      for (const auto& child : group->children)
        pending.push_back(child.get());
  }
}

// Every group that a gap changes must keep its size in 32 bits. A data chunk
// as container is exempt: its caller sets its final size afterwards.
void checkGroupSizes(const Chunk& container, int64_t delta) {
  for (const Chunk* chunk = &container; chunk->parent != nullptr; chunk = chunk->parent) {
    if (dynamic_cast<const GroupChunk*>(chunk) == nullptr)
      continue;
    const int64_t grown = int64_t(chunk->size) + delta;
    if (grown < 0 || grown > int64_t(std::numeric_limits<uint32_t>::max()))
      throw std::runtime_error("chunk too large");
  }
}

}  // namespace

Object::Object() : root(*this) {}

void Object::parse() {
  for (auto& chunk : readChunks(0, size, true))
    root.insertChild(root.children.size(), std::move(chunk));
  root.sortFreeList();
}

std::unique_ptr<Chunk> Object::readChunk(uint64_t offset) {
  uint8_t header[12];
  read(offset, header, 8);
  const uint32_t id = load32(header);
  const uint32_t size = load32(header + 4);
  if (!isGroupId(id))
    return std::make_unique<DataChunk>(*this, int64_t(offset), id, size);
  if (totalSizeFor(size) < 12)
    throw std::runtime_error("group too small");
  read(offset + 8, header + 8, 4);
  return std::make_unique<GroupChunk>(*this, int64_t(offset), id, size, load32(header + 8));
}

std::vector<std::unique_ptr<Chunk>> Object::readChunks(uint64_t begin, uint64_t end,
                                                       bool lastMayOverrun) {
  std::vector<std::unique_ptr<Chunk>> topLevel;
  // Groups whose children are still being read, innermost last; an explicit
  // stack keeps deeply nested input from exhausting the call stack.
  struct OpenGroup {
    GroupChunk* group;
    uint64_t end;
  };
  std::vector<OpenGroup> open;
  std::vector<GroupChunk*> groups;
  uint64_t offset = begin;
  for (;;) {
    if (!open.empty() && offset == open.back().end) {
      open.pop_back();
      continue;
    }
    if (open.empty() && offset >= end)
      break;
    const uint64_t limit = open.empty() ? end : open.back().end;
    std::unique_ptr<Chunk> chunk = readChunk(offset);
    const uint64_t chunkEnd = chunk->end();
    if (chunkEnd > limit && !(open.empty() && lastMayOverrun))
      throw std::runtime_error("chunk exceeds its group");
    auto* group = dynamic_cast<GroupChunk*>(chunk.get());
    if (open.empty())
      topLevel.push_back(std::move(chunk));
    else
      open.back().group->insertChild(open.back().group->children.size(), std::move(chunk));
    if (group != nullptr) {
      groups.push_back(group);
      open.push_back({group, chunkEnd});
      offset = group->dataStart();
    } else {
      offset = chunkEnd;
    }
  }
  for (GroupChunk* group : groups)
    group->sortFreeList();
  return topLevel;
}

uint64_t Object::contentEnd() const {
  return root.children.empty() ? 0 : root.children.back()->end();
}

// A file whose last chunk reaches past its end (truncated, or without the
// final pad byte) is grown to the length its chunks declare before any edit,
// so that moves and gaps never reach behind the stored bytes.
void Object::restoreDeclaredLength() {
  const uint64_t declared = contentEnd();
  if (declared > size)
    resize(declared);
}

uint64_t Object::makeSpace(Chunk& container, int64_t delta, Chunk* removed) {
  if (delta == 0)
    return &container == &root ? contentEnd() : container.end();
  checkGroupSizes(container, delta);
  restoreDeclaredLength();
  const uint64_t oldSize = size;
  if (&container == &root && delta > 0) {
    resize(oldSize + uint64_t(delta));
    return oldSize;
  }
  const uint64_t gap = removed != nullptr ? removed->end() : container.end();
  if (gap > oldSize)
    throw std::runtime_error("tree does not match storage");
  if (delta > 0)
    resize(oldSize + uint64_t(delta));
  move(gap, gap + delta, oldSize - gap);
  if (delta < 0)
    resize(size - uint64_t(-delta));

  for (Chunk* chunk = &container; chunk->parent != nullptr; chunk = chunk->parent)
    chunk->setSize(uint32_t(int64_t(chunk->size) + delta));

  for (Chunk* chunk = removed != nullptr ? removed : &container; chunk->parent != nullptr;
       chunk = chunk->parent)
    for (Chunk* sibling = chunk->next; sibling != nullptr; sibling = sibling->next)
      shiftSubtree(*sibling, delta);
  return gap;
}

}  // namespace Zorvan::Core::RIFF
