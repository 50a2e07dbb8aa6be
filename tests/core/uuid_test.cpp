/*
 * Checks the C functions for UUIDs: parsing, formatting, random generation, clearing, copying and
 * comparing. Outputs are filled with a marker byte before a call, so a failed call that wrote even
 * part of its result shows up. Expected bytes are compared with memcmp rather than the library's
 * own comparison, which has tests of its own further down.
 */
#include <zorvan/core.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The bytes stand in the order of the text's digits and all differ, so a parser that swapped bytes
// within a group, as little-endian GUID layouts do, would not match.
const zorvan_core_uuid ascending = {
    {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff}};

zorvan_core_uuid filled(uint8_t value) {
  zorvan_core_uuid uuid;
  std::memset(uuid.data, value, sizeof uuid.data);
  return uuid;
}

bool same(const zorvan_core_uuid& a, const zorvan_core_uuid& b) {
  return std::memcmp(a.data, b.data, 16) == 0;
}

}  // namespace

TEST(Uuid, AcceptedTextForms) {
  const char* forms[] = {
    "00112233-4455-6677-8899-aabbccddeeff",
    "{00112233-4455-6677-8899-AABBCCDDEEFF}",
    "00112233445566778899aabbccddeeff",
    "{00112233445566778899AaBbCcDdEeFf}",
  };
  for (const char* text : forms) {
    zorvan_core_uuid out = filled(0x5A);
    EXPECT_TRUE(zorvan_core_uuid_parse(text, &out)) << text;
    EXPECT_TRUE(same(out, ascending)) << text;
    // A second marked output, because the first already holds the right bytes and would hide a
    // parse2 that wrote nothing.
    zorvan_core_uuid out2 = filled(0x5A);
    EXPECT_TRUE(zorvan_core_uuid_parse2(text, std::strlen(text), &out2)) << text;
    EXPECT_TRUE(same(out2, ascending)) << text;
  }
}

TEST(Uuid, MalformedTextFailsAndLeavesOutputUntouched) {
  const char* malformed[] = {
    "",
    "00112233445566778899aabbccddeef",        // 31 digits
    "00112233445566778899aabbccddeeff0",      // 33 digits
    "001122334455-6677-8899-aabbccddeeff",    // first dash missing, later present
    "00112233-44556677-8899-aabbccddeeff",    // second dash missing
    "00112233-4455-6677-8899aabbccddeeff",    // last dash missing
    "0011223-34455-6677-8899-aabbccddeeff",   // dash misplaced
    "{00112233-4455-6677-8899-aabbccddeeff",  // no closing brace
    "00112233-4455-6677-8899-aabbccddeeff}",  // closing brace without opening
    "00112233445566778899aabbccddeeff ",      // trailing space
    "0011223344556677889gaabbccddeeff",       // not hexadecimal
    "{{00112233445566778899aabbccddeeff}}",
  };
  for (const char* text : malformed) {
    // One output serves both parsers without a refill: the check after the first call proves the
    // marker is still whole for the second.
    zorvan_core_uuid out = filled(0x5A);
    EXPECT_FALSE(zorvan_core_uuid_parse(text, &out)) << '"' << text << '"';
    EXPECT_TRUE(same(out, filled(0x5A))) << text;
    EXPECT_FALSE(zorvan_core_uuid_parse2(text, std::strlen(text), &out)) << text;
    EXPECT_TRUE(same(out, filled(0x5A))) << text;
  }
  zorvan_core_uuid out = filled(0x5A);
  EXPECT_FALSE(zorvan_core_uuid_parse(nullptr, &out));
  EXPECT_FALSE(zorvan_core_uuid_parse2(nullptr, 36, &out));
  // A length of 0 must fail although valid text stands behind the pointer, so the length decides
  // and not the NUL.
  EXPECT_FALSE(zorvan_core_uuid_parse2("00112233445566778899aabbccddeeff", 0, &out));
  EXPECT_TRUE(same(out, filled(0x5A)));
}

// The text runs on after the UUID, so success at 36 shows that parse2 doesn't need a NUL there. At
// 37 the X belongs to the input and the parse must fail.
TEST(Uuid, Parse2ReadsExactlyTheGivenLength) {
  const std::string text = "00112233-4455-6677-8899-aabbccddeeffXYZ";
  zorvan_core_uuid out{};
  EXPECT_TRUE(zorvan_core_uuid_parse2(text.data(), 36, &out));
  EXPECT_TRUE(same(out, ascending));
  EXPECT_FALSE(zorvan_core_uuid_parse2(text.data(), 37, &out));
}

TEST(Uuid, UnparseWritesLowerCaseDashedFormAndNul) {
  // The dashed form takes 36 characters and the NUL goes to index 36, so index 37 is the first
  // byte that must keep its 'x'.
  char text[40];
  std::memset(text, 'x', sizeof text);
  zorvan_core_uuid_unparse(&ascending, text);
  EXPECT_STREQ(text, "00112233-4455-6677-8899-aabbccddeeff");
  EXPECT_EQ(text[37], 'x') << "exactly 37 bytes written";
}

TEST(Uuid, GeneratedUuidsAreVersion4WithRfcVariant) {
  // Starts as all zeros, so the first round compares against the null UUID and later rounds
  // against their predecessor.
  zorvan_core_uuid previous{};
  for (int i = 0; i < 1000; ++i) {
    zorvan_core_uuid uuid;
    zorvan_core_uuid_generate_random(&uuid);
    // The version is the high half of byte 6. The variant is the top two bits of byte 8, binary
    // 10, so that byte lies between 0x80 and 0xBF.
    EXPECT_EQ(uuid.data[6] >> 4, 0x4);
    EXPECT_EQ(uuid.data[8] >> 6, 0x2);
    EXPECT_FALSE(zorvan_core_uuid_is_null(&uuid));
    EXPECT_FALSE(zorvan_core_uuid_compare_eq(&uuid, &previous));
    previous = uuid;
  }
}

TEST(Uuid, ClearCopyAndCompare) {
  zorvan_core_uuid uuid = filled(0x33);
  zorvan_core_uuid_clear(&uuid);
  EXPECT_TRUE(zorvan_core_uuid_is_null(&uuid));
  EXPECT_FALSE(zorvan_core_uuid_is_null(&ascending));

  zorvan_core_uuid copy = filled(0x77);
  zorvan_core_uuid_copy(&copy, &ascending);
  EXPECT_TRUE(same(copy, ascending));

  // As signed chars 0x80 would be -128 and sort below 0x7F. The 0xFF in low's last byte checks
  // that the first differing byte decides, whatever follows it.
  zorvan_core_uuid high{}, low{};
  high.data[0] = 0x80;
  low.data[0] = 0x7F;
  low.data[15] = 0xFF;
  EXPECT_TRUE(zorvan_core_uuid_compare_gt(&high, &low)) << "bytes compare unsigned";
  EXPECT_TRUE(zorvan_core_uuid_compare_lt(&low, &high));
  EXPECT_FALSE(zorvan_core_uuid_compare_gt(&low, &high));
  EXPECT_TRUE(zorvan_core_uuid_compare_eq(&copy, &ascending));
  EXPECT_FALSE(zorvan_core_uuid_compare_gt(&copy, &ascending));
  EXPECT_FALSE(zorvan_core_uuid_compare_lt(&copy, &ascending));
}

TEST(Uuid, NullPointersFailAndWriteNothing) {
  const char* text = "00112233-4455-6677-8899-aabbccddeeff";
  EXPECT_FALSE(zorvan_core_uuid_parse(text, nullptr));
  EXPECT_FALSE(zorvan_core_uuid_parse2(text, 36, nullptr));
  zorvan_core_uuid_generate_random(nullptr);
  zorvan_core_uuid_clear(nullptr);
  EXPECT_FALSE(zorvan_core_uuid_is_null(nullptr));

  char out[40];
  std::memset(out, 'x', sizeof out);
  zorvan_core_uuid_unparse(nullptr, out);
  EXPECT_EQ(out[0], 'x');
  zorvan_core_uuid_unparse(&ascending, nullptr);

  zorvan_core_uuid copy = filled(0x77);
  zorvan_core_uuid_copy(&copy, nullptr);
  EXPECT_TRUE(same(copy, filled(0x77)));
  zorvan_core_uuid_copy(nullptr, &ascending);

  using Comparison = bool (*)(const zorvan_core_uuid*, const zorvan_core_uuid*);
  // With a null argument all three answer false, even equality of two nulls. Callers therefore
  // can't conclude "greater" from "neither equal nor less".
  for (Comparison compare :
       {&zorvan_core_uuid_compare_eq, &zorvan_core_uuid_compare_gt, &zorvan_core_uuid_compare_lt}) {
    EXPECT_FALSE(compare(nullptr, &ascending));
    EXPECT_FALSE(compare(&ascending, nullptr));
    EXPECT_FALSE(compare(nullptr, nullptr));
  }
}
