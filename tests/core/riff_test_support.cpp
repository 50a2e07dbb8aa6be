/*
 * Builds RIFF content as raw bytes, opens it through the C interface and turns the resulting chunk
 * tree into text that tests can compare. The byte builders nest, so a test writes its input as one
 * expression and hands it to a RiffBuffer, which opens its own copy in place; edits then show up
 * both in the tree and in those bytes. One recursive walk prints the tree, and another recomputes
 * offsets and sizes and holds them against the tree and the stored headers. Both walks look behind
 * the C handles, which are cast to the library's own types.
 */
#include "riff_test_support.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace Zorvan::Test::Riff {

using namespace Core::RIFF;

// The array type admits only literals of four characters plus the terminator, so an identifier of
// the wrong length does not compile.
uint32_t id(const char (&text)[5]) { return Core::RIFF::fourCC(text); }

namespace {

// Low byte first, whatever the host's byte order: 18 becomes 12 00 00 00 in hex.
void append32(Bytes& bytes, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes.push_back(uint8_t(value >> (8 * i)));
}

// Reads from the storage rather than the tree, which lets checkGroup notice a header that was
// changed in memory but not written.
uint32_t stored32(Object& object, uint64_t offset) {
  uint8_t bytes[4];
  object.read(offset, bytes, 4);
  return uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
         uint32_t(bytes[3]) << 24;
}

// Unprintable bytes turn into '?', so damaged identifiers still give one readable line.
std::string name(uint32_t value) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    const char c = char(value >> (8 * i));
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

// Expected order of a free list: ascending size, then ascending offset. A chunk that is last at
// the top level comes after the others whatever its size, because it can grow (see
// FreeChunkAtTheEndOfTheStorageGrows) and would otherwise be taken before a chunk that already
// fits.
bool freeBefore(const GroupChunk& group, const DataChunk* a, const DataChunk* b) {
  const bool aLast = group.parent == nullptr && a->next == nullptr;
  const bool bLast = group.parent == nullptr && b->next == nullptr;
  if (aLast != bLast)
    return bLast;
  return a->size != b->size ? a->size < b->size : a->offset < b->offset;
}

void describeGroup(const GroupChunk& group, int depth, std::ostringstream& out) {
  for (const auto& child : group.children) {
    out << depth << ' ' << name(child->id) << " @" << child->offset << " size " << child->size;
    if (const auto* inner = dynamic_cast<const GroupChunk*>(child.get())) {
      out << " type " << name(inner->groupType) << '\n';
      describeGroup(*inner, depth + 1, out);
    } else {
      out << '\n';
    }
  }
  // Empty free chunks are left out because checkGroup accepts them listed or unlisted, so two
  // equal trees may differ there.
  out << depth << " free:";
  for (const DataChunk* free : group.freeList)
    if (free->size > 0)
      out << ' ' << free->offset;
  out << '\n';
}

// Walks the children with a running offset. Each child must start where the previous one ended,
// counting header, data and pad byte, so a single wrong size shows up at the next sibling too.
void checkGroup(Object& object, GroupChunk& group, std::ostringstream& problems) {
  uint64_t expected = group.dataStart();
  for (size_t i = 0; i < group.children.size(); ++i) {
    Chunk& child = *group.children[i];
    const Chunk* following = i + 1 < group.children.size() ? group.children[i + 1].get() : nullptr;
    if (child.parent != &group)
      problems << "wrong parent at " << child.offset << '\n';
    if (child.next != following)
      problems << "wrong next at " << child.offset << '\n';
    if (uint64_t(child.offset) != expected)
      problems << "offset " << child.offset << " expected " << expected << '\n';
    if (stored32(object, child.offset) != child.id || stored32(object, child.offset + 4) != child.size)
      problems << "stored header differs at " << child.offset << '\n';
    // A group that carries the junk identifier does not count as free; only data chunks do.
    const bool free = child.isJunk() && dynamic_cast<DataChunk*>(&child) != nullptr;
    const bool listed = std::find(group.freeList.begin(), group.freeList.end(), &child) != group.freeList.end();
    if (free && child.size > 0 && !listed)
      problems << "free chunk at " << child.offset << " not listed\n";
    if (!free && listed)
      problems << "listed chunk at " << child.offset << " is not free\n";
    if (auto* inner = dynamic_cast<GroupChunk*>(&child)) {
      if (stored32(object, child.offset + 8) != inner->groupType)
        problems << "stored group type differs at " << child.offset << '\n';
      checkGroup(object, *inner, problems);
    }
    expected += child.totalSize();
  }
  for (size_t i = 0; i < group.freeList.size(); ++i) {
    if (std::count(group.freeList.begin(), group.freeList.end(), group.freeList[i]) != 1)
      problems << "free list holds a chunk twice\n";
    // Asks whether the later entry belongs before the earlier one, so only a real inversion is
    // reported.
    if (i > 0 && freeBefore(group, group.freeList[i], group.freeList[i - 1]))
      problems << "free list out of order\n";
  }
  // The virtual root has no stored header, so its children must end exactly at the storage size.
  // Other groups count their 4 type bytes as data: without children the size is 4.
  if (group.parent == nullptr) {
    if (expected != object.size)
      problems << "content ends at " << expected << ", size is " << object.size << '\n';
  } else if (uint64_t(group.size) != expected - group.dataStart() + 4) {
    problems << "group at " << group.offset << " has size " << group.size << ", children need "
             << expected - group.dataStart() + 4 << '\n';
  }
}

}  // namespace

// The size field leaves out the pad byte: three data bytes give size 3 but 12 bytes in all.
Bytes dataChunk(const char (&chunkId)[5], const Bytes& data) {
  Bytes bytes;
  append32(bytes, id(chunkId));
  append32(bytes, uint32_t(data.size()));
  bytes.insert(bytes.end(), data.begin(), data.end());
  if (data.size() % 2 != 0)
    bytes.push_back(0);
  return bytes;
}

Bytes groupChunk(const char (&chunkId)[5], const char (&type)[5], std::initializer_list<Bytes> children) {
  Bytes content;
  append32(content, id(type));
  for (const Bytes& child : children)
    content.insert(content.end(), child.begin(), child.end());
  Bytes bytes;
  append32(bytes, id(chunkId));
  append32(bytes, uint32_t(content.size()));
  bytes.insert(bytes.end(), content.begin(), content.end());
  return bytes;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes bytes;
  for (const Bytes& part : parts)
    bytes.insert(bytes.end(), part.begin(), part.end());
  return bytes;
}

std::string describe(const Object& object) {
  std::ostringstream out;
  out << "size " << object.size << '\n';
  describeGroup(object.root, 0, out);
  return out.str();
}

std::string invariantViolations(Object& object) {
  std::ostringstream problems;
  // A failing read ends the walk, but the problems found before it are still returned.
  try {
    checkGroup(object, object.root, problems);
  } catch (const std::exception& e) {
    problems << "storage error: " << e.what() << '\n';
  }
  return problems.str();
}

Bytes contentOf(Object& object) {
  Bytes bytes(object.size);
  object.read(0, bytes.data(), bytes.size());
  return bytes;
}

Bytes dataOf(zorvan_core_riff_chunk* chunk) {
  Bytes data(zorvan_core_riff_chunk_get_data_size(chunk));
  if (zorvan_core_riff_chunk_get_data(chunk, data.data(), uint32_t(data.size()), 0) != ZORVAN_CORE_SUCCESS)
    throw std::runtime_error("get_data failed");
  return data;
}

void writeFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out)
    throw std::runtime_error("cannot write " + path);
}

Bytes readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in)
    throw std::runtime_error("cannot read " + path);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The object works directly on bytes, so the vector must not be resized while the handle is open.
// Space behind the content holds 0xCD, which keeps it distinguishable from zero padding.
RiffBuffer::RiffBuffer(const Bytes& content, size_t capacity) : bytes(std::max(capacity, content.size()), 0xCD) {
  std::copy(content.begin(), content.end(), bytes.begin());
  if (zorvan_core_riff_open_buffer_rw(bytes.data(), content.size(), bytes.size(), &handle) != ZORVAN_CORE_SUCCESS)
    throw std::runtime_error("content does not open");
}

// Runs before the members are destroyed, so the storage is still there while the object closes.
RiffBuffer::~RiffBuffer() { zorvan_core_riff_close(handle); }

// An empty path yields the virtual root. A missing chunk throws instead of handing null to the
// test.
zorvan_core_riff_chunk* RiffBuffer::at(std::initializer_list<uint32_t> path) {
  zorvan_core_riff_chunk* chunk = virtualRoot();
  for (uint32_t index : path)
    chunk = zorvan_core_riff_chunk_get_child(chunk, index);
  if (chunk == nullptr)
    throw std::runtime_error("no chunk at that path");
  return chunk;
}

Bytes RiffBuffer::content() const {
  return Bytes(bytes.begin(), bytes.begin() + std::ptrdiff_t(zorvan_core_riff_cache_get_size(handle)));
}

// Parses a separate copy, which has to outlive the fresh object. A failed open comes back as text,
// so the comparison in the test shows it.
std::string RiffBuffer::reparsed() const {
  const Bytes copy = content();
  zorvan_core_riff_object* fresh = nullptr;
  if (zorvan_core_riff_open_buffer_ro(copy.data(), copy.size(), &fresh) != ZORVAN_CORE_SUCCESS)
    return "content does not parse";
  const std::string description = describe(*objectOf(fresh));
  zorvan_core_riff_close(fresh);
  return description;
}

std::string describe(zorvan_core_riff_object* object) { return describe(*objectOf(object)); }

// Relies on the C handle being the address of the C++ object itself.
Object* objectOf(zorvan_core_riff_object* handle) { return reinterpret_cast<Object*>(handle); }

Chunk* chunkOf(zorvan_core_riff_chunk* handle) { return reinterpret_cast<Chunk*>(handle); }

}  // namespace Zorvan::Test::Riff
