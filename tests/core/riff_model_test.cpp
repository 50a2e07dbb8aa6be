// Random edit sequences checked against a model of what the tree should hold.
// After every step the tree must match its stored bytes, a fresh read-only
// parse of those bytes must give the same tree, and the chunks that are not
// free space must hold what the model says, in the model's order.
#include "riff/chunk.h"
#include "riff_test_support.h"

#include <gtest/gtest.h>

#include <random>

using namespace Zorvan::Core::RIFF;
using namespace Zorvan::Test::Riff;

namespace {

// What a chunk means to a reader who skips free space.
struct Node {
  uint32_t id = 0;
  // Selects which fields count: type and children for a group, data for the rest. The unused ones
  // keep their defaults, so they compare equal.
  bool group = false;
  uint32_t type = 0;
  Bytes data;
  std::vector<Node> children;

  // Compares the children recursively and in order, so a swapped pair of chunks is a difference.
  bool operator==(const Node&) const = default;
};

// The cast keeps groups out: a group stays part of the model even if isJunk answers true for it.
bool isFree(const Chunk& chunk) { return chunk.isJunk() && dynamic_cast<const DataChunk*>(&chunk) != nullptr; }

// Builds the model's view of a subtree by recursion, dropping free children at each level. The
// chunk passed in isn't tested itself, so a caller that may hold a free chunk must check for that.
Node logicalOf(const Chunk& chunk) {
  Node node;
  node.id = chunk.id;
  if (const auto* group = dynamic_cast<const GroupChunk*>(&chunk)) {
    node.group = true;
    node.type = group->groupType;
    for (const auto& child : group->children)
      if (!isFree(*child))
        node.children.push_back(logicalOf(*child));
  } else {
    node.data.resize(chunk.size);
    static_cast<const DataChunk&>(chunk).readData(node.data.data(), chunk.size, 0);
  }
  return node;
}

// Position among the siblings that aren't free. In the order frst, JUNK, LIST the last one gets
// index 1, not 2. The chunk must have a parent, so the root can't be passed.
size_t logicalIndex(const Chunk& chunk) {
  size_t index = 0;
  for (const auto& sibling : chunk.parent->children) {
    if (sibling.get() == &chunk)
      return index;
    index += isFree(*sibling) ? 0 : 1;
  }
  throw std::logic_error("not in its parent");
}

// Finds the model node of a chunk by climbing to the root and applying the logical index of each
// ancestor on the way back. Tree and model must agree along that path, and the chunk must not be
// free, since free chunks have no node. The reference is good only until a vector that holds the
// node changes.
Node& nodeFor(Node& root, const Chunk& chunk) {
  if (chunk.parent == nullptr)
    return root;
  return nodeFor(root, *chunk.parent).children.at(logicalIndex(chunk));
}

// Lists a chunk before its children, so the root comes first; step relies on this when it drops
// the donor's root.
void collect(Chunk& chunk, std::vector<Chunk*>& all) {
  all.push_back(&chunk);
  if (auto* group = dynamic_cast<GroupChunk*>(&chunk))
    for (const auto& child : group->children)
      collect(*child, all);
}

zorvan_core_riff_chunk* handleOf(Chunk* chunk) { return reinterpret_cast<zorvan_core_riff_chunk*>(chunk); }

enum class Storage { buffer, cache, file };

struct Case {
  const char* name;
  Storage storage;
  // Steps per seed, not in total.
  int steps;
};

// Holds the object under edit, in one of three storages, and a second object, the donor, which
// step only copies from.
class RiffModel : public testing::TestWithParam<Case> {
protected:
  void SetUp() override {
    // The seven-byte chunk has an odd size and so needs a pad byte, and the JUNK chunk gives the
    // first edits some free space to use.
    const Bytes initial = groupChunk("RIFF", "MODL", {dataChunk("frst", Bytes(7, 1)),
                                                        groupChunk("LIST", "INFO", {dataChunk("name", {'z', 'o', 'r', 'v'})}),
                                                        dataChunk("JUNK", Bytes(30, 0))});
    switch (GetParam().storage) {
    case Storage::buffer:
      buffer = std::make_unique<RiffBuffer>(initial, 3000);
      // The handle still belongs to buffer; TearDown therefore doesn't close it in this case.
      object = buffer->handle;
      break;
    case Storage::cache: {
      ASSERT_EQ(zorvan_core_riff_open_cache(0, &object), ZORVAN_CORE_SUCCESS);
      RiffBuffer source(initial);
      // A cache starts empty, so the initial tree is copied in. source is destroyed at the end of
      // this block, and the tree goes on without it.
      ASSERT_NE(zorvan_core_riff_chunk_add_chunk(zorvan_core_riff_object_get_virtual_root_chunk(object), source.at({0})), nullptr);
      break;
    }
    case Storage::file:
      writeFile(directory.file("model.riff"), initial);
      ASSERT_EQ(zorvan_core_riff_open_file(directory.file("model.riff").c_str(), 1, &object), ZORVAN_CORE_SUCCESS);
      break;
    }
    // Gives the copy steps varied material: a nested group, an odd size of five bytes and an empty
    // chunk made from a null source.
    ASSERT_EQ(zorvan_core_riff_open_cache(0, &donor), ZORVAN_CORE_SUCCESS);
    zorvan_core_riff_chunk* donorRoot = zorvan_core_riff_object_get_virtual_root_chunk(donor);
    zorvan_core_riff_chunk* list = zorvan_core_riff_chunk_add_group_chunk(donorRoot, id("LIST"), id("DONR"));
    zorvan_core_riff_chunk_add_data_chunk(list, id("dat1"), "12345", 5);
    zorvan_core_riff_chunk_add_data_chunk(list, id("dat2"), nullptr, 0);
    zorvan_core_riff_chunk_add_data_chunk(donorRoot, id("dat3"), "abc", 3);
  }

  void TearDown() override {
    if (buffer == nullptr)
      zorvan_core_riff_close(object);
    zorvan_core_riff_close(donor);
  }

  Object& tree() { return *objectOf(object); }

  template <typename T>
  T pick(const std::vector<T>& from) {
    // Both limits are inclusive. An empty vector would wrap size() - 1 to a huge value, so callers
    // check first; groups contains at least the root.
    return from[std::uniform_int_distribution<size_t>(0, from.size() - 1)(random)];
  }

  // The limit is included: upTo(1) is a coin toss and upTo(7) has eight results.
  uint32_t upTo(uint32_t n) { return std::uniform_int_distribution<uint32_t>(0, n)(random); }

  Bytes randomBytes(size_t n) {
    Bytes bytes(n);
    for (auto& b : bytes)
      b = uint8_t(random());
    return bytes;
  }

  // Applies one random edit to the tree and, when it succeeds, to expected;
  // answers what it did, starting with "failed" when the edit failed.
  std::string step(Node& expected) {
    // Collected afresh in each step, because an edit can add, merge or remove chunks and leave old
    // pointers dangling.
    std::vector<Chunk*> all;
    collect(tree().root, all);
    std::vector<Chunk*> groups, data, children;
    for (Chunk* chunk : all) {
      (dynamic_cast<GroupChunk*>(chunk) ? groups : data).push_back(chunk);
      if (chunk->parent != nullptr)
        children.push_back(chunk);
    }
    std::vector<Chunk*> donors;
    collect(objectOf(donor)->root, donors);
    // The donor's root is a container and has no counterpart to copy, so only the chunks below it
    // are offered.
    donors.erase(donors.begin());

    // Eight equally likely values; removing and recycling share two of them.
    switch (upTo(7)) {
    case 0: {
      Chunk* group = pick(groups);
      const uint32_t chunkId = pick(std::vector<uint32_t>{id("abcd"), id("wxyz"), id("JUNK")});
      const Bytes bytes = randomBytes(upTo(48));
      // For an empty chunk, a null source is tried as well as the vector's own pointer.
      const void* source = bytes.empty() && upTo(1) ? nullptr : bytes.data();
      zorvan_core_riff_chunk* added = zorvan_core_riff_chunk_add_data_chunk(handleOf(group), chunkId, source, uint32_t(bytes.size()));
      if (added == nullptr)
        return "failed to add a data chunk";
      // A data chunk added with the JUNK id is free space, so the model must not change.
      if (!isFree(*chunkOf(added))) {
        EXPECT_EQ(chunkOf(added)->parent, group);
        std::vector<Node>& siblings = nodeFor(expected, *group).children;
        // New data may go into free space in the middle of the group, so the tree is asked where
        // the chunk landed and the model follows.
        siblings.insert(siblings.begin() + std::ptrdiff_t(logicalIndex(*chunkOf(added))), Node{chunkId, false, 0, bytes, {}});
      }
      return "add data chunk of " + std::to_string(bytes.size());
    }
    case 1: {
      Chunk* group = pick(groups);
      const uint32_t chunkId = upTo(1) ? id("LIST") : id("RIFF");
      const uint32_t type = pick(std::vector<uint32_t>{id("INFO"), id("abcd"), id("JUNK")});
      zorvan_core_riff_chunk* added = zorvan_core_riff_chunk_add_group_chunk(handleOf(group), chunkId, type);
      if (added == nullptr)
        return "failed to add a group";
      // Unlike data chunks, a new group goes to the end, which is why the model can simply append.
      EXPECT_EQ(chunkOf(added)->next, nullptr);
      nodeFor(expected, *group).children.push_back(Node{chunkId, true, type, {}, {}});
      return "add group";
    }
    case 2: {
      if (data.empty())
        return "nothing to resize";
      Chunk* chunk = pick(data);
      const uint32_t oldSize = chunk->size;
      const uint32_t newSize = upTo(60);
      if (zorvan_core_riff_chunk_set_data_size(handleOf(chunk), newSize) != ZORVAN_CORE_SUCCESS)
        return "failed to resize";
      EXPECT_EQ(chunk->size, newSize);
      if (isFree(*chunk))
        return "resize free chunk";
      // Bytes a growth adds are unspecified: give them known values.
      const Bytes tail = randomBytes(newSize > oldSize ? newSize - oldSize : 0);
      // Growing from 10 to 25 writes 15 known bytes at offset 10. Shrinking from 25 to 10 writes
      // none at offset 10, the very end of the chunk, and that must succeed too.
      EXPECT_EQ(zorvan_core_riff_chunk_set_data(handleOf(chunk), tail.data(), uint32_t(tail.size()), std::min(oldSize, newSize)),
                ZORVAN_CORE_SUCCESS);
      Bytes& bytes = nodeFor(expected, *chunk).data;
      bytes.resize(std::min(oldSize, newSize));
      bytes.insert(bytes.end(), tail.begin(), tail.end());
      return "resize " + std::to_string(oldSize) + " to " + std::to_string(newSize);
    }
    case 3: {
      if (data.empty())
        return "nothing to write";
      Chunk* chunk = pick(data);
      // Offset and length may each exceed the size by up to 2, so both outcomes occur. In a chunk
      // of 5 bytes, offset 3 with length 2 fits and with length 3 must fail.
      const uint32_t offset = upTo(chunk->size + 2);
      const Bytes bytes = randomBytes(upTo(chunk->size + 2));
      const bool fits = offset + bytes.size() <= chunk->size;
      EXPECT_EQ(zorvan_core_riff_chunk_set_data(handleOf(chunk), bytes.data(), uint32_t(bytes.size()), offset),
                fits ? ZORVAN_CORE_SUCCESS : ZORVAN_CORE_FAILED);
      if (!fits)
        return "failed to write beyond the chunk";
      if (!isFree(*chunk))
        std::copy(bytes.begin(), bytes.end(), nodeFor(expected, *chunk).data.begin() + offset);
      return "write data";
    }
    case 4:
    case 5: {
      if (children.empty())
        return "nothing to recycle";
      Chunk* chunk = pick(children);
      GroupChunk* parent = chunk->parent;
      // Parent, model node and index are looked up before the edit, because the chunk may no
      // longer exist after it.
      Node& siblings = nodeFor(expected, *parent);
      const bool wasFree = isFree(*chunk);
      const size_t index = wasFree ? 0 : logicalIndex(*chunk);
      zorvan_core_riff_chunk* handle = handleOf(chunk);
      const bool recycle = upTo(1) == 1;
      // Recycling takes the address of the handle because it replaces it: afterwards the handle
      // names the free chunk that took the place, as checked below.
      const zorvan_core_status status = recycle ? zorvan_core_riff_chunk_recycle(&handle) : zorvan_core_riff_chunk_remove(handle);
      if (status != ZORVAN_CORE_SUCCESS)
        return "failed to remove";
      if (!wasFree)
        siblings.children.erase(siblings.children.begin() + std::ptrdiff_t(index));
      if (recycle) {
        EXPECT_TRUE(isFree(*chunkOf(handle)));
        EXPECT_EQ(chunkOf(handle)->parent, parent);
      }
      return recycle ? "recycle" : "remove";
    }
    case 6: {
      Chunk* group = pick(groups);
      const bool fromDonor = upTo(1) == 1;
      if (!fromDonor && children.empty())
        return "nothing to copy";
      Chunk* chunk = fromDonor ? pick(donors) : pick(children);
      // Taken before the copy, since the target group may be the chunk itself or lie inside it,
      // and the copy would then change what is being copied.
      const Node copied = logicalOf(*chunk);
      zorvan_core_riff_chunk* copy = zorvan_core_riff_chunk_add_chunk(handleOf(group), handleOf(chunk));
      if (copy == nullptr)
        return "failed to copy";
      EXPECT_EQ(chunkOf(copy)->next, nullptr);
      // A copy of free space is still free space and leaves the model as it was.
      if (!isFree(*chunkOf(copy)))
        nodeFor(expected, *group).children.push_back(copied);
      return fromDonor ? "copy from another object" : "copy within";
    }
    default: {
      Chunk* group = pick(groups);
      zorvan_core_riff_chunk* first = zorvan_core_riff_chunk_add_cache(handleOf(group), donor);
      if (first == nullptr)
        return "failed to add the cache";
      std::vector<Node>& siblings = nodeFor(expected, *group).children;
      const Node donated = logicalOf(objectOf(donor)->root);
      // The donor's top-level chunks go in as one run, in their own order, so the position of the
      // first one places them all.
      siblings.insert(siblings.begin() + std::ptrdiff_t(logicalIndex(*chunkOf(first))), donated.children.begin(),
                      donated.children.end());
      return "add cache";
    }
    }
  }

  // Outlives the file object, which TearDown closes before the members are destroyed.
  TemporaryDirectory directory;
  std::unique_ptr<RiffBuffer> buffer;
  zorvan_core_riff_object* object = nullptr;
  zorvan_core_riff_object* donor = nullptr;
  std::mt19937 random;
};

}  // namespace

TEST_P(RiffModel, RandomEditsKeepTreeBytesAndModelInStep) {
  for (uint32_t seed = 1; seed <= 3; ++seed) {
    random.seed(seed);
    // All seeds work on the same tree: a later seed goes on from what the one before left, so the
    // model is taken from the tree again.
    Node model = logicalOf(tree().root);
    for (int i = 0; i < GetParam().steps; ++i) {
      // The edit is applied to a copy, which becomes the model only after the tree has been found
      // to match it.
      Node expected = model;
      const std::string before = describe(tree());
      const std::string what = step(expected);
      SCOPED_TRACE("seed " + std::to_string(seed) + ", step " + std::to_string(i) + ": " + what);
      // A failed edit must leave the description as it was. Steps that answer "nothing to" made no
      // call, so they skip this check and still pass through the ones below.
      if (what.starts_with("failed")) {
        ASSERT_EQ(describe(tree()), before) << "a failed edit changed the tree";
      }
      ASSERT_EQ(logicalOf(tree().root), expected) << "the tree holds something else than the model";
      model = expected;
      ASSERT_EQ(invariantViolations(tree()), "");
      const Bytes content = contentOf(tree());
      zorvan_core_riff_object* fresh = nullptr;
      ASSERT_EQ(zorvan_core_riff_open_buffer_ro(content.data(), content.size(), &fresh), ZORVAN_CORE_SUCCESS);
      // Described while open, then closed before the comparison, so a failing assertion doesn't
      // leak the object. content has to stay alive until then, because fresh reads from it.
      const std::string reparsed = describe(fresh);
      zorvan_core_riff_close(fresh);
      ASSERT_EQ(reparsed, describe(tree()));
    }
  }
}

// With three seeds each, this makes 1200, 900 and 600 steps.
INSTANTIATE_TEST_SUITE_P(Storages, RiffModel,
                         testing::Values(Case{"buffer", Storage::buffer, 400}, Case{"cache", Storage::cache, 300},
                                         Case{"file", Storage::file, 200}),
                         [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });
