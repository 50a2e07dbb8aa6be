// Storage objects: files, caller buffers and caches.
#include "riff/cache_object.h"
#include "riff/file_object.h"
#include "riff/memory_object.h"
#include "riff_test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <sys/stat.h>
#include <tuple>

using namespace Zorvan::Core::RIFF;
using namespace Zorvan::Test::Riff;

namespace {

// 52 bytes in all: 12 for the RIFF header and type, 12 for "abcd" (8 of header, 3 of data, 1 of
// padding) and 28 for the free chunk. Several tests below count on these sizes.
const Bytes sample = groupChunk("RIFF", "TEST", {dataChunk("abcd", {1, 2, 3}), dataChunk("JUNK", Bytes(20))});

// The mask drops the file type bits that st_mode also carries and keeps the set-id and sticky
// bits.
mode_t permissionsOf(const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0)
    throw std::runtime_error("stat failed");
  return info.st_mode & 07777;
}

// A failing stat of any kind counts as absent.
bool exists(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0;
}

// The umask belongs to the whole process, so the destructor puts the old one back even when an
// assertion leaves the test early.
class ScopedUmask {
public:
  explicit ScopedUmask(mode_t mask) : previous(umask(mask)) {}
  ~ScopedUmask() { umask(previous); }

private:
  mode_t previous;
};

}  // namespace

TEST(RiffFile, OpenModesOnMissingAndExistingFiles) {
  TemporaryDirectory directory;
  const std::string missing = directory.file("missing.riff");
  const std::string present = directory.file("present.riff");
  writeFile(present, sample);
  // Mode 2 on the present file is left out: it would empty the file that other rows read, and the
  // next test covers it.
  const struct {
    const char* name;
    bool exists;
    int32_t mode;
    bool opens;
  } cases[] = {
    {"missing, read", false, 0, false},       {"missing, read-write", false, 1, false},
    {"missing, create", false, 2, true},      {"missing, mode 3", false, 3, false},
    {"missing, mode -1", false, -1, false},   {"present, read", true, 0, true},
    {"present, read-write", true, 1, true},   {"present, mode 3", true, 3, false},
    {"present, mode -1", true, -1, false},
  };
  for (const auto& c : cases) {
    // Reset for each row, so a non-null value after the call can only come from that call.
    zorvan_core_riff_object* object = nullptr;
    const std::string path = c.exists ? present : missing;
    EXPECT_EQ(zorvan_core_riff_open_file(path.c_str(), c.mode, &object),
              c.opens ? ZORVAN_CORE_SUCCESS : ZORVAN_CORE_FAILED)
        << c.name;
    EXPECT_EQ(object != nullptr, c.opens) << c.name;
    if (c.opens) {
      EXPECT_EQ(zorvan_core_riff_cache_get_size(object), c.exists ? sample.size() : 0u) << c.name;
    }
    // Also runs for rows that failed to open, where object is null.
    zorvan_core_riff_close(object);
    if (!c.exists) {
      // Only mode 2 may leave a file behind; a failed open must not create one.
      EXPECT_EQ(exists(missing), c.mode == 2) << c.name;
    }
    // Puts the path back to missing for the next row. When there is nothing to delete, the call
    // just fails and the result is ignored.
    std::remove(missing.c_str());
  }
}

TEST(RiffFile, CreateGivesAnEmptyTreeAndTruncates) {
  TemporaryDirectory directory;
  const std::string path = directory.file("file.riff");
  writeFile(path, sample);
  zorvan_core_riff_object* object = nullptr;
  ASSERT_EQ(zorvan_core_riff_open_file(path.c_str(), 2, &object), ZORVAN_CORE_SUCCESS);
  EXPECT_EQ(zorvan_core_riff_object_get_root_chunk(object), nullptr);
  EXPECT_EQ(zorvan_core_riff_cache_get_size(object), 0u);
  zorvan_core_riff_close(object);
  EXPECT_TRUE(readFile(path).empty());
}

TEST(RiffFile, OpeningNeverChangesPermissions) {
  TemporaryDirectory directory;
  const std::string path = directory.file("private.riff");
  for (int32_t mode : {0, 1, 2}) {
    // Rewritten in each pass, because the previous mode may have edited or emptied the file.
    writeFile(path, sample);
    ASSERT_EQ(chmod(path.c_str(), 0600), 0);
    zorvan_core_riff_object* object = nullptr;
    ASSERT_EQ(zorvan_core_riff_open_file(path.c_str(), mode, &object), ZORVAN_CORE_SUCCESS) << mode;
    zorvan_core_riff_chunk* root = zorvan_core_riff_object_get_virtual_root_chunk(object);
    if (mode != 0) {
      // Adds an edit where the mode allows one, so the check covers writing as well as opening.
      EXPECT_NE(zorvan_core_riff_chunk_add_group_chunk(root, id("LIST"), id("INFO")), nullptr);
    }
    zorvan_core_riff_close(object);
    EXPECT_EQ(permissionsOf(path), 0600u) << "mode " << mode;
  }
}

TEST(RiffFile, NewFilesGetReadWriteForOwnerAsTheUmaskAllows) {
  TemporaryDirectory directory;
  // The expected value is 0644 with the mask bits removed. A mask of 0 shows the upper limit:
  // group and others get no write permission even when the umask would allow it.
  for (const auto& [mask, expected] : {std::pair<mode_t, mode_t>{022, 0644}, {077, 0600}, {0, 0644}}) {
    const ScopedUmask scoped(mask);
    // A name per mask, since the mode is applied only when a file is created; reusing a path would
    // test the first mask three times.
    const std::string path = directory.file("new" + std::to_string(mask) + ".riff");
    zorvan_core_riff_object* object = nullptr;
    ASSERT_EQ(zorvan_core_riff_open_file(path.c_str(), 2, &object), ZORVAN_CORE_SUCCESS);
    zorvan_core_riff_close(object);
    EXPECT_EQ(permissionsOf(path), expected) << "umask " << mask;
  }
}

TEST(RiffFile, EditsReachTheOpenedFileEvenWhenThePathIsReplaced) {
  TemporaryDirectory directory;
  const std::string path = directory.file("file.riff");
  const std::string moved = directory.file("moved.riff");
  writeFile(path, sample);
  zorvan_core_riff_object* object = nullptr;
  ASSERT_EQ(zorvan_core_riff_open_file(path.c_str(), 1, &object), ZORVAN_CORE_SUCCESS);
  // An open file follows its inode, not its name, so the object now refers to the moved file.
  ASSERT_EQ(std::rename(path.c_str(), moved.c_str()), 0);
  const Bytes bystander = {'o', 't', 'h', 'e', 'r'};
  writeFile(path, bystander);

  zorvan_core_riff_chunk* riff = zorvan_core_riff_object_get_root_chunk(object);
  // Needs 8 + 10 = 18 of the 28 free bytes. The other 10 remain as a free chunk with 2 bytes of
  // data, so the file doesn't grow.
  ASSERT_NE(zorvan_core_riff_chunk_add_data_chunk(riff, id("more"), "0123456789", 10), nullptr);
  ASSERT_EQ(zorvan_core_riff_chunk_remove(zorvan_core_riff_chunk_get_child(riff, 0)), ZORVAN_CORE_SUCCESS);
  zorvan_core_riff_close(object);

  EXPECT_EQ(readFile(path), bystander);
  // "more" went into the free chunk; removing "abcd" shortened the file.
  EXPECT_EQ(readFile(moved).size(), sample.size() - 12);
  zorvan_core_riff_object* reopened = nullptr;
  ASSERT_EQ(zorvan_core_riff_open_file(moved.c_str(), 0, &reopened), ZORVAN_CORE_SUCCESS);
  zorvan_core_riff_chunk* root = zorvan_core_riff_object_get_root_chunk(reopened);
  // "more" and the rest of the free chunk, now that "abcd" is gone.
  EXPECT_EQ(zorvan_core_riff_chunk_get_child_count(root), 2u);
  EXPECT_EQ(zorvan_core_riff_chunk_get_id(zorvan_core_riff_chunk_get_child(root, 0)), id("more"));
  zorvan_core_riff_close(reopened);
}

TEST(RiffFile, ReadOnlyFileRefusesEditsAndStaysUnchanged) {
  TemporaryDirectory directory;
  const std::string path = directory.file("file.riff");
  writeFile(path, sample);
  zorvan_core_riff_object* object = nullptr;
  ASSERT_EQ(zorvan_core_riff_open_file(path.c_str(), 0, &object), ZORVAN_CORE_SUCCESS);
  zorvan_core_riff_chunk* riff = zorvan_core_riff_object_get_root_chunk(object);
  zorvan_core_riff_chunk* data = zorvan_core_riff_chunk_get_child(riff, 0);
  EXPECT_EQ(zorvan_core_riff_chunk_add_data_chunk(riff, id("more"), "12345678", 8), nullptr);
  EXPECT_EQ(zorvan_core_riff_chunk_add_data_chunk(riff, id("fits"), "1234", 4), nullptr);  // into the JUNK
  EXPECT_EQ(zorvan_core_riff_chunk_set_data(data, "x", 1, 0), ZORVAN_CORE_FAILED);
  EXPECT_EQ(zorvan_core_riff_chunk_remove(data), ZORVAN_CORE_FAILED);
  zorvan_core_riff_close(object);
  // Read after closing, so anything written late by the close would show as well.
  EXPECT_EQ(readFile(path), sample);
}

// Works on the storage class directly, below the tree, to pin down its offsets, sizes and error
// messages.
TEST(RiffFile, StorageOperationsAndTheirErrors) {
  TemporaryDirectory directory;
  const std::string path = directory.file("raw.riff");
  FileObject file(path, FileObject::modeCreate);
  const Bytes bytes = {1, 2, 3, 4};
  file.write(0, bytes.data(), bytes.size());
  EXPECT_EQ(file.size, 0u) << "write leaves size alone";
  uint8_t buffer[8] = {};
  // Only 4 of the 8 bytes exist; a short read is an error, not a partial success.
  EXPECT_EQ(messageOf([&] { file.read(0, buffer, 8); }), "seekg failed") << "short read";
  // Offset plus length wraps around 64 bits to 2 here and in the next line, so a plain comparison
  // of the sum would let it pass.
  EXPECT_EQ(messageOf([&] { file.read(UINT64_MAX - 1, buffer, 4); }), "seekg failed");
  EXPECT_EQ(messageOf([&] { file.write(UINT64_MAX - 1, buffer, 4); }), "seekp failed");
  file.resize(10);
  EXPECT_EQ(file.size, 10u);
  file.read(0, buffer, 8);
  EXPECT_EQ(Bytes(buffer, buffer + 8), (Bytes{1, 2, 3, 4, 0, 0, 0, 0})) << "growth appends zeros";
  file.resize(2);
  EXPECT_EQ(readFile(path), (Bytes{1, 2}));
  // Two bytes can't hold a chunk header of 8, so parsing fails while the object is being
  // constructed.
  EXPECT_EQ(messageOf([&] { FileObject unparsable(path, FileObject::modeRead); }), "seekg failed");

  // An empty file is a valid empty tree, so the read-only object below can be constructed.
  file.resize(0);
  FileObject readOnly(path, FileObject::modeRead);
  EXPECT_EQ(messageOf([&] { readOnly.write(0, buffer, 1); }), "seekp failed");
  EXPECT_THROW(readOnly.resize(100), std::system_error);
  EXPECT_EQ(messageOf([] { FileObject(std::string("/nonexistent/x"), 1); }), "open failed");
}

// A move whose ranges overlap has to start at the end it moves towards. Going up from 0 to 10, the
// first piece is the last 65536 bytes, at 200000 - 65536 = 134464, and the short piece of 3392
// comes last. Going down from 10 to 0, the order is front to back. Equal offsets give no pieces.
TEST(RiffFile, MovesGoInPiecesThatNeverOverwriteUnreadBytes) {
  using Piece = std::tuple<uint64_t, uint64_t, uint64_t>;
  std::vector<Piece> up;
  FileObject::forEachMovePiece(0, 10, 200000, [&](uint64_t f, uint64_t t, uint64_t n) { up.emplace_back(f, t, n); });
  EXPECT_EQ(up, (std::vector<Piece>{{134464, 134474, 65536}, {68928, 68938, 65536}, {3392, 3402, 65536}, {0, 10, 3392}}));
  std::vector<Piece> down;
  FileObject::forEachMovePiece(10, 0, 200000, [&](uint64_t f, uint64_t t, uint64_t n) { down.emplace_back(f, t, n); });
  EXPECT_EQ(down, (std::vector<Piece>{{10, 0, 65536}, {65546, 65536, 65536}, {131082, 131072, 65536}, {196618, 196608, 3392}}));
  size_t calls = 0;
  FileObject::forEachMovePiece(5, 5, 1000, [&](uint64_t, uint64_t, uint64_t) { ++calls; });
  EXPECT_EQ(calls, 0u);

  TemporaryDirectory directory;
  FileObject file(directory.file("move.riff"), FileObject::modeCreate);
  // The move ends at 200010, so the last 10 bytes must come through unchanged.
  Bytes pattern(200020);
  // i * 7 alone repeats after 256 bytes, so data misplaced by a whole piece of 65536 would look
  // right. The i / 251 term differs by 261 or 262 at that distance and exposes it.
  for (size_t i = 0; i < pattern.size(); ++i)
    pattern[i] = uint8_t(i * 7 + i / 251);
  file.write(0, pattern.data(), pattern.size());
  file.move(0, 10, 200000);
  Bytes expected = pattern;
  std::copy(pattern.begin(), pattern.begin() + 200000, expected.begin() + 10);
  Bytes actual(expected.size());
  file.read(0, actual.data(), actual.size());
  EXPECT_EQ(actual, expected);
  file.move(10, 0, 200000);
  // Copying forwards within one vector is allowed here because the destination starts before the
  // source.
  std::copy(expected.begin() + 10, expected.begin() + 200010, expected.begin());
  file.read(0, actual.data(), actual.size());
  EXPECT_EQ(actual, expected);
}

TEST(RiffMemory, BoundsOfReadsWritesAndGrowth) {
  Bytes buffer(32, 0xEE);
  // The object starts with size 0 and capacity 16 in a buffer of 32, so the upper half can reveal
  // a write past the capacity.
  MemoryObject memory(buffer.data(), 0, 16);
  const uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // Ends at 4 + 8 = 12, which becomes the size. The file object behaves differently: there a write
  // leaves size alone.
  memory.write(4, bytes, 8);
  EXPECT_EQ(memory.size, 12u) << "a write raises the size";
  uint8_t out[8];
  // Reads are limited by the size, writes by the capacity: 8 + 5 = 13 is beyond 12, and 12 + 5 =
  // 17 below is beyond 16.
  EXPECT_EQ(messageOf([&] { memory.read(8, out, 5); }), "invalid read");
  // The sum wraps to 1, so the check must not depend on offset plus length.
  EXPECT_EQ(messageOf([&] { memory.read(UINT64_MAX, out, 2); }), "invalid read");
  EXPECT_EQ(messageOf([&] { memory.write(12, bytes, 5); }), "invalid write");
  EXPECT_EQ(messageOf([&] { memory.write(UINT64_MAX - 1, bytes, 4); }), "invalid write");
  EXPECT_EQ(messageOf([&] { memory.resize(17); }), "out of space");
  memory.resize(16);
  EXPECT_EQ(memory.size, 16u);
  // The ranges 4 to 12 and 6 to 14 overlap. The values must arrive as they were before the move,
  // and the first two bytes of the source keep 1 and 2.
  memory.move(4, 6, 8);
  EXPECT_EQ(Bytes(buffer.begin() + 4, buffer.begin() + 14), (Bytes{1, 2, 1, 2, 3, 4, 5, 6, 7, 8}));
  // Source and target both pass the capacity; the error reported is the one for the source.
  EXPECT_EQ(messageOf([&] { memory.move(10, 12, 8); }), "invalid read");
  EXPECT_EQ(buffer[16], 0xEE) << "nothing written beyond the capacity";
}

TEST(RiffMemory, ReadOnlyBufferIsNeverWritten) {
  const Bytes original = sample;
  Bytes bytes = sample;
  zorvan_core_riff_object* object = nullptr;
  ASSERT_EQ(zorvan_core_riff_open_buffer_ro(bytes.data(), bytes.size(), &object), ZORVAN_CORE_SUCCESS);
  // A capacity of 0 goes with a read-only buffer, although its content has 52 bytes.
  EXPECT_EQ(zorvan_core_riff_cache_get_capacity(object), 0u);
  zorvan_core_riff_chunk* root = zorvan_core_riff_object_get_virtual_root_chunk(object);
  zorvan_core_riff_chunk* riff = zorvan_core_riff_object_get_root_chunk(object);
  zorvan_core_riff_chunk* data = zorvan_core_riff_chunk_get_child(riff, 0);
  zorvan_core_riff_chunk* junk = zorvan_core_riff_chunk_get_child(riff, 1);
  EXPECT_EQ(zorvan_core_riff_chunk_add_data_chunk(riff, id("more"), "1234", 4), nullptr);
  EXPECT_EQ(zorvan_core_riff_chunk_add_data_chunk(root, id("more"), "1234", 4), nullptr);
  EXPECT_EQ(zorvan_core_riff_chunk_add_group_chunk(root, id("LIST"), id("INFO")), nullptr);
  EXPECT_EQ(zorvan_core_riff_chunk_add_chunk(root, riff), nullptr);
  EXPECT_EQ(zorvan_core_riff_chunk_set_data(data, "x", 1, 0), ZORVAN_CORE_FAILED);
  EXPECT_EQ(zorvan_core_riff_chunk_set_data_size(data, 1), ZORVAN_CORE_FAILED);
  // Free chunks are covered too: shrinking or removing one also has to be refused.
  EXPECT_EQ(zorvan_core_riff_chunk_set_data_size(junk, 2), ZORVAN_CORE_FAILED);
  EXPECT_EQ(zorvan_core_riff_chunk_remove(data), ZORVAN_CORE_FAILED);
  EXPECT_EQ(zorvan_core_riff_chunk_remove(junk), ZORVAN_CORE_FAILED);
  zorvan_core_riff_chunk* recycled = data;
  EXPECT_EQ(zorvan_core_riff_chunk_recycle(&recycled), ZORVAN_CORE_FAILED);
  // A failed recycle leaves the caller's handle as it was, so it can still be used.
  EXPECT_EQ(recycled, data);
  EXPECT_EQ(invariantViolations(*objectOf(object)), "");
  zorvan_core_riff_close(object);
  EXPECT_EQ(bytes, original);
}

TEST(RiffMemory, ReadWriteBufferGrowsUpToItsCapacity) {
  const Bytes content = groupChunk("RIFF", "TEST", {dataChunk("abcd", Bytes(40, 1))});
  ASSERT_EQ(content.size(), 60u);
  // 40 bytes are left and the header takes 8, so 32 bytes of data fill the buffer exactly. 33
  // bytes need a pad byte and so take as much room as 34, which brings the total to 102.
  for (const auto& [length, fits] : {std::pair<uint32_t, bool>{32, true}, {33, false}, {34, false}}) {
    Bytes buffer(100, 0);
    std::copy(content.begin(), content.end(), buffer.begin());
    zorvan_core_riff_object* object = nullptr;
    ASSERT_EQ(zorvan_core_riff_open_buffer_rw(buffer.data(), content.size(), buffer.size(), &object),
              ZORVAN_CORE_SUCCESS);
    zorvan_core_riff_chunk* riff = zorvan_core_riff_object_get_root_chunk(object);
    const Bytes data(length, 7);
    EXPECT_EQ(zorvan_core_riff_chunk_add_data_chunk(riff, id("more"), data.data(), length) != nullptr, fits)
        << length << " bytes";
    EXPECT_EQ(zorvan_core_riff_cache_get_size(object), fits ? 100u : 60u);
    // The size in a group header leaves out its own 8 bytes: 100 - 8 = 92 after the addition and
    // 60 - 8 = 52 without it.
    EXPECT_EQ(zorvan_core_riff_chunk_get_data_size(riff), fits ? 92u : 52u);
    EXPECT_EQ(invariantViolations(*objectOf(object)), "");
    zorvan_core_riff_close(object);
  }
}

TEST(RiffMemory, OpenRejectsInconsistentBuffers) {
  Bytes buffer = sample;
  zorvan_core_riff_object* object = nullptr;
  // The capacity is smaller than the content.
  EXPECT_EQ(zorvan_core_riff_open_buffer_rw(buffer.data(), buffer.size(), buffer.size() - 1, &object),
            ZORVAN_CORE_FAILED);
  EXPECT_EQ(zorvan_core_riff_open_buffer_rw(nullptr, 0, 10, &object), ZORVAN_CORE_FAILED);
  EXPECT_EQ(zorvan_core_riff_open_buffer_ro(nullptr, 10, &object), ZORVAN_CORE_FAILED);
  EXPECT_EQ(zorvan_core_riff_open_buffer_ro(buffer.data(), buffer.size(), nullptr), ZORVAN_CORE_FAILED);
  // None of the failed calls stored anything in the output pointer.
  EXPECT_EQ(object, nullptr);
  // Null is accepted when the length is 0 and gives an empty tree.
  ASSERT_EQ(zorvan_core_riff_open_buffer_ro(nullptr, 0, &object), ZORVAN_CORE_SUCCESS);
  EXPECT_EQ(zorvan_core_riff_object_get_root_chunk(object), nullptr);
  zorvan_core_riff_close(object);
}

TEST(RiffCache, GrowsFromNothingAndKeepsItsCapacityWhenCleared) {
  zorvan_core_riff_object* cache = nullptr;
  ASSERT_EQ(zorvan_core_riff_open_cache(0, &cache), ZORVAN_CORE_SUCCESS);
  EXPECT_EQ(zorvan_core_riff_cache_get_capacity(cache), 0u);
  zorvan_core_riff_chunk* root = zorvan_core_riff_object_get_virtual_root_chunk(cache);
  zorvan_core_riff_chunk* riff = zorvan_core_riff_chunk_add_group_chunk(root, id("RIFF"), id("TEST"));
  ASSERT_NE(riff, nullptr);
  // A header of 8 bytes and a group type of 4; the cache grows to just what it needs.
  EXPECT_EQ(zorvan_core_riff_cache_get_capacity(cache), 12u);
  EXPECT_EQ(zorvan_core_riff_cache_get_size(cache), 12u);
  for (uint32_t i = 0; i < 1000; ++i)
    ASSERT_NE(zorvan_core_riff_chunk_add_data_chunk(riff, id("data"), &i, 4), nullptr);
  // Each chunk takes 8 bytes of header and 4 of data, so the total is 12012.
  EXPECT_EQ(zorvan_core_riff_cache_get_size(cache), 12u + 1000 * 12);
  EXPECT_EQ(zorvan_core_riff_cache_get_capacity(cache), zorvan_core_riff_cache_get_size(cache));
  // Chunk handles from before the clear are not used again; only the virtual root is, and it still
  // accepts new chunks.
  zorvan_core_riff_cache_clear(cache);
  EXPECT_EQ(zorvan_core_riff_cache_get_size(cache), 0u);
  EXPECT_EQ(zorvan_core_riff_cache_get_capacity(cache), 12u + 1000 * 12);
  EXPECT_EQ(zorvan_core_riff_object_get_root_chunk(cache), nullptr);
  EXPECT_NE(zorvan_core_riff_chunk_add_data_chunk(root, id("data"), "ab", 2), nullptr);
  // 8 bytes of header and 2 of data, with no padding for an even size.
  EXPECT_EQ(zorvan_core_riff_cache_get_size(cache), 10u);
  zorvan_core_riff_close(cache);

  ASSERT_EQ(zorvan_core_riff_open_cache(64, &cache), ZORVAN_CORE_SUCCESS);
  // The argument reserves capacity only; the size stays 0 until chunks are added.
  EXPECT_EQ(zorvan_core_riff_cache_get_capacity(cache), 64u);
  EXPECT_EQ(zorvan_core_riff_cache_get_size(cache), 0u);
  zorvan_core_riff_close(cache);
  // A capacity that can't be allocated is reported as a status, not as an exception.
  EXPECT_EQ(zorvan_core_riff_open_cache(UINT64_MAX, &cache), ZORVAN_CORE_FAILED);
}
