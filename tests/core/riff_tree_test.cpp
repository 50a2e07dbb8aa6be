// The chunk tree: parsing, free-space reuse, recycling, removal, resizing and
// copying, each checked against the stored bytes and a fresh parse of them.
#include "riff/chunk.h"
#include "riff/file_object.h"
#include "riff_test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace Zorvan::Core::RIFF;
using namespace Zorvan::Test::Riff;

namespace {

Bytes filled(size_t n, uint8_t value) { return Bytes(n, value); }

// The tree matches its bytes and a fresh parse of them.
void expectConsistent(RiffBuffer& buffer) {
  // The first check finds a tree that disagrees with its own bytes. The second finds one that a
  // parser would build differently, for example with another free list or with a group kept as
  // plain data.
  EXPECT_EQ(invariantViolations(buffer.tree()), "");
  EXPECT_EQ(buffer.reparsed(), describe(buffer.tree()));
}

}  // namespace

// The smallest possible group is 12 bytes long, and its size of 4 covers just the type.
TEST(RiffTree, HeaderOnlyGroupHasNoChildren) {
  RiffBuffer buffer(groupChunk("RIFF", "WAVE", {}));
  zorvan_core_riff_chunk* riff = buffer.at({0});
  EXPECT_EQ(zorvan_core_riff_chunk_get_id(riff), id("RIFF"));
  EXPECT_EQ(zorvan_core_riff_chunk_get_group_id(riff), id("WAVE"));
  EXPECT_EQ(zorvan_core_riff_chunk_get_data_size(riff), 4u);
  EXPECT_EQ(zorvan_core_riff_chunk_get_child_count(riff), 0u);
  EXPECT_EQ(zorvan_core_riff_chunk_get_next(riff), nullptr);
  expectConsistent(buffer);
}

// Free lists are per group and sorted by size, not by position: the chunk of size 8 at offset 70
// comes before the one of size 40 at offset 12. The virtual root's own list stays empty because
// the junk lies inside RIFF.
TEST(RiffTree, ParsedJunkChunksAreFreeSpaceInTheirGroup) {
  RiffBuffer buffer(groupChunk("RIFF", "TEST", {dataChunk("JUNK", filled(40, 0)), dataChunk("abcd", {1}),
                                                 dataChunk("JUNK", filled(8, 0))}));
  const auto& riff = dynamic_cast<GroupChunk&>(buffer.chunkAt({0}));
  ASSERT_EQ(riff.freeList.size(), 2u);
  EXPECT_EQ(riff.freeList[0], &buffer.chunkAt({0, 2})) << "the smaller one first";
  EXPECT_EQ(riff.freeList[1], &buffer.chunkAt({0, 0}));
  EXPECT_TRUE(buffer.tree().root.freeList.empty());
}

// The new chunk needs 8 + 3 + 1 = 12 bytes. The free chunk occupies 28, so 16 remain: a new 8 byte
// junk header and 8 bytes of data. The new chunk takes the front, and the remainder follows it.
TEST(RiffTree, SmallAdditionTakesTheFrontOfALargerFreeChunk) {
  RiffBuffer buffer(groupChunk("RIFF", "TEST", {dataChunk("abcd", {1, 2, 3, 4}), dataChunk("JUNK", filled(20, 0)),
                                                 dataChunk("last", {9, 9})}));
  const Bytes before = buffer.content();
  const int64_t junkOffset = buffer.chunkAt({0, 1}).offset;
  zorvan_core_riff_chunk* added = zorvan_core_riff_chunk_add_data_chunk(buffer.at({0}), id("new "), "xyz", 3);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(chunkOf(added)->offset, junkOffset);
  EXPECT_EQ(added, buffer.at({0, 1}));
  Chunk& junk = buffer.chunkAt({0, 2});
  EXPECT_EQ(junk.id, idJUNK);
  EXPECT_EQ(junk.offset, junkOffset + 12);
  EXPECT_EQ(junk.size, 8u);
  EXPECT_EQ(buffer.content().size(), before.size()) << "nothing moved";
  // The final 10 bytes are the whole "last" chunk, header and two data bytes, which must stay
  // where it was.
  EXPECT_TRUE(std::equal(before.end() - 10, before.end(), buffer.content().end() - 10));
  EXPECT_EQ(dataOf(added), (Bytes{'x', 'y', 'z'}));
  expectConsistent(buffer);
}

// Free data size 4 plus its header makes 12 bytes, exactly what the new chunk needs. The junk
// header is used up as well, so no remainder is left and the child count stays the same.
TEST(RiffTree, AdditionOfExactlyTheFreeChunksSizeReplacesIt) {
  RiffBuffer buffer(groupChunk("RIFF", "TEST", {dataChunk("JUNK", filled(4, 0)), dataChunk("last", {9, 9})}));
  zorvan_core_riff_chunk* added = zorvan_core_riff_chunk_add_data_chunk(buffer.at({0}), id("new "), "wxyz", 4);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(chunkOf(added)->offset, 12);
  EXPECT_EQ(zorvan_core_riff_chunk_get_child_count(buffer.at({0})), 2u);
  EXPECT_EQ(zorvan_core_riff_chunk_get_id(buffer.at({0, 1})), id("last"));
  EXPECT_TRUE(dynamic_cast<GroupChunk&>(buffer.chunkAt({0})).freeList.empty());
  expectConsistent(buffer);
}

// The second addition has two candidates: the remainder of size 12 (20 bytes in all) and the
// untouched chunk of size 8 (16 in all). It needs 16 bytes. The remainder cannot take it, as the 4
// bytes left over could not hold a header, while the other matches exactly.
TEST(RiffTree, AdditionsUseTheTightestFreeChunk) {
  RiffBuffer buffer(groupChunk("RIFF", "TEST", {dataChunk("JUNK", filled(40, 0)), dataChunk("JUNK", filled(8, 0))}));
  const size_t size = buffer.content().size();
  const Bytes twenty = filled(20, 5);
  zorvan_core_riff_chunk* first = zorvan_core_riff_chunk_add_data_chunk(buffer.at({0}), id("aaaa"), twenty.data(), 20);
  EXPECT_EQ(chunkOf(first)->offset, 12) << "20 bytes (28 in all) need the chunk of size 40";
  EXPECT_EQ(buffer.chunkAt({0, 1}).size, 12u);
  zorvan_core_riff_chunk* second = zorvan_core_riff_chunk_add_data_chunk(buffer.at({0}), id("bbbb"), twenty.data(), 8);
  EXPECT_EQ(chunkOf(second)->offset, 12 + 48) << "8 bytes (16 in all) fit the chunk of size 8 exactly";
  EXPECT_EQ(zorvan_core_riff_chunk_get_child_count(buffer.at({0})), 3u);
  EXPECT_EQ(buffer.content().size(), size);
  expectConsistent(buffer);
}

// A free chunk is usable in two cases: the whole new chunk fits into its data, so that its header
// survives behind the new chunk, or both have the same total size. Case two needs 8 + 12 = 20
// bytes, equal to the free data size, and leaves a junk chunk of size 0. Case three needs 10
// bytes, more than the 4 of data but less than the total of 12. The 2 bytes left over could not
// form a chunk, so the addition goes to the end, index 2.
TEST(RiffTree, WhichFreeChunkAnAdditionTakes) {
  const struct {
    const char* name;
    Bytes content;
    uint32_t length;
    uint32_t index;           // where the new chunk lands in the group
    uint32_t childrenAfter;
  } cases[] = {
    {"equal sizes: the lower offset",
     groupChunk("RIFF", "TEST", {dataChunk("JUNK", filled(8, 0)), dataChunk("mid ", {1}), dataChunk("JUNK", filled(8, 0))}), 8, 0, 3},
    {"data size equal to the material: an empty free chunk stays",
     groupChunk("RIFF", "TEST", {dataChunk("JUNK", filled(20, 0)), dataChunk("last", {1})}), 12, 0, 3},
    {"between data size and total size: unusable",
     groupChunk("RIFF", "TEST", {dataChunk("JUNK", filled(4, 0)), dataChunk("last", {1})}), 1, 2, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new buffer for each case, since the addition changes the content.
    RiffBuffer buffer(c.content);
    const Bytes data = filled(c.length, 6);
    zorvan_core_riff_chunk* added = zorvan_core_riff_chunk_add_data_chunk(buffer.at({0}), id("new "), data.data(), c.length);
    ASSERT_NE(added, nullptr);
    EXPECT_EQ(added, buffer.at({0, c.index}));
    EXPECT_EQ(zorvan_core_riff_chunk_get_child_count(buffer.at({0})), c.childrenAfter);
    EXPECT_EQ(dataOf(added), data);
    expectConsistent(buffer);
  }
}

// A bare header needs 8 bytes and would fit into the data of this free chunk, yet it must land
// behind it at index 1, with the free chunk left in place.
TEST(RiffTree, EmptyDataChunksAreAlwaysAppended) {
  RiffBuffer buffer(groupChunk("RIFF", "TEST", {dataChunk("JUNK", filled(8, 0))}));
  zorvan_core_riff_chunk* added = zorvan_core_riff_chunk_add_data_chunk(buffer.at({0}), id("none"), nullptr, 0);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(added, buffer.at({0, 1}));
  expectConsistent(buffer);
}

// The addition needs 18 bytes and the free chunk holds 4. Nothing lies behind it, so it can be
// enlarged without moving other chunks; a free chunk in the middle of the content has no such
// room.
TEST(RiffTree, FreeChunkAtTheEndOfTheStorageGrows) {
  RiffBuffer buffer(concat({groupChunk("RIFF", "TEST", {}), dataChunk("JUNK", filled(4, 0))}));
  const Bytes ten = filled(10, 3);
  zorvan_core_riff_chunk* added = zorvan_core_riff_chunk_add_data_chunk(buffer.virtualRoot(), id("tail"), ten.data(), 10);
  ASSERT_NE(added, nullptr);
  EXPECT_EQ(chunkOf(added)->offset, 12);
  EXPECT_EQ(added, buffer.at({1}));
  // The free chunk grew to 18 bytes, gave them away and stays, empty.
  Chunk& junk = buffer.chunkAt({2});
  EXPECT_EQ(junk.id, idJUNK);
  EXPECT_EQ(junk.size, 0u);
  // RIFF header, new chunk, and the header of the emptied free chunk.
  EXPECT_EQ(buffer.content().size(), 12u + 18 + 8);
  expectConsistent(buffer);
}

// The merged size is the free neighbour's data size plus the total sizes of the chunks it absorbs,
// since their headers turn into data too. Between two free chunks that is 4 + (8 + 6) + (8 + 10) =
// 36. With the odd neighbour the result is 3 + 14 = 17, still odd: the pad byte now sits at the
// end of the merged chunk and the total remains 26 bytes. The recycled group keeps its size of 24,
// because the type and both children of 10 bytes were already counted in it.
TEST(RiffTree, RecyclingMergesFreeNeighbours) {
  const struct {
    const char* name;
    Bytes content;
    uint32_t recycled;
    uint32_t childrenAfter;
    uint32_t resultIndex;
    uint32_t resultSize;
  } cases[] = {
    {"between two free chunks",
     groupChunk("RIFF", "TEST", {dataChunk("JUNK", filled(4, 0)), dataChunk("abcd", filled(6, 1)), dataChunk("JUNK", filled(10, 0))}),
     1, 1, 0, 4 + 14 + 18},
    {"after a free chunk",
     groupChunk("RIFF", "TEST", {dataChunk("JUNK", filled(3, 0)), dataChunk("abcd", filled(6, 1)), dataChunk("last", {1})}),
     1, 2, 0, 3 + 14},
    {"before a free chunk",
     groupChunk("RIFF", "TEST", {dataChunk("frst", {1}), dataChunk("abcd", filled(5, 1)), dataChunk("JUNK", filled(2, 0))}),
     1, 2, 1, 2 + 14},
    {"odd data size: the pad byte becomes free",
     groupChunk("RIFF", "TEST", {dataChunk("frst", {1}), dataChunk("abcd", filled(5, 1)), dataChunk("last", {1})}),
     1, 3, 1, 6},
    {"a group becomes one free chunk",
     groupChunk("RIFF", "TEST", {groupChunk("LIST", "INFO", {dataChunk("a   ", {1}), dataChunk("b   ", {2, 2})}), dataChunk("last", {1})}),
     0, 2, 0, 4 + 10 + 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RiffBuffer buffer(c.content);
    const size_t size = buffer.content().size();
    zorvan_core_riff_chunk* chunk = buffer.at({0, c.recycled});
    // The handle is passed by address because a merge can absorb the chunk into the one before it.
    // After the call only the returned handle may be used.
    ASSERT_EQ(zorvan_core_riff_chunk_recycle(&chunk), ZORVAN_CORE_SUCCESS);
    EXPECT_EQ(chunk, buffer.at({0, c.resultIndex}));
    EXPECT_EQ(zorvan_core_riff_chunk_get_id(chunk), id("JUNK"));
    // This matters for the recycled group, whose former children must no longer be reachable.
    EXPECT_EQ(zorvan_core_riff_chunk_get_child_count(chunk), 0u);
    EXPECT_EQ(zorvan_core_riff_chunk_get_data_size(chunk), c.resultSize);
    EXPECT_EQ(zorvan_core_riff_chunk_get_child_count(buffer.at({0})), c.childrenAfter);
    EXPECT_EQ(buffer.content().size(), size) << "recycling moves nothing";
    expectConsistent(buffer);
  }
}

// Neither neighbour is free, so there is nothing to merge and even the handle must stay the same.
TEST(RiffTree, RecyclingFreeSpaceChangesNothing) {
  RiffBuffer buffer(groupChunk("RIFF", "TEST", {dataChunk("frst", {1}), dataChunk("JUNK", filled(6, 0)), dataChunk("last", {1})}));
  const std::string before = describe(buffer.tree());
  zorvan_core_riff_chunk* junk = buffer.at({0, 1});
  ASSERT_EQ(zorvan_core_riff_chunk_recycle(&junk), ZORVAN_CORE_SUCCESS);
  EXPECT_EQ(junk, buffer.at({0, 1}));
  EXPECT_EQ(describe(buffer.tree()), before);
}

// The removed chunk takes 8 + 12 = 20 bytes. Both enclosing groups must shrink by that much, and
// chunks behind it must move down, including "last", which lies outside the inner group: it goes
// from offset 64 to 44.
TEST(RiffTree, RemovalInsideNestedGroupsMovesTheRestDown) {
  RiffBuffer buffer(groupChunk("RIFF", "TEST", {groupChunk("LIST", "INFO", {dataChunk("frst", {1}), dataChunk("gone", filled(12, 7)), dataChunk("stay", {4, 4})}),
                                                 dataChunk("last", {5, 5, 5})}));
  const Bytes before = buffer.content();
  const uint32_t riffSize = buffer.chunkAt({0}).size;
  const uint32_t listSize = buffer.chunkAt({0, 0}).size;
  const int64_t goneOffset = buffer.chunkAt({0, 0, 1}).offset;
  const int64_t lastOffset = buffer.chunkAt({0, 1}).offset;
  ASSERT_EQ(zorvan_core_riff_chunk_remove(buffer.at({0, 0, 1})), ZORVAN_CORE_SUCCESS);
  EXPECT_EQ(buffer.chunkAt({0}).size, riffSize - 20);
  EXPECT_EQ(buffer.chunkAt({0, 0}).size, listSize - 20);
  // Index 1 is now "stay", which has taken over the position of the removed chunk.
  EXPECT_EQ(buffer.chunkAt({0, 0, 1}).offset, goneOffset);
  EXPECT_EQ(buffer.chunkAt({0, 1}).offset, lastOffset - 20);
  const Bytes after = buffer.content();
  ASSERT_EQ(after.size(), before.size() - 20);
  // The changed size fields lie in front of the gap, so the bytes behind it must be identical
  // after the move.
  EXPECT_TRUE(std::equal(before.begin() + goneOffset + 20, before.end(), after.begin() + goneOffset));
  expectConsistent(buffer);
}

// "frst" takes 10 bytes, so the group moves from 10 to 0, its child from 22 to 12 and "last" from
// 32 to 22. Offsets are absolute, hence the children of a moved group need updating as well.
TEST(RiffTree, RemovingATopLevelChunkShiftsTheLaterOnes) {
  RiffBuffer buffer(concat({dataChunk("frst", {1, 2}), groupChunk("LIST", "INFO", {dataChunk("a   ", {1})}), dataChunk("last", {3})}));
  ASSERT_EQ(zorvan_core_riff_chunk_remove(buffer.at({0})), ZORVAN_CORE_SUCCESS);
  EXPECT_EQ(buffer.chunkAt({0}).offset, 0);
  EXPECT_EQ(buffer.chunkAt({0, 0}).offset, 12);
  EXPECT_EQ(buffer.chunkAt({1}).offset, 22);
  expectConsistent(buffer);
}

// Later chunks move by the difference of the padded sizes, not of the sizes themselves. From 3 to
// 4 the pad byte becomes data and nothing moves; from 4 to 5 the padded size goes from 4 to 6;
// from 7 to 0 it drops by 8.
TEST(RiffTree, DataSizeChangesAcrossThePadByte) {
  const struct {
    uint32_t from;
    uint32_t to;
    int64_t shift;  // of the chunks behind
  } cases[] = {{3, 4, 0}, {4, 5, 2}, {5, 3, -2}, {4, 3, 0}, {0, 1, 2}, {7, 0, -8}, {2, 40, 38}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
    RiffBuffer buffer(groupChunk("RIFF", "TEST", {dataChunk("size", filled(c.from, 1)), dataChunk("last", {9, 8, 7})}));
    const int64_t lastOffset = buffer.chunkAt({0, 1}).offset;
    const uint32_t riffSize = buffer.chunkAt({0}).size;
    ASSERT_EQ(zorvan_core_riff_chunk_set_data_size(buffer.at({0, 0}), c.to), ZORVAN_CORE_SUCCESS);
    EXPECT_EQ(buffer.chunkAt({0, 0}).size, c.to);
    EXPECT_EQ(buffer.chunkAt({0, 1}).offset, lastOffset + c.shift);
    // The group counts pad bytes of its children, so it changes by the same shift.
    EXPECT_EQ(buffer.chunkAt({0}).size, riffSize + c.shift);
    // The chunk behind must arrive intact, wherever it was moved.
    EXPECT_EQ(dataOf(buffer.at({0, 1})), (Bytes{9, 8, 7}));
    const Bytes kept = dataOf(buffer.at({0, 0}));
    // Only the common prefix is compared. What a grown chunk holds in its new bytes is left open
    // here.
    EXPECT_EQ(Bytes(kept.begin(), kept.begin() + std::min(c.from, c.to)), filled(std::min(c.from, c.to), 1));
    expectConsistent(buffer);
  }
}

// The chunk holds 8 bytes, and a range must end at or before 8. In the calls with UINT32_MAX,
// length plus offset would wrap to 1 in 32 bits and look valid, so the check has to work without
// that wrap.
TEST(RiffTree, ChunkDataReadsAndWritesStayInsideTheChunk) {
  RiffBuffer buffer(groupChunk("RIFF", "TEST", {dataChunk("data", filled(8, 1)), dataChunk("last", {2})}));
  auto& data = dynamic_cast<DataChunk&>(buffer.chunkAt({0, 0}));
  uint8_t out[16];
  EXPECT_EQ(messageOf([&] { data.readData(out, 10, 0); }), "chunk to small");
  EXPECT_EQ(messageOf([&] { data.readData(out, 1, 8); }), "chunk to small");
  EXPECT_EQ(messageOf([&] { data.writeData(out, 2, UINT32_MAX); }), "chunk to small");
  EXPECT_EQ(zorvan_core_riff_chunk_get_data(buffer.at({0, 0}), out, 10, 0), ZORVAN_CORE_FAILED);
  // Here the length is the huge value and the offset is 2, the reverse of the call on writeData
  // above.
  EXPECT_EQ(zorvan_core_riff_chunk_set_data(buffer.at({0, 0}), out, UINT32_MAX, 2), ZORVAN_CORE_FAILED);
  ASSERT_EQ(zorvan_core_riff_chunk_set_data(buffer.at({0, 0}), "abc", 3, 5), ZORVAN_CORE_SUCCESS);
  // Reading from offset 4 takes in one old byte before the three new ones, which shows that the
  // write began exactly at 5.
  ASSERT_EQ(zorvan_core_riff_chunk_get_data(buffer.at({0, 0}), out, 4, 4), ZORVAN_CORE_SUCCESS);
  EXPECT_EQ(Bytes(out, out + 4), (Bytes{1, 'a', 'b', 'c'}));
  EXPECT_EQ(dataOf(buffer.at({0, 1})), Bytes{2});
}

// The target has no free chunk, so the copy is appended. Its nested junk must be entered in the
// copied group's own free list, or later additions to that group would miss the space.
TEST(RiffTree, CopiesBetweenObjectsKeepTheWholeSubtree) {
  RiffBuffer source(groupChunk("RIFF", "SRCE", {groupChunk("LIST", "INFO", {dataChunk("INAM", {'n', 'a', 'm'}), dataChunk("JUNK", filled(6, 0))})}));
  RiffBuffer target(groupChunk("RIFF", "TRGT", {dataChunk("frst", {1})}));
  zorvan_core_riff_chunk* copy = zorvan_core_riff_chunk_add_chunk(target.at({0}), source.at({0, 0}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy, target.at({0, 1}));
  EXPECT_EQ(zorvan_core_riff_chunk_get_group_id(copy), id("INFO"));
  EXPECT_EQ(zorvan_core_riff_chunk_get_child_count(copy), 2u);
  EXPECT_EQ(dataOf(target.at({0, 1, 0})), (Bytes{'n', 'a', 'm'}));
  EXPECT_EQ(dynamic_cast<GroupChunk*>(chunkOf(copy))->freeList.size(), 1u);
  expectConsistent(target);
}

// The hard cases are those where the destination lies inside the source. Making room there
// enlarges the source and rewrites its size fields while it is being copied, and copying without a
// fixed length could take in the copy itself.
TEST(RiffTree, CopiesWithinOneObjectIncludingIntoThemselves) {
  const Bytes content = groupChunk("RIFF", "TEST", {groupChunk("LIST", "OUTR", {dataChunk("a   ", {1, 2, 3}), groupChunk("LIST", "INNR", {dataChunk("b   ", {4})})}),
                                                    dataChunk("c   ", {5, 6})});
  const struct {
    const char* name;
    std::initializer_list<uint32_t> group;
    std::initializer_list<uint32_t> chunk;
    // A data chunk has no children, so the first two paths name the copy itself. The last path
    // goes one level further down, to the first child of the copied OUTR.
    std::initializer_list<uint32_t> copyInGroup;  // where the copy's first child lands
  } cases[] = {
    {"a sibling", {0}, {0, 1}, {0, 2}},
    {"a child into its own group", {0, 0}, {0, 0, 0}, {0, 0, 2}},
    {"a group into itself", {0, 0}, {0, 0}, {0, 0, 2, 0}},
    {"a group into its descendant", {0, 0, 1}, {0, 0}, {0, 0, 1, 1, 0}},
    {"the top-level group into itself", {0}, {0}, {0, 2, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RiffBuffer buffer(content);
    zorvan_core_riff_chunk* chunk = buffer.at(c.chunk);
    const uint64_t length = chunkOf(chunk)->totalSize();
    // Taken before the addition, because afterwards the source's header may already hold a larger
    // size.
    Bytes original(length);
    buffer.tree().read(uint64_t(chunkOf(chunk)->offset), original.data(), length);
    // The group's path is looked up in the unchanged tree. Since copies are appended, the same
    // path still finds the group afterwards.
    zorvan_core_riff_chunk* copy = zorvan_core_riff_chunk_add_chunk(buffer.at(c.group), chunk);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(zorvan_core_riff_chunk_get_parent(copy), buffer.at(c.group));
    EXPECT_EQ(zorvan_core_riff_chunk_get_next(copy), nullptr) << "appended";
    Bytes copied(length);
    buffer.tree().read(uint64_t(chunkOf(copy)->offset), copied.data(), length);
    EXPECT_EQ(copied, original) << "the copy is the chunk as it was";
    // Only a copy parsed into real chunks has this path; one kept as plain data would make at()
    // throw.
    EXPECT_NO_THROW(buffer.at(c.copyInGroup));
    expectConsistent(buffer);
  }
}

// The virtual root stands for the whole content and has no header of its own that could be copied,
// so the request must fail without changing the tree.
TEST(RiffTree, TheVirtualRootCannotBeCopied) {
  RiffBuffer buffer(groupChunk("RIFF", "TEST", {}));
  const std::string before = describe(buffer.tree());
  EXPECT_EQ(zorvan_core_riff_chunk_add_chunk(buffer.at({0}), buffer.virtualRoot()), nullptr);
  EXPECT_EQ(describe(buffer.tree()), before);
}

// The cache's top-level chunks are added together, and the handle of the first one is returned.
TEST(RiffTree, CachesAreCopiedInWhole) {
  zorvan_core_riff_object* cache = nullptr;
  ASSERT_EQ(zorvan_core_riff_open_cache(0, &cache), ZORVAN_CORE_SUCCESS);
  zorvan_core_riff_chunk* cacheRoot = zorvan_core_riff_object_get_virtual_root_chunk(cache);
  RiffBuffer buffer(groupChunk("RIFF", "TEST", {dataChunk("JUNK", filled(60, 0)), dataChunk("last", {1})}));
  EXPECT_EQ(zorvan_core_riff_chunk_add_cache(buffer.at({0}), cache), nullptr) << "an empty cache adds nothing";

  zorvan_core_riff_chunk* list = zorvan_core_riff_chunk_add_group_chunk(cacheRoot, id("LIST"), id("INFO"));
  ASSERT_NE(zorvan_core_riff_chunk_add_data_chunk(list, id("INAM"), "name", 4), nullptr);
  ASSERT_NE(zorvan_core_riff_chunk_add_data_chunk(cacheRoot, id("note"), "abc", 3), nullptr);
  // LIST takes 12 bytes of header and type plus 12 for INAM; "note" takes 8 + 3 and a pad byte.
  ASSERT_EQ(zorvan_core_riff_cache_get_size(cache), 24u + 12);

  // Both chunks need 36 bytes together and go side by side into the one free chunk, whose data
  // size falls from 60 to 24.
  zorvan_core_riff_chunk* first = zorvan_core_riff_chunk_add_cache(buffer.at({0}), cache);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, buffer.at({0, 0})) << "into the free chunk";
  EXPECT_EQ(zorvan_core_riff_chunk_get_id(buffer.at({0, 1})), id("note"));
  EXPECT_EQ(dataOf(buffer.at({0, 0, 0})), (Bytes{'n', 'a', 'm', 'e'}));
  EXPECT_EQ(buffer.chunkAt({0, 2}).size, 60u - 36);
  expectConsistent(buffer);

  // A cache added to itself doubles.
  EXPECT_NE(zorvan_core_riff_chunk_add_cache(cacheRoot, cache), nullptr);
  // The source grows while it is read, so the amount to copy must be fixed beforehand: 36 bytes
  // become 72, and index 2 is the copied LIST.
  EXPECT_EQ(zorvan_core_riff_cache_get_size(cache), 72u);
  EXPECT_EQ(zorvan_core_riff_chunk_get_id(zorvan_core_riff_chunk_get_child(cacheRoot, 2)), id("LIST"));
  EXPECT_EQ(invariantViolations(*objectOf(cache)), "");
  zorvan_core_riff_close(cache);
}

// Data added under LIST is parsed as a group, so it has to start with a type and continue with
// complete chunks. Anything else would leave a tree that a fresh parse of the bytes could not
// rebuild.
TEST(RiffTree, DataChunksWithGroupIdentifiersMustHoldAGroup) {
  RiffBuffer buffer(groupChunk("RIFF", "TEST", {dataChunk("JUNK", filled(40, 0))}));
  const std::string before = describe(buffer.tree());
  const Bytes valid = concat({Bytes{'I', 'N', 'F', 'O'}, dataChunk("INAM", {'x', 'y'})});
  const Bytes dangling = concat({Bytes{'I', 'N', 'F', 'O'}, dataChunk("INAM", filled(20, 1))});
  // In order: too short for a type; a child that claims 20 bytes where 16 are left; two bytes
  // after the type, too few for a chunk header.
  const Bytes invalid[] = {Bytes{'I', 'N', 'F'}, Bytes(dangling.begin(), dangling.end() - 4), Bytes{'I', 'N', 'F', 'O', 1, 2}};
  for (const Bytes& data : invalid)
    EXPECT_EQ(zorvan_core_riff_chunk_add_data_chunk(buffer.at({0}), id("LIST"), data.data(), uint32_t(data.size())), nullptr);
  EXPECT_EQ(zorvan_core_riff_chunk_add_data_chunk(buffer.at({0}), id("LIST"), nullptr, 12), nullptr);
  // After the rejected calls the free chunk must still have its full size, so validation has to
  // come before any space is taken.
  EXPECT_EQ(describe(buffer.tree()), before);
  zorvan_core_riff_chunk* list = zorvan_core_riff_chunk_add_data_chunk(buffer.at({0}), id("LIST"), valid.data(), uint32_t(valid.size()));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(zorvan_core_riff_chunk_get_group_id(list), id("INFO"));
  EXPECT_EQ(zorvan_core_riff_chunk_get_child_count(list), 1u);
  expectConsistent(buffer);
}

// The valid content is 22 bytes long: the RIFF header with size 14 at offset 4, then "abcd" at 12
// with its size field at 16. The cases damage one of these fields or the length.
TEST(RiffTree, MalformedContentFailsToOpen) {
  const Bytes riff = groupChunk("RIFF", "TEST", {dataChunk("abcd", {1, 2})});
  Bytes groupTooSmall = riff;
  groupTooSmall[4] = 2;
  Bytes childBeyondGroup = riff;
  childBeyondGroup[16] = 4;  // "abcd" claims 4 bytes, the group holds 2
  // The group now claims 16 bytes. Two zero bytes are appended to match in the case list, so the
  // group itself is complete, but the space behind "abcd" is too small for another header.
  Bytes childShortOfGroup = riff;
  childShortOfGroup[4] += 2;
  // The last case keeps 16 of the 22 bytes, so the content stops after the identifier "abcd" and
  // before its size. Data that is merely cut short is accepted, see
  // TruncatedLastChunkOpensAndEditsRestoreItsLength.
  const struct {
    const char* name;
    Bytes content;
  } cases[] = {
    {"group size below 4", groupTooSmall},
    {"child reaching past its group", childBeyondGroup},
    {"children not filling their group", concat({childShortOfGroup, Bytes(2, 0)})},
    {"trailing bytes shorter than a header", concat({riff, Bytes(3, 0)})},
    {"trailing bytes of a header without its size", concat({riff, Bytes{'J', 'U', 'N', 'K', 0, 0}})},
    {"group header without its type", Bytes{'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N'}},
    {"nested group truncated", Bytes(riff.begin(), riff.end() - 6)},
  };
  for (const auto& c : cases) {
    // Starts as a recognisable value that is not null, so the test can tell an untouched output
    // from one that was set to null on failure.
    zorvan_core_riff_object* object = reinterpret_cast<zorvan_core_riff_object*>(&object);
    zorvan_core_riff_object* const untouched = object;
    EXPECT_EQ(zorvan_core_riff_open_buffer_ro(c.content.data(), c.content.size(), &object), ZORVAN_CORE_FAILED) << c.name;
    EXPECT_EQ(object, untouched) << c.name;
  }
}

// Parsing, editing and deleting must get by without one stack frame per level. For the same reason
// expectConsistent is not used here: describeGroup and checkGroup recurse once per level.
TEST(RiffTree, DeeplyNestedGroupsNeedNoDeepStack) {
  constexpr size_t depth = 200000;
  // Twelve bytes per group header and ten for the leaf, 2400010 in all. Filling one vector in
  // place avoids groupChunk, which would copy the inner content again at each level.
  Bytes content(depth * 12 + 10);
  for (size_t level = 0; level < depth; ++level) {
    uint8_t* header = content.data() + level * 12;
    // Everything behind this group's identifier and size belongs to it. The innermost group gets
    // 14: its type and the leaf of 10 bytes.
    const uint32_t size = uint32_t(content.size() - level * 12 - 8);
    std::copy_n("LIST", 4, header);
    for (int i = 0; i < 4; ++i)
      header[4 + i] = uint8_t(size >> (8 * i));
    std::copy_n("deep", 4, header + 8);
  }
  std::copy_n("leaf\x02\0\0\0ab", 10, content.data() + depth * 12);
  // The content exceeds the default capacity, so room for the later addition has to be asked for.
  RiffBuffer buffer(content, content.size() + 100);
  Chunk* leaf = &buffer.chunkAt({0});
  while (auto* group = dynamic_cast<GroupChunk*>(leaf))
    leaf = group->children.front().get();
  EXPECT_EQ(leaf->id, id("leaf"));
  // An addition at the bottom has to enlarge all enclosing groups. The check on the outermost one
  // shows that the 10 new bytes were carried all the way up.
  ASSERT_NE(zorvan_core_riff_chunk_add_data_chunk(reinterpret_cast<zorvan_core_riff_chunk*>(leaf->parent), id("more"), "12", 2), nullptr);
  EXPECT_EQ(buffer.chunkAt({0}).size, content.size() - 8 + 10);
  zorvan_core_riff_chunk* top = buffer.at({0});
  // A chunk owns its children, so plain nested destructors would recurse 200000 levels deep here.
  EXPECT_EQ(zorvan_core_riff_chunk_recycle(&top), ZORVAN_CORE_SUCCESS) << "deletes the whole tree";
  EXPECT_EQ(zorvan_core_riff_chunk_get_id(top), id("JUNK"));
}

// "data" starts at offset 10 and claims 100 bytes, but the content is cut at 60, which leaves 60 -
// 18 = 42 stored. The size field keeps saying 100, so reads must be limited by the storage as well
// as by the chunk.
TEST(RiffTree, TruncatedLastChunkOpensAndEditsRestoreItsLength) {
  const Bytes whole = concat({dataChunk("frst", {1, 2}), dataChunk("data", filled(100, 4))});
  const Bytes truncated(whole.begin(), whole.begin() + 60);
  zorvan_core_riff_object* object = nullptr;
  ASSERT_EQ(zorvan_core_riff_open_buffer_ro(truncated.data(), truncated.size(), &object), ZORVAN_CORE_SUCCESS);
  zorvan_core_riff_chunk* data = zorvan_core_riff_chunk_get_child(zorvan_core_riff_object_get_virtual_root_chunk(object), 1);
  uint8_t out[100];
  EXPECT_EQ(zorvan_core_riff_chunk_get_data(data, out, 42, 0), ZORVAN_CORE_SUCCESS);
  EXPECT_EQ(zorvan_core_riff_chunk_get_data(data, out, 43, 0), ZORVAN_CORE_FAILED) << "beyond the stored bytes";
  zorvan_core_riff_close(object);

  // Capacity must cover the restored length of 118 bytes plus the 10 of the new chunk.
  RiffBuffer buffer(truncated, 200);
  // Placed directly at offset 60, the new chunk would be taken for part of "data". The content
  // therefore has to be extended to its claimed end first, and "next" starts at 118.
  ASSERT_NE(zorvan_core_riff_chunk_add_data_chunk(buffer.virtualRoot(), id("next"), "xy", 2), nullptr);
  EXPECT_EQ(buffer.content().size(), whole.size() + 10);
  EXPECT_EQ(buffer.chunkAt({2}).offset, int64_t(whole.size()));
  expectConsistent(buffer);
}

// Without the pad byte the content has 23 bytes and the group size is 4 + 8 + 3 = 15. The next
// chunk must still start at an even offset, so the missing byte is added before the copy goes to
// 24.
TEST(RiffTree, MissingFinalPadByteIsToleratedAndRestored) {
  // As some writers store a group that ends in odd data: no pad byte.
  Bytes content = groupChunk("RIFF", "WAVE", {dataChunk("data", {1, 2, 3})});
  content.pop_back();
  content[4] -= 1;
  RiffBuffer buffer(content, 100);
  EXPECT_EQ(dataOf(buffer.at({0, 0})), (Bytes{1, 2, 3}));
  zorvan_core_riff_chunk* copy = zorvan_core_riff_chunk_add_chunk(buffer.virtualRoot(), buffer.at({0, 0}));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(chunkOf(copy)->offset, int64_t(content.size()) + 1);
  EXPECT_EQ(dataOf(copy), (Bytes{1, 2, 3}));
  // Only the fresh parse is compared. checkGroup counts the pad byte of the child and would expect
  // a group size of 16 instead of the 15 written above.
  EXPECT_EQ(buffer.reparsed(), describe(buffer.tree()));
}

// Two edits would each push the group's size past 32 bits, and both must be refused without
// leaving anything half changed.
TEST(RiffTree, GroupsNeverOutgrowTheirThirtyTwoBitSize) {
  // Sparse files stand in for 4 GiB of content.
  TemporaryDirectory directory;
  const std::string path = directory.file("huge.riff");
  const uint32_t riffSize = 0xFFFFFFF0u;
  Bytes header = groupChunk("RIFF", "HUGE", {});
  header[4] = uint8_t(riffSize), header[5] = uint8_t(riffSize >> 8), header[6] = uint8_t(riffSize >> 16), header[7] = uint8_t(riffSize >> 24);
  // The group's type and the child's header take 12 bytes; the rest is data, so the child fills
  // the group exactly.
  const uint32_t dataSize = riffSize - 4 - 8;
  const Bytes data = {'d', 'a', 't', 'a', uint8_t(dataSize), uint8_t(dataSize >> 8), uint8_t(dataSize >> 16), uint8_t(dataSize >> 24)};
  writeFile(path, concat({header, data}));
  // Extends the file to its claimed length without writing the data. Total length is the group
  // size plus 8, which is more than 32 bits can hold.
  ASSERT_EQ(truncate(path.c_str(), off_t(riffSize) + 8), 0);

  zorvan_core_riff_object* object = nullptr;
  ASSERT_EQ(zorvan_core_riff_open_file(path.c_str(), 1, &object), ZORVAN_CORE_SUCCESS);
  zorvan_core_riff_chunk* riff = zorvan_core_riff_object_get_root_chunk(object);
  EXPECT_EQ(zorvan_core_riff_chunk_add_data_chunk(riff, id("more"), "0123456789abcdef", 16), nullptr);
  // The new data size would still fit into 32 bits by itself. The group's would not: 0xFFFFFFF0 +
  // 16 is exactly 2 to the power of 32.
  EXPECT_EQ(zorvan_core_riff_chunk_set_data_size(zorvan_core_riff_chunk_get_child(riff, 0), dataSize + 16), ZORVAN_CORE_FAILED);
  EXPECT_EQ(zorvan_core_riff_chunk_get_data_size(riff), riffSize);
  EXPECT_EQ(zorvan_core_riff_cache_get_size(object), uint64_t(riffSize) + 8);
  // Offsets beyond 4 GiB are compared here as 64 bit values, and only headers are read, so the
  // huge data costs nothing.
  EXPECT_EQ(invariantViolations(*objectOf(object)), "");
  zorvan_core_riff_close(object);

  // Free neighbours merge only while the merged size fits.
  const uint32_t junkSize = 0xFFFFFFF8u;
  writeFile(path, concat({Bytes{'J', 'U', 'N', 'K', uint8_t(junkSize), uint8_t(junkSize >> 8), uint8_t(junkSize >> 16), uint8_t(junkSize >> 24)}}));
  ASSERT_EQ(truncate(path.c_str(), off_t(junkSize) + 8), 0);
  ASSERT_EQ(zorvan_core_riff_open_file(path.c_str(), 1, &object), ZORVAN_CORE_SUCCESS);
  zorvan_core_riff_chunk* root = zorvan_core_riff_object_get_virtual_root_chunk(object);
  zorvan_core_riff_chunk* added = zorvan_core_riff_chunk_add_group_chunk(root, id("LIST"), id("INFO"));
  ASSERT_NE(added, nullptr);
  // Merging would give 0xFFFFFFF8 + 12, which does not fit the size field. The recycled group
  // stays a free chunk of its own with size 4, its former type bytes.
  ASSERT_EQ(zorvan_core_riff_chunk_recycle(&added), ZORVAN_CORE_SUCCESS);
  EXPECT_EQ(zorvan_core_riff_chunk_get_child_count(root), 2u);
  EXPECT_EQ(zorvan_core_riff_chunk_get_data_size(zorvan_core_riff_chunk_get_child(root, 0)), junkSize);
  EXPECT_EQ(zorvan_core_riff_chunk_get_data_size(added), 4u);
  EXPECT_EQ(invariantViolations(*objectOf(object)), "");
  zorvan_core_riff_close(object);
}

// Builds a small file in a cache and then goes through the status codes. A null chunk or one of
// the wrong kind gives INVALID_CHUNK; a suitable chunk with bad arguments gives FAILED.
TEST(RiffApi, CacheExampleAndStatuses) {
  zorvan_core_riff_object* cache = nullptr;
  ASSERT_EQ(zorvan_core_riff_open_cache(0, &cache), ZORVAN_CORE_SUCCESS);
  zorvan_core_riff_chunk* root = zorvan_core_riff_object_get_virtual_root_chunk(cache);
  // A cache without chunks has a virtual root but no root chunk yet.
  EXPECT_EQ(zorvan_core_riff_object_get_root_chunk(cache), nullptr);
  zorvan_core_riff_chunk* riff = zorvan_core_riff_chunk_add_group_chunk(root, 0x46464952, id("WAVE"));
  zorvan_core_riff_chunk* data = zorvan_core_riff_chunk_add_data_chunk(riff, id("data"), "12345", 5);
  ASSERT_NE(data, nullptr);
  // 12 bytes for the group header and type, 8 for the data header, 5 data bytes and a pad byte.
  // The group's own size leaves out its first 8 bytes, hence 18.
  EXPECT_EQ(zorvan_core_riff_cache_get_size(cache), 26u);
  EXPECT_EQ(zorvan_core_riff_chunk_get_data_size(riff), 18u);
  EXPECT_EQ(zorvan_core_riff_object_get_root_chunk(cache), riff);
  EXPECT_EQ(zorvan_core_riff_chunk_get_parent(riff), root);
  EXPECT_EQ(zorvan_core_riff_chunk_get_parent(root), nullptr);
  EXPECT_EQ(zorvan_core_riff_chunk_get_id(root), 0u);
  EXPECT_EQ(zorvan_core_riff_chunk_get_group_id(data), 0u);

  uint8_t out[8];
  EXPECT_EQ(zorvan_core_riff_chunk_get_data(riff, out, 1, 0), ZORVAN_CORE_INVALID_CHUNK);
  EXPECT_EQ(zorvan_core_riff_chunk_get_data(nullptr, out, 1, 0), ZORVAN_CORE_INVALID_CHUNK);
  EXPECT_EQ(zorvan_core_riff_chunk_set_data(root, out, 1, 0), ZORVAN_CORE_INVALID_CHUNK);
  EXPECT_EQ(zorvan_core_riff_chunk_set_data_size(riff, 1), ZORVAN_CORE_INVALID_CHUNK);
  EXPECT_EQ(zorvan_core_riff_chunk_get_data(data, nullptr, 1, 0), ZORVAN_CORE_FAILED);
  // A null buffer is accepted as long as no bytes are asked for. dataOf depends on this for empty
  // chunks, where the vector's pointer may be null.
  EXPECT_EQ(zorvan_core_riff_chunk_get_data(data, nullptr, 0, 0), ZORVAN_CORE_SUCCESS);
  EXPECT_EQ(zorvan_core_riff_chunk_get_child(riff, 1), nullptr) << "index equal to the count";
  EXPECT_EQ(zorvan_core_riff_chunk_get_child(data, 0), nullptr);
  EXPECT_EQ(zorvan_core_riff_chunk_get_child_count(data), 0u);
  EXPECT_EQ(zorvan_core_riff_chunk_add_data_chunk(data, id("x   "), "1", 1), nullptr) << "not a group";
  EXPECT_EQ(zorvan_core_riff_chunk_add_group_chunk(nullptr, id("LIST"), id("x   ")), nullptr);
  EXPECT_EQ(zorvan_core_riff_chunk_add_chunk(riff, nullptr), nullptr);
  EXPECT_EQ(zorvan_core_riff_chunk_add_cache(riff, nullptr), nullptr);

  // A separate variable, because recycle may write to the handle it is given and root is needed
  // again below.
  zorvan_core_riff_chunk* virtualRoot = root;
  EXPECT_EQ(zorvan_core_riff_chunk_recycle(&virtualRoot), ZORVAN_CORE_FAILED);
  EXPECT_EQ(zorvan_core_riff_chunk_remove(root), ZORVAN_CORE_FAILED);
  zorvan_core_riff_chunk* none = nullptr;
  EXPECT_EQ(zorvan_core_riff_chunk_recycle(&none), ZORVAN_CORE_INVALID_CHUNK);
  EXPECT_EQ(zorvan_core_riff_chunk_recycle(nullptr), ZORVAN_CORE_INVALID_CHUNK);
  EXPECT_EQ(zorvan_core_riff_chunk_remove(nullptr), ZORVAN_CORE_INVALID_CHUNK);

  zorvan_core_riff_object* object = nullptr;
  EXPECT_EQ(zorvan_core_riff_open_asset("anything", 0, &object), ZORVAN_CORE_FAILED);
  EXPECT_EQ(zorvan_core_riff_open_asset(nullptr, 0, nullptr), ZORVAN_CORE_FAILED);
  EXPECT_EQ(zorvan_core_riff_open_file(nullptr, 0, &object), ZORVAN_CORE_FAILED);
  // The failed opens left the output as it was initialised.
  EXPECT_EQ(object, nullptr);

  // Getters answer a null handle with 0 or null, and clearing or closing null must simply return,
  // so callers can clean up without checking first.
  EXPECT_EQ(zorvan_core_riff_cache_get_size(nullptr), 0u);
  EXPECT_EQ(zorvan_core_riff_cache_get_capacity(nullptr), 0u);
  EXPECT_EQ(zorvan_core_riff_object_get_root_chunk(nullptr), nullptr);
  EXPECT_EQ(zorvan_core_riff_chunk_get_id(nullptr), 0u);
  EXPECT_EQ(zorvan_core_riff_chunk_get_next(nullptr), nullptr);
  EXPECT_EQ(zorvan_core_riff_chunk_get_data_size(nullptr), 0u);
  zorvan_core_riff_flush(cache);
  zorvan_core_riff_cache_clear(nullptr);
  zorvan_core_riff_close(nullptr);
  zorvan_core_riff_close(cache);
}

// Each chunk takes 10 bytes. Recycling the first gives a free chunk of size 2, its pad byte
// included. The second then merges into it: 2 + 10 = 12, and its handle is replaced by that of the
// first.
TEST(RiffApi, RecycleHandsBackTheMergedChunk) {
  RiffBuffer buffer(groupChunk("RIFF", "TEST", {dataChunk("a   ", {1}), dataChunk("b   ", {2}), dataChunk("c   ", {3})}));
  zorvan_core_riff_chunk* first = buffer.at({0, 0});
  ASSERT_EQ(zorvan_core_riff_chunk_recycle(&first), ZORVAN_CORE_SUCCESS);
  zorvan_core_riff_chunk* second = buffer.at({0, 1});
  ASSERT_EQ(zorvan_core_riff_chunk_recycle(&second), ZORVAN_CORE_SUCCESS);
  EXPECT_EQ(second, first) << "merged into the free chunk before it";
  EXPECT_EQ(zorvan_core_riff_chunk_get_data_size(second), 2u + 10);
  // With the two merged, "c" has moved up to index 1 and must be linked directly behind the free
  // chunk.
  EXPECT_EQ(zorvan_core_riff_chunk_get_next(second), buffer.at({0, 1}));
  expectConsistent(buffer);
}

TEST(RiffApi, FileObjectsAnswerLikeTheOthers) {
  TemporaryDirectory directory;
  const std::string path = directory.file("api.riff");
  zorvan_core_riff_object* file = nullptr;
  ASSERT_EQ(zorvan_core_riff_open_file(path.c_str(), 2, &file), ZORVAN_CORE_SUCCESS);
  zorvan_core_riff_chunk* riff = zorvan_core_riff_chunk_add_group_chunk(zorvan_core_riff_object_get_virtual_root_chunk(file), id("RIFF"), id("TEST"));
  ASSERT_NE(zorvan_core_riff_chunk_add_data_chunk(riff, id("data"), "abc", 3), nullptr);
  // The file is read back through a separate stream while the object is still open, so pending
  // writes have to reach it first.
  zorvan_core_riff_flush(file);
  EXPECT_EQ(readFile(path), groupChunk("RIFF", "TEST", {dataChunk("data", {'a', 'b', 'c'})}));
  EXPECT_EQ(zorvan_core_riff_cache_get_size(file), 24u);
  // A file has no fixed capacity to report, so the answer is 0, the same as for a null handle.
  EXPECT_EQ(zorvan_core_riff_cache_get_capacity(file), 0u);
  zorvan_core_riff_cache_clear(file);
  EXPECT_EQ(zorvan_core_riff_cache_get_size(file), 24u) << "clearing is for caches only";
  zorvan_core_riff_close(file);
}
