/*
 * Checks SHA-256 against published digests and against OpenSSL. Digests are compared as hex text,
 * so a failure prints both values. The tests with a body loop run the same input through each
 * compression function the processor supports, while the others call only the exported C function.
 * Inputs are chosen around the 64-byte block, where padding changes the number of blocks.
 */
#include "sha256.h"
#include "support/bytes.h"

#include <zorvan/core.h>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <random>
#include <string>
#include <vector>

using namespace Zorvan::Core;
using Zorvan::Test::hex;
using Zorvan::Test::randomBytes;

namespace {

// The reference result. The hex text uses the size OpenSSL reports, so a digest of another length
// would show up as a mismatch.
std::string openSslDigest(const std::vector<uint8_t>& data) {
  uint8_t digest[32];
  unsigned size = 0;
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), digest, &size, EVP_sha256(), nullptr), 1);
  return hex(digest, size);
}

struct Body {
  const char* name;
  Sha256::CompressFunction compress;
  // Must be tested before compress is called, since the processor may lack the instructions that
  // body uses.
  bool available;
};

std::vector<Body> bodies() {
  return {{"portable", Sha256::compressPortable, true},
          {"sha-extensions", Sha256::compressShaExtensions, Sha256::shaExtensionsAvailable()}};
}

std::string digestWith(const Body& body, const std::vector<uint8_t>& data) {
  uint8_t out[32];
  Sha256::digest(data.data(), data.size(), out, body.compress);
  return hex(out, 32);
}

}  // namespace

TEST(Sha256, PublishedVectors) {
  struct Vector {
    std::string message;
    const char* digest;
  };
  // The third message has 56 bytes, one too many for its padding to fit in the same block. The
  // million letters fill exactly 15625 blocks, so the last block holds padding alone.
  const Vector vectors[] = {
    {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const Body& body : bodies()) {
    if (!body.available)
      continue;
    for (const Vector& v : vectors) {
      const std::vector<uint8_t> bytes(v.message.begin(), v.message.end());
      EXPECT_EQ(digestWith(body, bytes), v.digest) << body.name << " length " << bytes.size();
    }
  }
}

TEST(Sha256, EqualsOpenSslAroundEveryPaddingBoundary) {
  // Padding takes one marker byte and eight length bytes. 55 bytes still fit in one block (55 + 1
  // + 8 = 64), 56 need a second; 119 and 120 repeat that one block later.
  std::vector<size_t> lengths = {0, 1, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 1 << 20};
  // The fixed seed gives the same 40 extra lengths on each run, so a failure can be repeated.
  std::mt19937 engine(7);
  for (int i = 0; i < 40; ++i)
    lengths.push_back(engine() % 5000);
  for (size_t length : lengths) {
    const std::vector<uint8_t> data = randomBytes(length, static_cast<unsigned>(length));
    const std::string expected = openSslDigest(data);
    for (const Body& body : bodies()) {
      if (body.available) {
        EXPECT_EQ(digestWith(body, data), expected) << body.name << " length " << length;
      }
    }
    uint8_t out[32];
    // The export takes no compression function, so it is compared separately from the bodies.
    zorvan_core_hash_sha256(data.data(), data.size(), out);
    EXPECT_EQ(hex(out, 32), expected) << "export, length " << length;
  }
}

TEST(Sha256, EmptyInputDoesNotReadData) {
  uint8_t out[32];
  zorvan_core_hash_sha256(nullptr, 0, out);
  EXPECT_EQ(hex(out, 32), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(Sha256, UnalignedInput) {
  const std::vector<uint8_t> data = randomBytes(4097, 3);
  // Offsets 1 to 3 move the start off a four-byte boundary. The expected digest comes from a copy
  // of the same bytes; at offset 1 that is 4096 bytes, exactly 64 blocks.
  for (size_t offset = 1; offset < 4; ++offset) {
    const std::vector<uint8_t> slice(data.begin() + offset, data.end());
    uint8_t out[32];
    zorvan_core_hash_sha256(data.data() + offset, slice.size(), out);
    EXPECT_EQ(hex(out, 32), openSslDigest(slice)) << "offset " << offset;
  }
}
