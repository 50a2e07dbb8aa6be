/*
 * Edits a tree of RIFF chunks and the bytes it describes in step. A group adds material by writing
 * raw bytes, either over a free JUNK child or into a gap opened by Object::makeSpace, and then
 * parses those bytes back into child nodes; addGroupChunk builds its node directly. Recycling
 * turns a child into JUNK for later additions, while removal closes the gap. Each group owns its
 * children, links them through next and keeps a sorted list of raw pointers to free children,
 * which has to follow every change of size, position or ownership.
 */
#include "riff/chunk.h"

#include "riff/byte_order.h"
#include "riff/cache_object.h"
#include "riff/object.h"
#include "tree_teardown.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace Zorvan::Core::RIFF {
namespace {

// The size field in a chunk header has 32 bits, which bounds both data sizes and merged free
// space.
constexpr uint64_t maxSize = std::numeric_limits<uint32_t>::max();
// Upper limit of the buffer used by addChild, so that copying a huge chunk does not need memory
// for all of it.
constexpr uint64_t copyPieceSize = 32768;

// Only data chunks named JUNK are free space; a group may carry any name.
DataChunk* asFree(Chunk* chunk) {
  return chunk != nullptr && chunk->isJunk() ? dynamic_cast<DataChunk*>(chunk) : nullptr;
}

void writeHeaderAt(Object& object, uint64_t offset, uint32_t id, uint32_t size) {
  uint8_t header[8];
  store32(header, id);
  store32(header + 4, size);
  object.write(offset, header, sizeof header);
}

bool isAncestorOrSelf(const Chunk& candidate, const Chunk& chunk) {
  // The walk starts at chunk itself and follows parent up to the root, whose parent is null.
  for (const Chunk* c = &chunk; c != nullptr; c = c->parent)
    if (c == &candidate)
      return true;
  return false;
}

// Bytes of chunk present in its storage: all of them, or all but a final pad
// byte that the file never held.
uint64_t storedLength(const Chunk& chunk) {
  const uint64_t total = chunk.totalSize();
  const uint64_t available = chunk.object->size - std::min<uint64_t>(chunk.offset, chunk.object->size);
  if (available >= total)
    return total;
  // A chunk of size 5 takes 14 bytes in total; when the storage ends 13 bytes after its start,
  // only the pad is absent and 13 is returned. Any larger shortage means that data is missing.
  if ((chunk.size & 1) != 0 && available == total - 1)
    return available;
  throw std::runtime_error("invalid read");
}

// Chunk bytes that carry a group identifier are read back as a group, so
// they must hold a group type and whole chunks (without counting on the pad
// byte, which is never written).
void checkGroupContent(uint32_t id, const void* data, uint32_t length) {
  if (data == nullptr || length < 4 || (length & 1) != 0)
    throw std::invalid_argument("group content expected");
  // Rebuilds the complete chunk, header included, in a scratch buffer, so that bad content is
  // rejected before the real storage is touched.
  std::vector<uint8_t> bytes(totalSizeFor(length));
  store32(bytes.data(), id);
  store32(bytes.data() + 4, length);
  std::copy_n(static_cast<const uint8_t*>(data), length, bytes.data() + 8);
  MemoryObject probe(bytes.data(), bytes.size());  // throws when malformed
}

}  // namespace

Chunk::Chunk(Object& owner, int64_t chunkOffset, uint32_t chunkId, uint32_t chunkSize)
    : object(&owner), offset(chunkOffset), id(chunkId), size(chunkSize) {}

// The members change only once the bytes are written, so a failed write
// leaves the tree describing the storage.
void Chunk::setId(uint32_t newId) {
  uint8_t bytes[4];
  store32(bytes, newId);
  object->write(uint64_t(offset), bytes, sizeof bytes);
  id = newId;
}

void Chunk::setSize(uint32_t newSize) {
  uint8_t bytes[4];
  store32(bytes, newSize);
  object->write(uint64_t(offset) + 4, bytes, sizeof bytes);
  size = newSize;
}

uint64_t DataChunk::dataPosition(uint32_t length, uint32_t dataOffset) const {
  // The sum is formed in 64 bits, so a large offset plus a large length cannot wrap around and
  // pass the test.
  if (uint64_t(dataOffset) + length > size)
    throw std::runtime_error("chunk to small");
  return uint64_t(offset) + 8 + dataOffset;
}

void DataChunk::readData(void* buffer, uint32_t length, uint32_t dataOffset) const {
  const uint64_t at = dataPosition(length, dataOffset);
  object->read(at, buffer, length);
}

void DataChunk::writeData(const void* buffer, uint32_t length, uint32_t dataOffset) {
  const uint64_t at = dataPosition(length, dataOffset);
  object->write(at, buffer, length);
}

void DataChunk::setDataSize(uint32_t newSize) {
  if (newSize == size)
    return;
  // The storage moves by the difference of padded totals, not of data sizes: going from 5 to 6
  // gives 14 - 14 = 0, yet the size field still has to change.
  const int64_t delta = int64_t(totalSizeFor(newSize)) - int64_t(totalSize());
  object->makeSpace(*this, delta, nullptr);
  if (size != newSize)
    setSize(newSize);
  // A new size changes the chunk's place in the parent's free list, and a chunk dropped from the
  // list at size 0 has to return to it.
  if (isJunk() && parent != nullptr)
    parent->refreshFree(*this);
}

GroupChunk::GroupChunk(Object& owner, int64_t chunkOffset, uint32_t chunkId, uint32_t chunkSize,
                       uint32_t type)
    : Chunk(owner, chunkOffset, chunkId, chunkSize), groupType(type) {}

GroupChunk::~GroupChunk() {
  // The callback hands over the child list of a nested group, or null for a data chunk, so that
  // deleteTrees can reach the whole subtree.
  deleteTrees(children, [](Chunk& chunk) {
    auto* group = dynamic_cast<GroupChunk*>(&chunk);
    return group == nullptr ? nullptr : &group->children;
  });
}

// Children follow the 8-byte header and the 4-byte group type; the virtual root has neither.
uint64_t GroupChunk::dataStart() const { return isVirtualRoot() ? 0 : uint64_t(offset) + 12; }

size_t GroupChunk::indexOf(const Chunk& child) const {
  const auto found = std::find_if(children.begin(), children.end(),
                                  [&](const auto& c) { return c.get() == &child; });
  if (found == children.end())
    throw std::logic_error("not a child of this group");
  return size_t(found - children.begin());
}

// An index equal to the number of children appends. A free chunk is only pushed onto the free list
// here, so callers must sort the list afterwards.
void GroupChunk::insertChild(size_t index, std::unique_ptr<Chunk> child) {
  child->parent = this;
  child->next = index < children.size() ? children[index].get() : nullptr;
  if (index > 0)
    children[index - 1]->next = child.get();
  if (DataChunk* free = asFree(child.get()))
    freeList.push_back(free);
  children.insert(children.begin() + std::ptrdiff_t(index), std::move(child));
}

// Changes the tree only, not the storage. The caller receives ownership; ignoring the result
// deletes the chunk and, for a group, its descendants.
std::unique_ptr<Chunk> GroupChunk::releaseChild(size_t index) {
  std::unique_ptr<Chunk> child = std::move(children[index]);
  children.erase(children.begin() + std::ptrdiff_t(index));
  if (index > 0)
    children[index - 1]->next = child->next;
  // The free list holds raw pointers, so the entry must go before the chunk can be deleted.
  forgetFree(*child);
  return child;
}

void GroupChunk::releaseAllChildren() {
  // Cleared first, so that the list never points at deleted chunks.
  freeList.clear();
  children.clear();
}

void GroupChunk::forgetFree(const Chunk& chunk) {
  std::erase(freeList, &chunk);
}

void GroupChunk::refreshFree(DataChunk& junk) {
  if (std::find(freeList.begin(), freeList.end(), &junk) == freeList.end())
    freeList.push_back(&junk);
  sortFreeList();
}

// Smallest first, so that additions use the tightest gap; the free chunk at
// the very end of the storage comes last, because it can grow instead.
bool GroupChunk::freeOrderLess(const DataChunk* a, const DataChunk* b) const {
  const bool aGrows = isVirtualRoot() && a->next == nullptr;
  const bool bGrows = isVirtualRoot() && b->next == nullptr;
  if (aGrows != bGrows)
    return bGrows;
  if (a->size != b->size)
    return a->size < b->size;
  return a->offset < b->offset;
}

void GroupChunk::sortFreeList() {
  std::sort(freeList.begin(), freeList.end(),
            [this](const DataChunk* a, const DataChunk* b) { return freeOrderLess(a, b); });
}

// A gap fits if it is used up exactly, header included, or if 8 bytes remain for the header of the
// rest. A free chunk of size 20 takes 28 bytes: it serves a length of 28 or anything up to 20, but
// not 24.
DataChunk* GroupChunk::findFreeSpace(uint64_t length) {
  for (DataChunk* free : freeList)
    if (free->size >= length || free->totalSize() == length)
      return free;
  // Nothing fits, but the last chunk of the storage can grow without moving any sibling. Sorting
  // puts it at the back of the list, so one comparison finds it.
  if (isVirtualRoot() && !freeList.empty() && freeList.back() == children.back().get() &&
      length <= maxSize) {
    DataChunk* last = freeList.back();
    last->setDataSize(uint32_t(length));
    return last;
  }
  return nullptr;
}

size_t GroupChunk::takeFreeSpace(DataChunk& free, uint64_t length) {
  const size_t index = indexOf(free);
  // An exact fit leaves no room for a remainder, so the free chunk is deleted and free must not be
  // used after this.
  if (free.totalSize() == length) {
    releaseChild(index);
    return index;
  }
  // The remainder keeps its node but starts later. With size 100 and length 20, the new header
  // lies 20 bytes further on and announces 80: 20 + 8 + 80 equals the old total of 108.
  const uint64_t rest = free.size - length;
  writeHeaderAt(*object, uint64_t(free.offset) + length, idJUNK, uint32_t(rest));
  free.offset += int64_t(length);
  free.size = uint32_t(rest);
  // An empty remainder is a bare header with nothing to give away; it stays in the tree as a
  // child.
  if (free.size == 0)
    forgetFree(free);
  return index;
}

// Builds the nodes from the bytes just written, so the write must be complete before this call. A
// range with several chunks inserts them all, in storage order.
void GroupChunk::insertChunksRead(size_t index, uint64_t begin, uint64_t length) {
  for (auto& chunk : object->readChunks(begin, begin + length))
    insertChild(index++, std::move(chunk));
  sortFreeList();
}

Chunk* GroupChunk::placeMaterial(uint64_t length, bool mayUseFreeSpace,
                                 const std::function<void(uint64_t)>& write) {
  // The order matters: the new bytes overwrite the old JUNK header, then takeFreeSpace writes the
  // header of the remainder behind them, and only then are the new chunks parsed and inserted in
  // front of it.
  if (DataChunk* free = mayUseFreeSpace ? findFreeSpace(length) : nullptr) {
    const uint64_t at = uint64_t(free->offset);
    write(at);
    const size_t index = takeFreeSpace(*free, length);
    insertChunksRead(index, at, length);
    return children[index].get();
  }
  // No usable gap, so the group is extended and the new chunks become its last children.
  const uint64_t at = object->makeSpace(*this, int64_t(length), nullptr);
  write(at);
  const size_t index = children.size();
  insertChunksRead(index, at, length);
  return children[index].get();
}

Chunk* GroupChunk::addDataChunk(uint32_t chunkId, const void* data, uint32_t length) {
  if (isGroupId(chunkId))
    checkGroupContent(chunkId, data, length);
  // Null data with a length reserves the space and writes only the header. A chunk without data
  // always goes to the end of the group, never into free space.
  return placeMaterial(totalSizeFor(length), length > 0, [&](uint64_t at) {
    writeHeaderAt(*object, at, chunkId, length);
    if (data != nullptr && length > 0)
      object->write(at + 8, data, length);
  });
}

GroupChunk* GroupChunk::addGroupChunk(uint32_t chunkId, uint32_t type) {
  const uint64_t at = object->makeSpace(*this, 12, nullptr);
  uint8_t header[12];
  store32(header, chunkId);
  // The size field counts the group type alone, as there are no children yet; with the 8-byte
  // header that makes the 12 bytes requested.
  store32(header + 4, 4);
  store32(header + 8, type);
  object->write(at, header, sizeof header);
  // A group whatever the identifier: the caller asked for one.
  auto group = std::make_unique<GroupChunk>(*object, int64_t(at), chunkId, 4, type);
  GroupChunk* added = group.get();
  insertChild(children.size(), std::move(group));
  sortFreeList();
  return added;
}

Chunk* GroupChunk::addCache(const CacheObject& cache) {
  const uint64_t length = cache.size;
  if (length == 0)
    return nullptr;
  // The bytes are parsed back as chunks after the copy, so the content must end exactly where the
  // last chunk does.
  if (cache.contentEnd() != length)
    throw std::runtime_error("cache does not hold whole chunks");
  // Adding a cache to itself must copy the content as it was before the gap
  // opened.
  std::vector<uint8_t> snapshot;
  const uint8_t* bytes = cache.data;
  if (&cache == object) {
    snapshot.assign(cache.data, cache.data + length);
    bytes = snapshot.data();
  }
  return placeMaterial(length, true, [&](uint64_t at) { object->write(at, bytes, length); });
}

Chunk* GroupChunk::addChild(const Chunk& chunk) {
  if (chunk.isVirtualRoot())
    throw std::invalid_argument("the virtual root has no bytes to copy");
  Object& source = *chunk.object;
  const uint64_t length = chunk.totalSize();
  // Measured before the gap opens, so a truncated source throws while the target is still
  // unchanged.
  const uint64_t stored = storedLength(chunk);
  // Copying a group into itself or into one of its descendants must copy it
  // as it was before the gap opened inside it.
  std::vector<uint8_t> snapshot;
  // Only this case needs the full copy in memory. A pad byte absent from the source stays 0 from
  // the resize.
  if (&source == object && isAncestorOrSelf(chunk, *this)) {
    snapshot.resize(length);
    source.read(uint64_t(chunk.offset), snapshot.data(), stored);
  }
  return placeMaterial(length, false, [&](uint64_t at) {
    if (!snapshot.empty()) {
      object->write(at, snapshot.data(), length);
      return;
    }
    // The chunk is read where it is now: the gap may have moved it.
    std::vector<uint8_t> piece(std::min(copyPieceSize, length));
    for (uint64_t done = 0; done < length;) {
      const uint64_t n = std::min(copyPieceSize, length - done);
      // Bytes beyond the stored part are filled with zero: with a total of 14 and 13 stored, 13
      // are read and the last one is cleared.
      const uint64_t present = std::min(n, stored - std::min(stored, done));
      source.read(uint64_t(chunk.offset) + done, piece.data(), present);
      std::fill(piece.begin() + std::ptrdiff_t(present), piece.begin() + std::ptrdiff_t(n), 0);
      object->write(at + done, piece.data(), n);
      done += n;
    }
  });
}

Chunk* GroupChunk::recycle(Chunk& child) {
  const size_t index = indexOf(child);
  const uint64_t length = child.totalSize();
  DataChunk* previous = index > 0 ? asFree(children[index - 1].get()) : nullptr;
  DataChunk* following = asFree(child.next);

  // The neighbour swallows the child's header as well as its data. A free chunk of 10 followed by
  // a child of size 5 (14 in total) becomes 24; a following free chunk of size 20 adds its 28 for
  // 52.
  if (previous != nullptr && previous->size + length <= maxSize) {
    uint64_t merged = previous->size + length;
    const bool takeFollowing = following != nullptr && merged + following->totalSize() <= maxSize;
    if (takeFollowing)
      merged += following->totalSize();
    previous->setSize(uint32_t(merged));
    // The later sibling goes first, so that index still names the child.
    if (takeFollowing)
      releaseChild(index + 1);
    releaseChild(index);
    refreshFree(*previous);
    return previous;
  }

  // The free chunk behind is extended backwards: its header moves to the child's offset and its
  // old header becomes free data.
  if (following != nullptr && following->size + length <= maxSize) {
    const uint32_t merged = uint32_t(following->size + length);
    writeHeaderAt(*object, uint64_t(child.offset), idJUNK, merged);
    following->offset = child.offset;
    following->size = merged;
    releaseChild(index);
    refreshFree(*following);
    return following;
  }

  // No neighbour can absorb the child, so it becomes free space itself. A child that already is a
  // free data chunk is returned unchanged.
  DataChunk* free = asFree(&child);
  if (free == nullptr) {
    child.setId(idJUNK);
    free = dynamic_cast<DataChunk*>(&child);
    if (free == nullptr) {
      // A group becomes one free data chunk over the same bytes; its
      // descendants go with it.
      auto replacement = std::make_unique<DataChunk>(*object, child.offset, idJUNK, child.size);
      free = replacement.get();
      releaseChild(index);
      insertChild(index, std::move(replacement));
    }
    // The pad byte becomes part of the free space.
    if ((free->size & 1) != 0 && free->size < maxSize)
      free->setSize(free->size + 1);
    refreshFree(*free);
  }
  return free;
}

// Closes the gap in the storage while the child is still in the tree, then deletes it. A child of
// another group throws from indexOf before anything changes.
void GroupChunk::remove(Chunk& child) {
  const size_t index = indexOf(child);
  object->makeSpace(*this, -int64_t(child.totalSize()), &child);
  releaseChild(index);
  // Removing the last child can make another free chunk the one that may grow, which changes the
  // order.
  sortFreeList();
}

}  // namespace Zorvan::Core::RIFF
