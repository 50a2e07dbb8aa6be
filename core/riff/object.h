#pragma once

#include "riff/chunk.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Zorvan::Core::RIFF {

// A byte array holding RIFF chunks, and the chunk tree built over it. The
// tree reads and changes the bytes only through the four storage operations.
class Object {
public:
  Object();
  virtual ~Object() = default;
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  // Makes the storage exactly newSize bytes long and sets size.
  virtual void resize(uint64_t newSize) = 0;
  virtual void read(uint64_t offset, void* buffer, uint64_t length) = 0;
  virtual void write(uint64_t offset, const void* buffer, uint64_t length) = 0;
  // Copies length bytes from offset from to offset to; the ranges may overlap.
  virtual void move(uint64_t from, uint64_t to, uint64_t length) = 0;

  // Reads the chunks stored from begin to end, with their descendants. Each
  // chunk must end inside its group and the chunks must fill the range,
  // except that with lastMayOverrun the last one may reach past end (a
  // truncated file, or a final pad byte that was never written).
  std::vector<std::unique_ptr<Chunk>> readChunks(uint64_t begin, uint64_t end,
                                                 bool lastMayOverrun = false);

  // Opens (delta > 0) or closes (delta < 0) a gap of |delta| bytes at the end
  // of container, or behind removed when given, updating the sizes of the
  // enclosing groups and the offsets of the chunks behind. Returns the gap's
  // offset. Fails before changing anything when a group would outgrow its
  // 32-bit size or the storage cannot grow.
  uint64_t makeSpace(Chunk& container, int64_t delta, Chunk* removed);

  // Where the last top-level chunk ends; equals size for well-formed content.
  uint64_t contentEnd() const;

  VirtualRootChunk root;
  uint64_t size = 0;

protected:
  // Builds the tree from the stored bytes; each kind calls it at the end of
  // its constructor, once its members are set.
  void parse();

private:
  std::unique_ptr<Chunk> readChunk(uint64_t offset);
  void restoreDeclaredLength();
};

}  // namespace Zorvan::Core::RIFF
