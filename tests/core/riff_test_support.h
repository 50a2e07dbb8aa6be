#pragma once

#include "riff/object.h"

#include <zorvan/core.h>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace Zorvan::Test::Riff {

using Bytes = std::vector<uint8_t>;

uint32_t id(const char (&text)[5]);

// Stored bytes of a data chunk (with its pad byte) and of a group.
Bytes dataChunk(const char (&chunkId)[5], const Bytes& data);
Bytes groupChunk(const char (&chunkId)[5], const char (&type)[5], std::initializer_list<Bytes> children);
Bytes concat(std::initializer_list<Bytes> parts);

// One line per chunk: depth, identifier, offset, data size and group type,
// then each group's free list (free chunks with room only). Two objects with
// equal descriptions hold equal trees.
std::string describe(const Core::RIFF::Object& object);

// Checks offsets, sizes, links, stored headers and free lists against each
// other and against the storage; answers what is wrong, or "" when nothing.
std::string invariantViolations(Core::RIFF::Object& object);

// The bytes of the whole content.
Bytes contentOf(Core::RIFF::Object& object);

// A directory under /tmp that is removed with everything in it.
class TemporaryDirectory {
public:
  TemporaryDirectory();
  ~TemporaryDirectory();
  TemporaryDirectory(const TemporaryDirectory&) = delete;
  TemporaryDirectory& operator=(const TemporaryDirectory&) = delete;

  std::string file(const std::string& name) const { return path + "/" + name; }

  const std::string path;
};

void writeFile(const std::string& path, const Bytes& bytes);
Bytes readFile(const std::string& path);

Core::RIFF::Object* objectOf(zorvan_core_riff_object* handle);
Core::RIFF::Chunk* chunkOf(zorvan_core_riff_chunk* handle);

}  // namespace Zorvan::Test::Riff
