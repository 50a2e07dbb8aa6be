#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace Zorvan::Core::RIFF {

class Object;
class CacheObject;
class GroupChunk;

// Identifiers as the C interface sees them: the four stored bytes read
// little-endian.
constexpr uint32_t fourCC(const char (&text)[5]) {
  return uint32_t(uint8_t(text[0])) | uint32_t(uint8_t(text[1])) << 8 |
         uint32_t(uint8_t(text[2])) << 16 | uint32_t(uint8_t(text[3])) << 24;
}
constexpr uint32_t idRIFF = fourCC("RIFF");
constexpr uint32_t idLIST = fourCC("LIST");
constexpr uint32_t idJUNK = fourCC("JUNK");

constexpr bool isGroupId(uint32_t id) { return id == idRIFF || id == idLIST; }

// Bytes a chunk of the given data size takes in storage: header, data and
// the pad byte that keeps the next chunk on an even offset.
constexpr uint64_t totalSizeFor(uint64_t dataSize) { return dataSize + (dataSize & 1) + 8; }

class Chunk {
public:
  Chunk(Object& object, int64_t offset, uint32_t id, uint32_t size);
  virtual ~Chunk() = default;
  Chunk(const Chunk&) = delete;
  Chunk& operator=(const Chunk&) = delete;

  uint64_t totalSize() const { return totalSizeFor(size); }
  // Offset just behind the chunk (and its pad byte).
  uint64_t end() const { return uint64_t(offset) + totalSize(); }
  bool isJunk() const { return id == idJUNK; }
  bool isVirtualRoot() const { return offset < 0; }

  void setId(uint32_t newId);
  void setSize(uint32_t newSize);

  Object* object;
  int64_t offset;
  uint32_t id;
  uint32_t size;
  GroupChunk* parent = nullptr;
  Chunk* next = nullptr;
};

class DataChunk : public Chunk {
public:
  using Chunk::Chunk;

  void readData(void* buffer, uint32_t length, uint32_t dataOffset) const;
  void writeData(const void* buffer, uint32_t length, uint32_t dataOffset);
  void setDataSize(uint32_t newSize);

private:
  uint64_t dataPosition(uint32_t length, uint32_t dataOffset) const;
};

class GroupChunk : public Chunk {
public:
  GroupChunk(Object& object, int64_t offset, uint32_t id, uint32_t size, uint32_t groupType);
  // Deletes the whole subtree without recursion: trees read from untrusted
  // bytes may nest very deeply.
  ~GroupChunk() override;

  // Offset of the first child.
  uint64_t dataStart() const;

  // Copies chunk (of any storage, with its descendants) to the end of this
  // group and returns the copy.
  Chunk* addChild(const Chunk& chunk);
  Chunk* addDataChunk(uint32_t chunkId, const void* data, uint32_t length);
  GroupChunk* addGroupChunk(uint32_t chunkId, uint32_t type);
  // Copies the chunks of cache into this group; returns the first copy, or
  // null when the cache is empty.
  Chunk* addCache(const CacheObject& cache);
  // Turns child into free space, merging it with free neighbours; returns
  // the chunk that now covers its bytes. child may be deleted.
  Chunk* recycle(Chunk& child);
  void remove(Chunk& child);

  // Tree bookkeeping used by parsing and by the edits.
  size_t indexOf(const Chunk& child) const;
  void insertChild(size_t index, std::unique_ptr<Chunk> child);
  std::unique_ptr<Chunk> releaseChild(size_t index);
  void releaseAllChildren();
  void forgetFree(const Chunk& chunk);
  // A JUNK child that grew or merged: lists it (again) as free space.
  void refreshFree(DataChunk& junk);
  void sortFreeList();

  std::vector<std::unique_ptr<Chunk>> children;
  std::vector<DataChunk*> freeList;
  uint32_t groupType;

private:
  DataChunk* findFreeSpace(uint64_t length);
  // Stores length bytes of new chunks (write is given their offset) in free
  // space or at the end of the group; returns the first new chunk.
  Chunk* placeMaterial(uint64_t length, bool mayUseFreeSpace,
                       const std::function<void(uint64_t at)>& write);
  // Gives the first length bytes of free (already overwritten) to new
  // chunks; returns the child index where they go.
  size_t takeFreeSpace(DataChunk& free, uint64_t length);
  void insertChunksRead(size_t index, uint64_t begin, uint64_t length);
  bool freeOrderLess(const DataChunk* a, const DataChunk* b) const;
};

// The header-less group spanning the whole storage; its children are the
// top-level chunks.
class VirtualRootChunk : public GroupChunk {
public:
  explicit VirtualRootChunk(Object& object) : GroupChunk(object, -1, 0, 0, 0) {}
};

}  // namespace Zorvan::Core::RIFF
