/*
 * Checks how DataUnpacker reads texts stored as a four-byte little-endian count followed by that
 * many bytes. Each row of one table gets its own reader: the listed texts are read in order, one
 * more read must then throw, and the offset and size are compared last.
 */
#include "data_unpacker.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

using Zorvan::DataUnpacker;

namespace {

struct Case {
  const char* name;
  std::vector<uint8_t> payload;
  std::vector<std::string> texts;  // read one after another before the failure
  bool fails;                      // whether one more read then throws
  // A read that fails on the text has already used up its count, one that fails on the count uses
  // nothing: {5, 0, 0, 0, 'a', 'b'} ends at 4, {3, 0, 0} at 0.
  uint64_t offsetAfter;            // offset once everything above happened
};

}  // namespace

TEST(NwDataUnpacker, ReadsLengthPrefixedTexts) {
  const Case cases[] = {
      {"three letters, then nothing", {3, 0, 0, 0, 'a', 'b', 'c'}, {"abc"}, true, 7},
      {"empty text", {0, 0, 0, 0}, {""}, true, 4},
      {"text cut short", {5, 0, 0, 0, 'a', 'b'}, {}, true, 4},
      {"three bytes, no count", {3, 0, 0}, {}, true, 0},
      {"nothing at all", {}, {}, true, 0},
      {"NUL kept, rest left", {2, 0, 0, 0, 'a', 0, 'b'}, {std::string("a\0", 2)}, true, 6},
      {"two texts", {1, 0, 0, 0, 'x', 2, 0, 0, 0, 'y', 'z'}, {"x", "yz"}, true, 11},
      {"count above 2^31", {0xFF, 0xFF, 0xFF, 0xFF, 'a'}, {}, true, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DataUnpacker reader(c.payload.data(), c.payload.size());
    for (const std::string& expected : c.texts) {
      // A non-empty start value lets the empty-text row show that the string is really
      // overwritten.
      std::string text = "previous";
      reader.readString(text);
      EXPECT_EQ(text, expected);
    }
    if (c.fails) {
      std::string text = "previous";
      try {
        reader.readString(text);
        ADD_FAILURE() << "no exception";
      } catch (const std::out_of_range& error) {
        EXPECT_STREQ(error.what(), "DataUnpacker: Out of range");
      }
      EXPECT_EQ(text, "previous");
    }
    EXPECT_EQ(reader.offset(), c.offsetAfter);
    EXPECT_EQ(reader.size(), c.payload.size());
  }
}
