#pragma once

#include "riff/object.h"
#include "support/temporary_directory.h"

#include <zorvan/core.h>

#include <cstdint>
#include <exception>
#include <initializer_list>
#include <string>
#include <vector>

namespace Zorvan::Test::Riff {

using Bytes = std::vector<uint8_t>;

uint32_t id(const char (&text)[5]);

Core::RIFF::Object* objectOf(zorvan_core_riff_object* handle);
Core::RIFF::Chunk* chunkOf(zorvan_core_riff_chunk* handle);

// Stored bytes of a data chunk (with its pad byte) and of a group.
Bytes dataChunk(const char (&chunkId)[5], const Bytes& data);
Bytes groupChunk(const char (&chunkId)[5], const char (&type)[5], std::initializer_list<Bytes> children);
Bytes concat(std::initializer_list<Bytes> parts);

// One line per chunk: depth, identifier, offset, data size and group type,
// then each group's free list (free chunks with room only). Two objects with
// equal descriptions hold equal trees.
std::string describe(const Core::RIFF::Object& object);
std::string describe(zorvan_core_riff_object* object);

// Checks offsets, sizes, links, stored headers and free lists against each
// other and against the storage; answers what is wrong, or "" when nothing.
std::string invariantViolations(Core::RIFF::Object& object);

// What the exception thrown by call says, or "no error".
template <typename Call>
std::string messageOf(Call&& call) {
  try {
    call();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// The data of a chunk, read through the C interface; throws if that fails.
Bytes dataOf(zorvan_core_riff_chunk* chunk);

// The bytes of the whole content.
Bytes contentOf(Core::RIFF::Object& object);

using TemporaryDirectory = Zorvan::Test::TemporaryDirectory;

// A read-write buffer object over a copy of content, with room to grow.
class RiffBuffer {
public:
  explicit RiffBuffer(const Bytes& content, size_t capacity = 4096);
  ~RiffBuffer();
  RiffBuffer(const RiffBuffer&) = delete;
  RiffBuffer& operator=(const RiffBuffer&) = delete;

  Core::RIFF::Object& tree() { return *objectOf(handle); }
  zorvan_core_riff_chunk* virtualRoot() { return zorvan_core_riff_object_get_virtual_root_chunk(handle); }
  // The chunk reached by child indices from the virtual root.
  zorvan_core_riff_chunk* at(std::initializer_list<uint32_t> path);
  Core::RIFF::Chunk& chunkAt(std::initializer_list<uint32_t> path) { return *chunkOf(at(path)); }
  Bytes content() const;
  // The tree that a fresh read-only open of the same bytes builds.
  std::string reparsed() const;

  Bytes bytes;
  zorvan_core_riff_object* handle = nullptr;
};

void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);

}  // namespace Zorvan::Test::Riff
