/*
 * Checks the chunk tree that IffChunk parses, searches, builds and writes, and the EepromIFF
 * object that owns one such tree. The helpers assemble stored bytes by hand, without the
 * serializer, so both parsing and writing are measured against independent data. They nest from
 * the inside out: dataChunk yields finished bytes, container wraps such results, and deviceData
 * combines them into the tree that many tests share. For the refusal tests, withLE32 then
 * overwrites single size fields. The later tests build and change trees through calls and compare
 * the written result with bytes from the same helpers.
 */
#include "core/eeprom_iff.h"
#include "core/iff_chunk.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Zorvan;

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kEins = makeIffId("EINS");
constexpr uint32_t kEchn = makeIffId("ECHN");
constexpr uint32_t kEscp = makeIffId("ESCP");
// Identifiers have exactly four characters, so a shorter name is filled up with a space.
constexpr uint32_t kSer = makeIffId("SER ");
constexpr uint32_t kCal = makeIffId("CAL ");
constexpr uint32_t kNum = makeIffId("NUM ");

// Shifting makes the order independent of the host: 12345 is 0x3039 and is stored as 39 30 00 00.
void appendLE32(Bytes& bytes, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8)
    bytes.push_back(static_cast<uint8_t>(value >> shift));
}

// A stored data chunk with its pad byte.
Bytes dataChunk(const char (&identifier)[5], const Bytes& data) {
  Bytes bytes;
  appendLE32(bytes, makeIffId(identifier));
  // The size field leaves out the pad byte: three data bytes are stored with size 3 but take 8 + 3
  // + 1 = 12 bytes.
  appendLE32(bytes, static_cast<uint32_t>(data.size()));
  bytes.insert(bytes.end(), data.begin(), data.end());
  if (data.size() % 2 != 0)
    bytes.push_back(0);
  return bytes;
}

// A stored container; its size counts the form type and every child whole.
Bytes container(const char (&formType)[5], const std::vector<Bytes>& children) {
  Bytes content;
  // The form type belongs to the content, so an empty container has size 4 and takes 12 bytes in
  // all.
  appendLE32(content, makeIffId(formType));
  for (const Bytes& child : children)
    content.insert(content.end(), child.begin(), child.end());
  Bytes bytes;
  appendLE32(bytes, IffChunk::kRiff);
  appendLE32(bytes, static_cast<uint32_t>(content.size()));
  bytes.insert(bytes.end(), content.begin(), content.end());
  return bytes;
}

std::unique_ptr<IffChunk> parseChunk(const Bytes& bytes) {
  return IffChunk::parse(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Returns a text in both cases, so a comparison with the expected message also fails readably when
// nothing was thrown.
std::string parseError(const Bytes& bytes) {
  try {
    parseChunk(bytes);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return "parsed";
}

Bytes serialize(const IffChunk& chunk) {
  Bytes bytes(chunk.serializedSize());
  // The buffer has exactly the announced size, so this checks that serializedSize and serialize
  // agree.
  EXPECT_EQ(chunk.serialize(bytes.data(), static_cast<uint32_t>(bytes.size())), bytes.size());
  return bytes;
}

// Device data as a driver reads it: a root with a serial number, a scope list
// with two channels, and a list of another form type between them.
Bytes deviceData() {
  // Tests address these children by position: 0 is the serial number, 1 the calibration data, 2
  // and 4 the ECHN lists numbered 0 and 1, and 3 the empty ESCP list. The whole tree takes 96
  // bytes.
  return container("EINS", {dataChunk("SER ", {0x39, 0x30, 0, 0}),
                            dataChunk("CAL ", {1, 2, 3}),
                            container("ECHN", {dataChunk("NUM ", {0, 0, 0, 0})}),
                            container("ESCP", {}),
                            container("ECHN", {dataChunk("NUM ", {1, 0, 0, 0})})});
}

TEST(IffChunkParse, HeaderAloneGivesEmptyDataChunk) {
  const auto chunk = parseChunk(dataChunk("SER ", {}));
  EXPECT_EQ(chunk->getId(), kSer);
  EXPECT_EQ(chunk->getListType(), 0u);
  EXPECT_EQ(chunk->getDataSize(), 0u);
  // A chunk without data gives a null pointer, so callers must look at the size before reading.
  EXPECT_EQ(chunk->getData(), nullptr);
  EXPECT_EQ(chunk->getChildCount(), 0u);
}

TEST(IffChunkParse, ContainerWithChildrenLinkedInOrder) {
  const Bytes bytes = deviceData();
  const auto root = parseChunk(bytes);
  EXPECT_EQ(root->getListType(), IffChunk::kRiff);
  EXPECT_EQ(root->getId(), kEins);
  ASSERT_EQ(root->getChildCount(), 5u);
  for (uint32_t i = 0; i + 1 < 5; ++i)
    EXPECT_EQ(root->getChild(i)->getNext(), root->getChild(i + 1));
  EXPECT_EQ(root->getChild(4)->getNext(), nullptr);
  // An index past the last child gives null and does not throw.
  EXPECT_EQ(root->getChild(5), nullptr);

  const IffChunk* calibration = root->getChild(1);
  EXPECT_EQ(calibration->getId(), kCal);
  // This has to stop the test on a mismatch, because the next check reads three bytes from the
  // pointer.
  ASSERT_EQ(calibration->getDataSize(), 3u);
  EXPECT_EQ(Bytes(calibration->getData(), calibration->getData() + 3), (Bytes{1, 2, 3}));
  EXPECT_EQ(root->getChild(3)->getChildCount(), 0u);
  EXPECT_EQ(root->getChild(4)->getChild(0)->getData()[0], 1);
}

TEST(IffChunkParse, OddChunkIsPaddedBeforeItsSibling) {
  // The sibling starts 12 bytes after the first header: 8 + 3 data + 1 pad.
  const Bytes bytes = container("EINS", {dataChunk("CAL ", {7, 8, 9}), dataChunk("SER ", {5})});
  // Checks the test data before the parser is judged: 12 bytes of container header and 12 of
  // padded chunk put the sibling at offset 24.
  ASSERT_EQ(bytes[12 + 12], 'S');
  const auto root = parseChunk(bytes);
  ASSERT_EQ(root->getChildCount(), 2u);
  EXPECT_EQ(root->getChild(1)->getId(), kSer);
  EXPECT_EQ(root->getChild(1)->getData()[0], 5);
}

TEST(IffChunkParse, TrailingBytesAfterTheRootAreIgnored) {
  // Two data bytes need no pad, so the chunk ends at byte 10 and the three bytes added below lie
  // outside it.
  Bytes bytes = dataChunk("SER ", {1, 2});
  bytes.insert(bytes.end(), {0xAA, 0xBB, 0xCC});
  EXPECT_EQ(parseChunk(bytes)->getDataSize(), 2u);
}

// Works on a copy, so one base tree can serve several cases and calls can be nested. An offset
// outside the bytes throws through at().
Bytes withLE32(Bytes bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i)
    bytes.at(offset + i) = static_cast<uint8_t>(value >> (8 * i));
  return bytes;
}

TEST(IffChunkParse, InconsistentSizesAreInvalid) {
  const Bytes oddChild = container("EINS", {dataChunk("CAL ", {1, 2, 3})});
  // The size field of the innermost chunk is at 12 + 12 + 4 = 28, after two container headers and
  // its own identifier.
  const Bytes nested = container("EINS", {container("ECHN", {dataChunk("NUM ", {1, 2})})});
  // Each entry breaks one size. With 0xFFFFFFFF, adding the 8 header bytes in 32 bits would wrap
  // to 7 and look small enough. The odd child takes 12 bytes, so a container size of 4 + 11 is one
  // short, and 4 + 6 leaves six bytes where a header needs eight.
  struct {
    const char* name;
    Bytes bytes;
  } const cases[] = {
      {"empty input", {}},
      {"seven bytes", Bytes(7, 0)},
      {"data past the end", withLE32(dataChunk("SER ", {1, 2}), 4, 3)},
      {"size near 2^32", withLE32(dataChunk("SER ", {1, 2}), 4, 0xFFFFFFFF)},
      {"container without form type", withLE32(container("EINS", {}), 4, 3)},
      // The container's size leaves out the last child's pad byte.
      {"pad byte not counted", withLE32(oddChild, 4, 4 + 11)},
      // The inner child claims 4 bytes; the buffer has them, its container
      // does not.
      {"child past its container", [&] {
         // The inner container counts 14 bytes, the form type and a chunk of 10. A claimed data
         // size of 4 makes that chunk 12 long, and the extra bytes at the end ensure that only the
         // container's limit can reject it.
         Bytes roomy = withLE32(nested, 12 + 12 + 4, 4);
         roomy.resize(roomy.size() + 8);
         return roomy;
       }()},
      {"child header cut", withLE32(container("EINS", {dataChunk("SER ", {})}), 4, 4 + 6)},
      {"container past the end", withLE32(container("EINS", {}), 4, 100)},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parseError(c.bytes), "Invalid size.") << c.name;
}

TEST(IffChunkFind, ChunksAndListsByIdentifier) {
  const auto root = parseChunk(deviceData());
  // The find methods return null when nothing matches, while the get methods throw; on a match
  // both give the child itself, not a copy.
  EXPECT_EQ(root->findChunk(kCal), root->getChild(1));
  EXPECT_EQ(root->getChunk(kSer), root->getChild(0));
  EXPECT_EQ(root->findChunk(kEchn), nullptr) << "a list is no data chunk";
  EXPECT_EQ(root->findChunk(0), nullptr);
  EXPECT_EQ(root->findChunk(kNum), nullptr) << "only direct children";

  EXPECT_EQ(root->findList(IffChunk::kRiff, kEchn), root->getChild(2));
  EXPECT_EQ(root->getList(IffChunk::kRiff, kEscp), root->getChild(3));
  // CAL exists, but as a data chunk, so a search for lists must pass over it.
  EXPECT_EQ(root->findList(IffChunk::kRiff, kCal), nullptr);
  EXPECT_EQ(root->findList(0, kEchn), nullptr);
  EXPECT_EQ(root->findList(IffChunk::kRiff, 0), nullptr);

  // The search starts after the chunk it is called on, so the CAL chunk does not find itself.
  EXPECT_EQ(root->getChild(0)->findNextChunk(kCal), root->getChild(1));
  EXPECT_EQ(root->getChild(1)->findNextChunk(kCal), nullptr);
}

TEST(IffChunkFind, NextListSkipsOtherFormTypesAndEndsAfterTheLast) {
  const auto root = parseChunk(deviceData());
  std::vector<uint32_t> channels;
  for (const IffChunk* list = root->getList(IffChunk::kRiff, kEchn); list != nullptr;
       list = list->findNextList(IffChunk::kRiff, kEchn))
    channels.push_back(list->getChunk(kNum)->getData()[0]);
  EXPECT_EQ(channels, (std::vector<uint32_t>{0, 1}));
  // An ECHN list does follow, but a list type of 0 matches nothing.
  EXPECT_EQ(root->getChild(2)->findNextList(0, kEchn), nullptr);
}

TEST(IffChunkFind, MissingChunksThrowWithWhatWasAskedFor) {
  const auto root = parseChunk(deviceData());
  // The exception must carry the values exactly as asked for, zeros included. A missing data chunk
  // is reported with list type 0.
  struct {
    std::function<void()> get;
    uint32_t identifier;
    uint32_t listType;
  } const cases[] = {
      {[&] { root->getChunk(kEscp); }, kEscp, 0},
      {[&] { root->getChunk(0); }, 0, 0},
      {[&] { root->getList(IffChunk::kRiff, kCal); }, kCal, IffChunk::kRiff},
      {[&] { root->getList(0, kEchn); }, kEchn, 0},
  };
  for (const auto& c : cases) {
    try {
      c.get();
      // Without this line a call that returned normally would pass unnoticed.
      ADD_FAILURE() << "no exception for " << c.identifier;
    } catch (const IffChunk::EChunkMissing& missing) {
      EXPECT_EQ(missing.getId(), c.identifier);
      EXPECT_EQ(missing.getListType(), c.listType);
      EXPECT_STREQ(missing.what(), "EChunkMissing");
    }
  }
}

TEST(IffChunkSerialize, ParsedTreesWriteBackTheSameBytes) {
  // The trees include an odd-sized root, whose own pad byte must be written too, and containers
  // without children.
  const Bytes trees[] = {deviceData(), dataChunk("SER ", {}), dataChunk("CAL ", {1, 2, 3}),
                         container("EINS", {}),
                         container("EINS", {container("ECHN", {container("ESCP", {})})})};
  for (const Bytes& bytes : trees) {
    const auto root = parseChunk(bytes);
    EXPECT_EQ(root->serializedSize(), bytes.size());
    EXPECT_EQ(serialize(*root), bytes);
  }
}

TEST(IffChunkSerialize, DataChunkStopsBeforeDataThatDoesNotFit) {
  // The temporary vector is gone after this statement, so the later writes rely on the constructor
  // having copied the data.
  const IffChunk chunk(kCal, Bytes{1, 2, 3}.data(), 3);
  Bytes buffer(12, 0xEE);
  try {
    // Header and data would fit in 11 bytes, but the pad byte would not. The header is written
    // before the exception, the data is not, so a caller must not expect an untouched buffer after
    // a failure.
    chunk.serialize(buffer.data(), 11);
    ADD_FAILURE() << "no exception";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Buffer to small.");
  }
  EXPECT_EQ(Bytes(buffer.begin() + 8, buffer.end()), Bytes(4, 0xEE)) << "written past the header";
  EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 8), withLE32(withLE32(Bytes(8), 0, kCal), 4, 3));

  EXPECT_EQ(chunk.serialize(buffer.data(), 12), 12u);
  EXPECT_EQ(buffer, dataChunk("CAL ", {1, 2, 3}));
}

TEST(IffChunkSerialize, TooSmallBuffersThrow) {
  const auto root = parseChunk(deviceData());
  const auto size = static_cast<uint32_t>(root->serializedSize());
  Bytes buffer(size);
  // The capacities end at different places: inside the root header, right after it at 12, after
  // the first child's header at 20, and one byte before the end at 95.
  for (uint32_t capacity : {0u, 7u, 11u, 12u, 20u, size - 1})
    EXPECT_THROW(root->serialize(buffer.data(), capacity), std::runtime_error) << capacity;
  // An empty data chunk needs 8 bytes for its header; an empty container needs 12 because of the
  // form type.
  EXPECT_THROW(IffChunk(kSer, nullptr, 0).serialize(buffer.data(), 7), std::runtime_error);
  EXPECT_EQ(IffChunk(kSer, nullptr, 0).serialize(buffer.data(), 8), 8u);
  EXPECT_EQ(IffChunk(IffChunk::kRiff, kEins).serialize(buffer.data(), 12), 12u);
}

TEST(IffChunkBuild, BuiltTreeParsesToTheSameStructure) {
  IffChunk root(IffChunk::kRiff, kEins);
  const uint8_t serial[] = {0x39, 0x30, 0, 0};
  root.setChunkData(kSer, serial, 4);
  // Null data with a size of 3 stores three zero bytes.
  root.setChunk(kCal, nullptr, 3);
  IffChunk* channel = root.getOrAddList(IffChunk::kRiff, kEchn);
  channel->setChunkByte(kNum, 7);
  // The second request must find the existing list; otherwise the written bytes would hold two
  // ECHN lists.
  EXPECT_EQ(root.getOrAddList(IffChunk::kRiff, kEchn), channel);
  EXPECT_EQ(root.getOrAddChunk(kSer), root.getChild(0));

  const Bytes expected = container(
      "EINS", {dataChunk("SER ", {0x39, 0x30, 0, 0}), dataChunk("CAL ", {0, 0, 0}),
               container("ECHN", {dataChunk("NUM ", {7})})});
  EXPECT_EQ(serialize(root), expected);

  // Replacing data keeps the chunk and its place.
  root.setChunkByte(kCal, 9);
  channel->setChunkByte(kNum, 8);
  // CAL shrinks from three bytes to one and stays second, and the container sizes follow from the
  // new content.
  EXPECT_EQ(serialize(root), container("EINS", {dataChunk("SER ", {0x39, 0x30, 0, 0}),
                                                dataChunk("CAL ", {9}),
                                                container("ECHN", {dataChunk("NUM ", {8})})}));
}

TEST(IffChunkBuild, ListsWithAZeroCodeAreAlwaysAppended) {
  IffChunk root(IffChunk::kRiff, kEins);
  // A zero form type is never found by a search, so the add part runs each time, unlike with a
  // real identifier.
  IffChunk* first = root.getOrAddList(IffChunk::kRiff, 0);
  IffChunk* second = root.getOrAddList(IffChunk::kRiff, 0);
  EXPECT_NE(first, second);
  EXPECT_EQ(root.getChildCount(), 2u);
  EXPECT_EQ(first->getNext(), second);
}

TEST(IffChunkBuild, RemovingRelinksTheSiblings) {
  IffChunk root(IffChunk::kRiff, kEins);
  IffChunk* a = root.addChunk(kSer);
  IffChunk* b = root.addChunk(kCal);
  IffChunk* c = root.addList(IffChunk::kRiff, kEchn);
  root.addChunk(kNum);

  // Removing by pointer hands the chunk to the caller. Keeping it in taken also keeps b valid for
  // the second attempt below.
  std::unique_ptr<IffChunk> taken = root.removeChunk(b);
  ASSERT_EQ(taken.get(), b);
  EXPECT_EQ(taken->getNext(), nullptr);
  EXPECT_EQ(a->getNext(), c);
  EXPECT_EQ(root.removeChunk(b), nullptr) << "no longer a child";
  EXPECT_EQ(root.removeChunk(nullptr), nullptr);

  // Removing by identifier only reports whether a data chunk was found.
  EXPECT_TRUE(root.removeChunk(kNum));
  EXPECT_EQ(c->getNext(), nullptr) << "the last child went";
  EXPECT_FALSE(root.removeChunk(kNum));
  EXPECT_FALSE(root.removeChunk(kEchn)) << "lists are not removed by identifier";

  // Null data with size 0 removes the chunk instead of emptying it, so the count drops from 2 to
  // 1.
  root.setChunk(kSer, nullptr, 0);
  EXPECT_EQ(root.getChildCount(), 1u);
  EXPECT_EQ(root.getChild(0), c);
}

TEST(IffChunkBuild, DataIsCopiedOrZero) {
  IffChunk chunk(kCal, nullptr, 5);
  EXPECT_EQ(Bytes(chunk.getData(), chunk.getData() + 5), Bytes(5, 0));
  const uint8_t data[] = {4, 5};
  chunk.setData(data, 2);
  EXPECT_EQ(Bytes(chunk.getData(), chunk.getData() + 2), (Bytes{4, 5}));
  // Here a zero size empties the chunk itself, and its data pointer becomes null.
  chunk.setData(nullptr, 0);
  EXPECT_EQ(chunk.getData(), nullptr);
}

// Containers nested far deeper than any call stack could follow.
TEST(IffChunkDepth, DeepNestingParsesWritesAndDestroysWithoutRecursion) {
  constexpr uint32_t kDepth = 200000;
  // Each level takes 12 bytes, 2,400,000 in all. They are written in one pass because container()
  // would copy the whole inner content again at every level.
  Bytes bytes(12 * kDepth);
  for (uint32_t level = 0; level < kDepth; ++level) {
    uint8_t* at = bytes.data() + 12 * level;
    std::memcpy(at, "RIFF", 4);
    // Counts the form type and all levels below: 4 for the innermost, and 4 + 12 * 199999 =
    // 2399992 for the outermost, which with its 8 header bytes fills the buffer.
    const uint32_t size = 4 + 12 * (kDepth - 1 - level);
    for (int i = 0; i < 4; ++i)
      at[4 + i] = static_cast<uint8_t>(size >> (8 * i));
    std::memcpy(at + 8, "ECHN", 4);
  }
  auto root = parseChunk(bytes);
  EXPECT_EQ(root->serializedSize(), bytes.size());
  EXPECT_EQ(serialize(*root), bytes);
  // Destroys the tree at this point, so the destructor is put to the same test as parsing and
  // writing.
  root.reset();

  EepromIFF eeprom(bytes.data(), static_cast<uint32_t>(bytes.size()));
  EXPECT_EQ(eeprom.getSerializedSize(), bytes.size());
}

TEST(EepromIFF, OwnsOneParsedTree) {
  const Bytes bytes = deviceData();
  EepromIFF eeprom(bytes.data(), static_cast<uint32_t>(bytes.size()));
  ASSERT_NE(eeprom.getRoot(), nullptr);
  EXPECT_EQ(eeprom.getRoot()->getId(), kEins);
  EXPECT_EQ(eeprom.getSerializedSize(), bytes.size());

  const Bytes bad = Bytes(7, 0);
  EXPECT_THROW(EepromIFF(bad.data(), 7), std::runtime_error);
  // A failed load must leave the object as it was, so the old tree may only be replaced once
  // parsing has succeeded.
  EXPECT_THROW(eeprom.load(bad.data(), 7), std::runtime_error);
  EXPECT_EQ(eeprom.getRoot()->getId(), kEins) << "a failed load keeps the tree";

  const Bytes single = dataChunk("SER ", {1});
  // The root may be a plain data chunk; a container is not required.
  eeprom.load(single.data(), static_cast<uint32_t>(single.size()));
  EXPECT_EQ(eeprom.getRoot()->getId(), kSer);

  // An object without a tree is a valid state, with a serialized size of 0.
  eeprom.setRoot(nullptr);
  EXPECT_EQ(eeprom.getRoot(), nullptr);
  EXPECT_EQ(eeprom.getSerializedSize(), 0u);
  EXPECT_EQ(EepromIFF().getRoot(), nullptr);
}

}  // namespace
