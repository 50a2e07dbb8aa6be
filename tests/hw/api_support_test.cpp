/*
 * Tests the helpers that stand between the C interface and the C++ code: copying text and flags,
 * turning internal values into API values, and turning errors and exceptions into a status. The
 * status outlives the call that set it, so several tests first store a known one and then check
 * whether the helper replaced it or left it alone. Buffers are filled with a marker character to
 * show which bytes were written.
 */
#include "api/call.h"
#include "api/error_status.h"
#include "api/output.h"
#include "network/zvip_error_exception.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>

using namespace Zorvan;

namespace {

// Occurs in none of the copied texts, so a marker found afterwards means that the byte wasn't
// written.
constexpr char kUntouched = '#';

struct CopyCase {
  const char* name;
  std::string first;
  std::string second;
  uint32_t length;  // bytes of the buffer handed over; 0 with a null buffer too
  bool nullBuffer;
  bool required;
  uint32_t result;
  // Its size decides how many bytes are compared and where the untouched part begins.
  std::string written;  // the buffer's first length bytes afterwards
  StatusCode status;    // SUCCESS: left as it was
};

// The result is the full text length without the NUL, even when the text is cut: "abcdef" in 4
// bytes stores "abc" and a NUL but returns 6. A result equal to or above the buffer length thus
// means that something was lost. Expected strings state their size, since a plain literal would
// end at its first NUL. Non-empty text is padded with NULs to the end, while empty text writes
// only the first byte.
const CopyCase kCopyCases[] = {
    {"SixCharactersIntoFourBytes", "abcdef", "", 4, false, false, 6, std::string("abc\0", 4),
     ZORVAN_HW_STATUS_SUCCESS},
    {"NullBufferGivesTheLength", "abcdef", "", 0, true, false, 6, "", ZORVAN_HW_STATUS_SUCCESS},
    {"NullBufferWithALength", "abcdef", "", 8, true, false, 6, "", ZORVAN_HW_STATUS_SUCCESS},
    {"ZeroLengthLeavesTheBuffer", "abcdef", "", 0, false, false, 6, "", ZORVAN_HW_STATUS_SUCCESS},
    {"ExactFitLosesTheLastCharacter", "abcd", "", 4, false, false, 4, std::string("abc\0", 4),
     ZORVAN_HW_STATUS_SUCCESS},
    {"RoomForTheNul", "abcd", "", 5, false, false, 4, std::string("abcd\0", 5),
     ZORVAN_HW_STATUS_SUCCESS},
    {"ShortTextIsPaddedWithNuls", "ab", "", 6, false, false, 2, std::string("ab\0\0\0\0", 6),
     ZORVAN_HW_STATUS_SUCCESS},
    {"OneByteBufferGetsOnlyTheNul", "abc", "", 1, false, false, 3, std::string("\0", 1),
     ZORVAN_HW_STATUS_SUCCESS},
    {"EmptyOptionalTextStoresANul", "", "", 4, false, false, 0,
     std::string("\0###", 4), ZORVAN_HW_STATUS_SUCCESS},
    {"EmptyRequiredTextIsNotSupported", "", "", 4, false, true, 0, "####",
     ZORVAN_HW_STATUS_NOT_SUPPORTED},
    {"NonEmptyRequiredTextIsCopied", "xy", "", 4, false, true, 2, std::string("xy\0\0", 4),
     ZORVAN_HW_STATUS_SUCCESS},
    {"TwoTextsJoined", "Scope", "-X", 10, false, false, 7, std::string("Scope-X\0\0\0", 10),
     ZORVAN_HW_STATUS_SUCCESS},
    {"SecondTextCutByTheBuffer", "Scope", "-XYZ", 7, false, false, 9,
     std::string("Scope-\0", 7), ZORVAN_HW_STATUS_SUCCESS},
    {"FirstTextFillsTheBuffer", "Scope", "-X", 3, false, false, 7, std::string("Sc\0", 3),
     ZORVAN_HW_STATUS_SUCCESS},
    {"OnlyTheSecondText", "", "-X", 4, false, true, 2, std::string("-X\0\0", 4),
     ZORVAN_HW_STATUS_SUCCESS},
};

class CopyStringOut : public testing::TestWithParam<CopyCase> {};

TEST_P(CopyStringOut, FollowsTheBufferRule) {
  const CopyCase& c = GetParam();
  std::array<char, 16> buffer;
  buffer.fill(kUntouched);
  char* target = c.nullBuffer ? nullptr : buffer.data();
  // A successful copy must not set a status of its own, so the stored one has to come through
  // unchanged.
  set_status(ZORVAN_HW_STATUS_SUCCESS);
  // Rows without a second text use the single-text helper. "OnlyTheSecondText" therefore runs the
  // joining one with an empty first part, where the required text counts as present because the
  // joined text isn't empty.
  const uint32_t result = c.second.empty()
                              ? copy_string_out(c.first, target, c.length, c.required)
                              : copy_two_strings_out(c.first, c.second, target, c.length, c.required);
  EXPECT_EQ(result, c.result);
  EXPECT_EQ(get_status(), c.status);
  EXPECT_EQ(std::string(buffer.data(), c.written.size()), c.written);
  // Nothing beyond the given length is touched.
  const size_t end = c.nullBuffer ? 0 : c.written.size();
  // For a null buffer or a zero length this covers all 16 bytes.
  for (size_t i = end; i < buffer.size(); ++i)
    EXPECT_EQ(buffer[i], kUntouched) << "byte " << i;
}

// The row's name becomes the test's name, so it must be unique and made of letters and digits.
INSTANTIATE_TEST_SUITE_P(Cases, CopyStringOut, testing::ValuesIn(kCopyCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The second argument limits the characters read, and a null pointer gives an empty string rather
// than a failure.
TEST(StringFromC, StopsAtTheNulOrTheLimit) {
  EXPECT_EQ(string_from_c(nullptr, 10), "");
  EXPECT_EQ(string_from_c("hello", 10), "hello");
  EXPECT_EQ(string_from_c("hello", 3), "hel");
  EXPECT_EQ(string_from_c("hello", 0), "");
  // A text without any NUL in reach is read only up to the limit.
  const char unterminated[4] = {'a', 'b', 'c', 'd'};
  EXPECT_EQ(string_from_c(unterminated, 4), "abcd");
}

// The first argument is the size of the result and the last the number of flags in the array.
// Asking for 4 with 2 available copies two and fills up with false; asking for 2 of 4 drops the
// rest. A null array gives all false whatever count comes with it.
TEST(BoolArrayToVector, CopiesWhatTheArrayHolds) {
  EXPECT_EQ(bool_array_to_vector(3, nullptr, 3), std::vector<bool>({false, false, false}));
  const bool flags[] = {true, false, true, true};
  EXPECT_EQ(bool_array_to_vector(4, flags, 4), std::vector<bool>({true, false, true, true}));
  EXPECT_EQ(bool_array_to_vector(4, flags, 2), std::vector<bool>({true, false, false, false}));
  EXPECT_EQ(bool_array_to_vector(2, flags, 4), std::vector<bool>({true, false}));
  EXPECT_TRUE(bool_array_to_vector(0, flags, 4).empty());
  // C callers may hand over any non-zero byte.
  const uint8_t bytes[] = {0, 2, 0xFF};
  bool loose[3];
  std::memcpy(loose, bytes, sizeof loose);
  EXPECT_EQ(bool_array_to_vector(3, loose, 3), std::vector<bool>({false, true, true}));
}

TEST(CalibrationDate, StoredBytesABCDBecomeDCAB) {
  // 2023-11-27 stored as year 0x07E7, month 0x0B, day 0x1B.
  EXPECT_EQ(calibration_date_to_api(0x07E70B1Bu), 0x1B0B07E7u);
  // The two low bytes move to the top in swapped order and the upper half moves down as it is:
  // 0x3344 becomes 0x4433 on top and 0x1122 ends up below.
  EXPECT_EQ(calibration_date_to_api(0x11223344u), 0x44331122u);
  EXPECT_EQ(calibration_date_to_api(0), 0u);
  EXPECT_EQ(calibration_date_to_api(0xFFFF0000u), 0x0000FFFFu);
}

TEST(EnumerationMasks, KnownValuesBecomeBits) {
  // Type n becomes bit n - 1, so type 3 gives 4. The unknown types 4 and -1 give 0 instead of a
  // stray bit.
  const std::pair<int32_t, uint32_t> connectors[] = {{0, 0}, {1, 1}, {2, 2}, {3, 4}, {4, 0}, {-1, 0}};
  for (const auto& [type, bits] : connectors)
    EXPECT_EQ(connector_type_to_api(type), bits) << type;
  // Codes count from 1, so code 1 is bit 0 and code 10 is bit 9. The neighbours on both sides, 0
  // and 11, must give no bit.
  for (uint32_t code = 1; code <= 10; ++code)
    EXPECT_EQ(data_raw_type_to_api(static_cast<DataRawType>(code)), 1u << (code - 1));
  EXPECT_EQ(data_raw_type_to_api(static_cast<DataRawType>(0)), 0u);
  EXPECT_EQ(data_raw_type_to_api(static_cast<DataRawType>(11)), 0u);
  // These results keep their value instead of becoming bits, and anything but 1 and 2 turns into
  // 0.
  const std::pair<uint8_t, int32_t> linkTests[] = {{0, 0}, {1, 1}, {2, 2}, {3, 0}, {255, 0}};
  for (const auto& [result, value] : linkTests)
    EXPECT_EQ(linktest_result_to_api(result), value) << int(result);
}

TEST(DeviceTypeFromMask, ExactlyOneKnownBit) {
  const std::pair<uint32_t, StatusCode> cases[] = {
      {1, ZORVAN_HW_STATUS_SUCCESS},
      {2, ZORVAN_HW_STATUS_SUCCESS},
      {0, ZORVAN_HW_STATUS_INVALID_DEVICE_TYPE},
      {3, ZORVAN_HW_STATUS_INVALID_DEVICE_TYPE},
      {4, ZORVAN_HW_STATUS_INVALID_DEVICE_TYPE},
      {0x80000000u, ZORVAN_HW_STATUS_INVALID_DEVICE_TYPE},
  };
  for (const auto& [mask, status] : cases) {
    // Starting from a failure status proves that the helper stores success itself and doesn't
    // merely leave the status alone.
    set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
    const DeviceType type = device_type_from_mask(mask);
    EXPECT_EQ(get_status(), status) << mask;
    // Masks 1 and 2 give the types 0 and 1. The rest give 3, including mask 3, which has both
    // known bits set and so names no single type.
    const uint8_t expected = mask == 1 ? 0 : mask == 2 ? 1 : 3;
    EXPECT_EQ(static_cast<uint8_t>(type), expected) << mask;
  }
}

TEST(ItemError, CodesMapToStatuses) {
  struct {
    uint32_t code;
    // Matters only with code 4, where 10001 becomes status -10001. Large values need the range
    // check: negated in 32 bits, 0xFFFFFFFF would turn into 1, a positive number and no longer an
    // error.
    uint32_t subCode;
    StatusCode status;
  } const cases[] = {
      {0, 0, ZORVAN_HW_STATUS_VALUE_CLIPPED},  // the caller's own status
      {1, 0, ZORVAN_HW_STATUS_INVALID_FIRMWARE},
      {2, 0, ZORVAN_HW_STATUS_INVALID_EEPROM},
      {3, 0, ZORVAN_HW_STATUS_INVALID_KXCF_COMBINED_DEVICE},
      {4, 7, ZORVAN_HW_STATUS_INITIALIZATION_FAILED},
      {4, 10000, ZORVAN_HW_STATUS_INITIALIZATION_FAILED},
      {4, 10001, -10001},
      {4, 10005, -10005},
      {4, 10007, -10007},
      // Sub-codes the status table does not define: never a warning or a
      // code of something else.
      {4, 10008, ZORVAN_HW_STATUS_INITIALIZATION_FAILED},
      {4, 0x80000001u, ZORVAN_HW_STATUS_INITIALIZATION_FAILED},
      {4, 0xFFFFFFFFu, ZORVAN_HW_STATUS_INITIALIZATION_FAILED},
      {5, 0, ZORVAN_HW_STATUS_UNSUCCESSFUL},
      {99, 0, ZORVAN_HW_STATUS_UNSUCCESSFUL},
  };
  for (const auto& c : cases) {
    // The last argument is the status to use for code 0. VALUE_CLIPPED appears nowhere else in the
    // table, so it can't be mistaken for a mapped one.
    set_status_from_item_error(c.code, c.subCode, ZORVAN_HW_STATUS_VALUE_CLIPPED);
    EXPECT_EQ(get_status(), c.status) << c.code << "/" << c.subCode;
  }
}

// The first argument is returned in place of a result when the callable throws. Nothing may
// escape, as the callers on the other side are C code.
TEST(GuardedCall, ExceptionsBecomeStatusesAndTheFallback) {
  EXPECT_EQ(guarded_call(-1, [] { return 7; }), 7);
  EXPECT_EQ(guarded_call(-1, []() -> int { throw std::runtime_error("x"); }), -1);
  EXPECT_EQ(get_status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  EXPECT_EQ(guarded_call(-1, []() -> int { throw std::bad_alloc(); }), -1);
  EXPECT_EQ(get_status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  // Not derived from std::exception, so a handler for that class alone would let it through.
  EXPECT_EQ(guarded_call(-1, []() -> int { throw 42; }), -1);
  EXPECT_EQ(get_status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  // Code 5 is singled out with a status of its own, while code 4 falls under the general failure.
  EXPECT_EQ(guarded_call(-1, []() -> int { throw ZVIP::ErrorException(5); }), -1);
  EXPECT_EQ(get_status(), ZORVAN_HW_STATUS_OBJECT_GONE);
  EXPECT_EQ(guarded_call(-1, []() -> int { throw ZVIP::ErrorException(4); }), -1);
  // The previous call left OBJECT_GONE, so this also shows that a new failure overwrites the older
  // status.
  EXPECT_EQ(get_status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  bool ran = false;
  // The form without a fallback, for callables that return nothing. The flag shows that the body
  // ran up to its throw.
  guarded_call([&] {
    ran = true;
    throw std::logic_error("y");
  });
  EXPECT_TRUE(ran);
  EXPECT_EQ(get_status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
}

}  // namespace
