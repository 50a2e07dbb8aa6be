/*
 * Checks three small value types against fixed expectations. Versions are printed, packed into 64
 * bits and compared for compatibility; raw sample types are looked up by numeric code for size,
 * maximum and zero offset; demo serial numbers are handed out and taken back until the set runs
 * out.
 */
#include "core/data_raw_type.h"
#include "core/version.h"
#include "list/demo_serial_set.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <limits>

using namespace Zorvan;

namespace {

TEST(Version, PrintsAndPacks) {
  const Version library(1, 7, 5, 1);
  EXPECT_EQ(library.toString(), "1.7.5.1");
  // Each part fills 16 bits with the major number on top, so packed values order like the
  // versions: 1, 7, 5, 1 gives 0001 0007 0005 0001 in hex.
  EXPECT_EQ(library.toUInt64(), 0x0001000700050001u);
  EXPECT_EQ(Version(65535, 65535, 65535, 65535).toUInt64(), 0xFFFFFFFFFFFFFFFFu);
  EXPECT_EQ(Version(2, 0, 1, 0, "b3").toString(), "2.0.1.0b3");
  EXPECT_EQ(Version(65535, 0, 10, 300).toString(), "65535.0.10.300");
  EXPECT_EQ(Version().toUInt64(), 0u);

  const Version parts(4, 3, 2, 1, "x");
  EXPECT_EQ(parts.getMajor(), 4);
  EXPECT_EQ(parts.getMinor(), 3);
  EXPECT_EQ(parts.getRelease(), 2);
  EXPECT_EQ(parts.getBuild(), 1);
  EXPECT_EQ(parts.getExtra(), "x");
}

TEST(Version, CompatibilityNeedsSameMajorMinorAndNoOlderRelease) {
  const Version required(1, 2, 3, 0);
  struct {
    Version actual;
    bool compatible;
  } const cases[] = {
      {Version(1, 2, 3, 0), true},  {Version(1, 2, 3, 99), true},     {Version(1, 2, 4, 0), true},
      {Version(1, 2, 9, 0), true},  {Version(1, 2, 2, 9999), false},  {Version(1, 3, 0, 0), false},
      {Version(1, 1, 9, 0), false}, {Version(2, 0, 0, 0), false},     {Version(0, 2, 3, 0), false},
      {Version(1, 2, 3, 0, "rc"), true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(isVersionCompatible(required, c.actual), c.compatible) << c.actual.toString();
}

struct RawTypeCase {
  uint32_t code;
  uint32_t size;
  double max;
  uint64_t zeroOffset;
};

// The unsigned types have their zero at half the range, such as 128 for one byte. The 64-bit
// maxima stand as 2^63 and 2^64 because a double cannot hold the values one below them. Codes
// outside the table, here 11 and 0xFFFFFFFF, must give zeros like code 0.
const RawTypeCase kRawTypes[] = {
    {0, 0, 0.0, 0},
    {1, 1, 127.0, 0},
    {2, 2, 32767.0, 0},
    {3, 4, 2147483647.0, 0},
    {4, 8, 9223372036854775808.0, 0},
    {5, 1, 255.0, 128},
    {6, 2, 65535.0, 32768},
    {7, 4, 4294967295.0, 2147483648u},
    {8, 8, 18446744073709551616.0, 9223372036854775808u},
    {9, 4, 3.4028234663852886e38, 0},
    {10, 8, 1.7976931348623157e308, 0},
    {11, 0, 0.0, 0},
    {0xFFFFFFFF, 0, 0.0, 0},
};

TEST(DataRawType, LookupsFollowTheTable) {
  for (const RawTypeCase& c : kRawTypes) {
    const auto type = static_cast<DataRawType>(c.code);
    EXPECT_EQ(getDataRawTypeSize(type), c.size) << c.code;
    EXPECT_EQ(getDataRawTypeMaxF64(type), c.max) << c.code;
    EXPECT_EQ(getDataRawTypeZeroOffset(type), c.zeroOffset) << c.code;
    EXPECT_EQ(getDataRawTypeZeroOffsetF64(type), static_cast<double>(c.zeroOffset)) << c.code;
  }
  EXPECT_EQ(getDataRawTypeMaxF64(DataRawType::Float32), static_cast<double>(FLT_MAX));
  EXPECT_EQ(getDataRawTypeMaxF64(DataRawType::Float64), DBL_MAX);
}

}  // namespace

namespace {

// 0 is no serial number: allocate returns it when nothing is free, and releasing it fails, as does
// releasing a number twice.
TEST(DemoSerialSet, HandsOutTheLowestFreeNumberUpTo999) {
  DemoSerialSet serials;
  EXPECT_EQ(serials.allocate(), 1u);
  EXPECT_EQ(serials.allocate(), 2u);
  EXPECT_EQ(serials.allocate(), 3u);
  EXPECT_TRUE(serials.release(2));
  EXPECT_FALSE(serials.release(2));
  EXPECT_FALSE(serials.release(0));
  EXPECT_EQ(serials.allocate(), 2u);
  for (uint32_t expected = 4; expected <= 999; ++expected)
    ASSERT_EQ(serials.allocate(), expected);
  EXPECT_EQ(serials.allocate(), 0u);
  // With all 999 numbers taken, the one released is the only one that can come back.
  EXPECT_TRUE(serials.release(500));
  EXPECT_EQ(serials.allocate(), 500u);
  EXPECT_EQ(serials.allocate(), 0u);
}

}  // namespace
