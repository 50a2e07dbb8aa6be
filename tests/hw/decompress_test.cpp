/*
 * Tests decompress on zlib streams made by Python, so the expected bytes do not depend on the
 * library's own code. Valid streams must give back the plain data and its length; damaged ones,
 * too small a buffer or an unknown method must give 0.
 */
#include "core/decompress.h"

#include "support/bytes.h"
#include "support/python.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zorvan;

namespace {

using Bytes = std::vector<uint8_t>;

Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string toText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A zlib stream from Python's zlib module at the given level.
Bytes zlibStream(const Bytes& plain, int level) {
  return toBytes(Zorvan::Test::runPython("import sys, zlib\n"
                                         "sys.stdout.buffer.write(zlib.compress("
                                         "sys.stdin.buffer.read(), " +
                                             std::to_string(level) + "))\n",
                                         toText(plain)));
}

uint64_t decompressInto(const Bytes& stream, Bytes& destination, uint32_t method = 0) {
  return decompress(stream.data(), stream.size(), destination.data(), destination.size(), method);
}

// Firmware-like data: long runs, repeated blocks and noise.
Bytes imageLike(size_t size, unsigned seed) {
  Bytes image = Zorvan::Test::randomBytes(size, seed);
  // The first third becomes 0xFF at every 17th byte and zeros between; the rest stays random.
  for (size_t i = 0; i < size / 3; ++i)
    image[i] = static_cast<uint8_t>(i % 17 == 0 ? 0xFF : 0);
  return image;
}

TEST(Decompress, InflatesPythonStreams) {
  const Bytes plains[] = {Bytes{}, Bytes{'a'}, toBytes("device data"), imageLike(10766, 1),
                          imageLike(100000, 2)};
  for (const Bytes& plain : plains) {
    for (int level : {0, 1, 9}) {
      const Bytes stream = zlibStream(plain, level);
      Bytes exact(plain.size());
      // For the empty input the expected count is 0, the same value that reports a failure.
      EXPECT_EQ(decompressInto(stream, exact), plain.size()) << plain.size() << " at " << level;
      EXPECT_EQ(exact, plain);

      // A larger buffer: the count tells how much of it was written.
      Bytes roomy(plain.size() + 100, 0xEE);
      EXPECT_EQ(decompressInto(stream, roomy), plain.size());
      EXPECT_EQ(Bytes(roomy.begin(), roomy.begin() + plain.size()), plain);
    }
  }
}

TEST(Decompress, FailuresGiveZero) {
  const Bytes plain = imageLike(5000, 3);
  const Bytes stream = zlibStream(plain, 6);
  // Exactly large enough, so in the cases using it capacity cannot be the reason for the 0.
  Bytes destination(plain.size());

  EXPECT_EQ(decompressInto(stream, destination, 1), 0u) << "unknown method";
  EXPECT_EQ(decompressInto(stream, destination, 0xFFFFFFFF), 0u) << "unknown method";

  Bytes oneShort(plain.size() - 1);
  EXPECT_EQ(decompressInto(stream, oneShort), 0u) << "capacity";

  // A zlib stream ends in a four-byte Adler-32, so cutting five bytes also takes the last byte of
  // the compressed data.
  const Bytes truncated(stream.begin(), stream.end() - 5);
  EXPECT_EQ(decompressInto(truncated, destination), 0u) << "truncated";

  Bytes corrupt = stream;
  corrupt[corrupt.size() / 2] ^= 0x55;
  EXPECT_EQ(decompressInto(corrupt, destination), 0u) << "corrupt";

  Bytes badChecksum = stream;
  // Only the stored checksum changes: the data still inflates in full, and the 0 must come from
  // comparing the sums.
  badChecksum.back() ^= 1;
  EXPECT_EQ(decompressInto(badChecksum, destination), 0u) << "checksum";

  EXPECT_EQ(decompressInto(Bytes{}, destination), 0u) << "empty";
  // The image begins with 0xFF, whose low four bits are 15, while a zlib header needs 8 there.
  EXPECT_EQ(decompressInto(plain, destination), 0u) << "not a zlib stream";
}

}  // namespace
