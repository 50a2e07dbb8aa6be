/*
 * Checks the RIPEMD-256 digest, the Blowfish block cipher and the pass-phrase cipher built on
 * both, from the bottom up. Digest and block cipher are held to fixed vectors and to Crypto++, the
 * chained cipher to a second implementation in Python. That comparison takes its key from the
 * digest under test, so a digest failure here makes the chaining results meaningless too. The
 * other tests cover count and buffer limits, bytes left over after the last whole block, and two
 * threads deciphering at once.
 */
#include "usb/device_data/blowfish.h"
#include "usb/device_data/passphrase_cipher.h"
#include "usb/device_data/ripemd256.h"

#include "support/bytes.h"
#include "support/python.h"

#include <cryptopp/blowfish.h>
#include <cryptopp/ripemd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;
using Zorvan::Test::hex;
using Zorvan::Test::randomBytes;
using Zorvan::Test::runPython;

namespace {

std::string digestHex(const std::string& message) {
  Ripemd256Digest d = ripemd256(reinterpret_cast<const uint8_t*>(message.data()), uint32_t(message.size()));
  return hex(d.data(), d.size());
}

TEST(DeviceDataCiphers, Ripemd256PublishedVectors) {
  // The million-byte message is exactly 15,625 blocks of 64 bytes, so its padding takes a block of
  // its own.
  struct Case { std::string message; const char* digest; } cases[] = {
      {"", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
      {"abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
      {"abcdefghijklmnopqrstuvwxyz", "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
      {std::string(1000000, 'a'), "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978"},
  };
  for (const Case& c : cases) EXPECT_EQ(digestHex(c.message), c.digest) << c.message.size();
  Ripemd256Digest d;
  uint32_t length = 0;
  // Both outputs are required, but a null message is accepted when its size is 0.
  EXPECT_FALSE(ripemd256Digest(nullptr, 0, nullptr, &length));
  EXPECT_FALSE(ripemd256Digest(nullptr, 0, &d, nullptr));
  ASSERT_TRUE(ripemd256Digest(nullptr, 0, &d, &length));
  EXPECT_EQ(length, 32u);
}

// Every padding case: lengths around the 56- and 64-byte boundaries.
TEST(DeviceDataCiphers, Ripemd256AgreesWithCryptopp) {
  // Padding adds one marker byte and an eight-byte length: 55 + 1 + 8 = 64 fills one block, while
  // 56 spills into a second. 119 and 120 repeat that step one block later, as 64 + 55 and 64 + 56.
  for (uint32_t size : {1u, 55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 128u, 1000u}) {
    const std::vector<uint8_t> message = randomBytes(size, size);
    uint8_t theirs[32];
    CryptoPP::RIPEMD256().CalculateDigest(theirs, message.data(), message.size());
    Ripemd256Digest ours = ripemd256(message.data(), size);
    EXPECT_EQ(hex(ours.data(), 32), hex(theirs, 32)) << size;
  }
}

TEST(DeviceDataCiphers, BlowfishPublishedVectors) {
  struct Case { uint64_t key, plain, cipher; } cases[] = {
      {0x0000000000000000, 0x0000000000000000, 0x4EF997456198DD78},
      {0xFFFFFFFFFFFFFFFF, 0xFFFFFFFFFFFFFFFF, 0x51866FD5B85ECB8A},
      {0x3000000000000000, 0x1000000000000001, 0x7D856F9A613063F2},
      {0x0123456789ABCDEF, 0x1111111111111111, 0x61F9C3802281B096},
  };
  for (const Case& c : cases) {
    uint8_t key[8];
    // The key's most significant byte goes first: for 0x0123456789ABCDEF, i = 0 shifts by 56 and
    // gives 0x01, i = 7 shifts by 0 and gives 0xEF.
    for (int i = 0; i < 8; ++i) key[i] = uint8_t(c.key >> (56 - 8 * i));
    BlowfishContext context;
    blowfishSetKey(context, key, 8);
    uint32_t out[2];
    blowfishEncryptBlock(context, uint32_t(c.plain >> 32), uint32_t(c.plain), out);
    EXPECT_EQ((uint64_t(out[0]) << 32) | out[1], c.cipher) << std::hex << c.key;
    // Deciphering writes over the ciphertext in out, so the ciphertext has to be checked before
    // this call.
    blowfishDecryptBlock(context, out[0], out[1], out);
    EXPECT_EQ((uint64_t(out[0]) << 32) | out[1], c.plain);
  }
}

// A 32-byte key as the pass-phrase entries use, against Crypto++.
TEST(DeviceDataCiphers, BlowfishAgreesWithCryptopp) {
  const std::vector<uint8_t> key = randomBytes(32, 11);
  const std::vector<uint8_t> block = randomBytes(8, 12);
  CryptoPP::BlowfishEncryption theirs(key.data(), key.size());
  uint8_t expected[8];
  theirs.ProcessBlock(block.data(), expected);
  BlowfishContext context;
  blowfishSetKey(context, key.data(), 32);
  uint32_t out[2];
  // The first byte is widened before its shift because a promoted int would overflow for values
  // from 0x80 up; the smaller shifts stay within an int.
  auto be = [](const uint8_t* p) { return uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; };
  blowfishEncryptBlock(context, be(block.data()), be(block.data() + 4), out);
  EXPECT_EQ(out[0], be(expected));
  EXPECT_EQ(out[1], be(expected + 4));
}

// The chaining rule composed in Python on pycryptodome's Blowfish ECB, with
// the key the digest of the pass phrase (checked above).
std::string pythonChained(const std::string& passphrase, const std::vector<uint8_t>& data, bool encrypting) {
  // The chaining value v starts as the encryption of eight 0xFF bytes. Each block becomes c = E(p
  // ^ v), then v ^= c; deciphering computes p = D(c) ^ v and folds in the same c, so both
  // directions pass through the same values of v. The data must not be empty: split() would then
  // yield one word, and unpacking it into key and data would fail.
  Ripemd256Digest key = ripemd256(reinterpret_cast<const uint8_t*>(passphrase.data()), uint32_t(passphrase.size()));
  return runPython(
      "import sys\nfrom Cryptodome.Cipher import Blowfish\n"
      "key, data = (bytes.fromhex(w) for w in sys.stdin.read().split())\n"
      "ecb = Blowfish.new(key, Blowfish.MODE_ECB)\n"
      "v = int.from_bytes(ecb.encrypt(b'\\xff' * 8), 'big')\n"
      "out = b''\n"
      "whole = len(data) // 8 * 8\n"
      "for i in range(0, whole, 8):\n"
      "    block = int.from_bytes(data[i:i+8], 'big')\n" +
          std::string(encrypting ? "    c = int.from_bytes(ecb.encrypt((block ^ v).to_bytes(8, 'big')), 'big')\n"
                                   "    out += c.to_bytes(8, 'big')\n    v ^= c\n"
                                 : "    p = int.from_bytes(ecb.decrypt(data[i:i+8]), 'big') ^ v\n"
                                   "    out += p.to_bytes(8, 'big')\n    v ^= block\n") +
          "print((out + data[whole:]).hex())\n",
      hex(key.data(), 32) + " " + hex(data.data(), data.size()));
}

TEST(DeviceDataCiphers, PassphraseChainingMatchesPython) {
  // 43 is five blocks and 3 bytes over, 4,068 is 508 blocks and 4 over; 8 and 16 leave no
  // remainder.
  for (uint32_t size : {8u, 16u, 43u, 4068u}) {
    const std::vector<uint8_t> plain = randomBytes(size, size + 100);
    std::vector<uint8_t> cipher(size);
    ASSERT_TRUE(encryptWithPassphrase("Wq8", plain.data(), size, cipher.data(), size));
    EXPECT_EQ(hex(cipher.data(), size) + "\n", pythonChained("Wq8", plain, true)) << size;
    EXPECT_EQ(hex(plain.data(), size) + "\n", pythonChained("Wq8", cipher, false)) << size;
    std::vector<uint8_t> back = cipher;
    uint32_t length = 0;
    // Input and output are the same buffer, so each ciphertext block must be kept for the chaining
    // value before it is overwritten.
    ASSERT_TRUE(decryptWithPassphrase("Wq8", back.data(), size, back.data(), &length));
    EXPECT_EQ(length, size);
    EXPECT_EQ(back, plain) << size;
  }
}

TEST(DeviceDataCiphers, PassphraseEdgeCases) {
  const std::vector<uint8_t> plain = randomBytes(43, 5);
  std::vector<uint8_t> cipher(43);
  ASSERT_TRUE(encryptWithPassphrase("Wq8", plain.data(), 43, cipher.data(), 43));
  // The three trailing bytes are copied unchanged.
  EXPECT_EQ(std::memcmp(cipher.data() + 40, plain.data() + 40, 3), 0);
  // A changed first block changes the first two plaintext blocks and every
  // later one through the chaining value.
  std::vector<uint8_t> changed = cipher;
  changed[0] ^= 1;
  std::vector<uint8_t> out(43);
  ASSERT_TRUE(decryptWithPassphrase("Wq8", changed.data(), 43, out.data(), nullptr));
  for (int block = 0; block < 5; ++block)
    EXPECT_NE(std::memcmp(out.data() + 8 * block, plain.data() + 8 * block, 8), 0) << block;

  // 99 is the value preset in the loop below, so those rows demand that a refused call leaves the
  // length alone. Count 0 succeeds and reports 0; 32,767 is accepted and 32,768 is the first
  // refused.
  struct Case { const char* what; const char* passphrase; uint32_t count; bool result; uint32_t length; } cases[] = {
      {"null pass phrase", nullptr, 8, false, 99},
      {"count 0", "Wq8", 0, true, 0},
      {"count 32,767", "Wq8", 32767, true, 32767},
      {"count 32,768", "Wq8", 32768, false, 99},
      {"count 65,535", "Wq8", 65535, false, 99},
  };
  std::vector<uint8_t> big(65535, 0x5C), bigOut(65535, 0xA5);
  for (const Case& c : cases) {
    uint32_t length = 99;
    EXPECT_EQ(decryptWithPassphrase(c.passphrase, big.data(), c.count, bigOut.data(), &length), c.result) << c.what;
    EXPECT_EQ(length, c.length) << c.what;
  }
  std::vector<uint8_t> untouched(8, 0xA5);
  // Eight bytes do not fit an output of 7, and the refusal must come before the first byte is
  // written.
  EXPECT_FALSE(encryptWithPassphrase("Wq8", plain.data(), 8, untouched.data(), 7));
  EXPECT_EQ(untouched, std::vector<uint8_t>(8, 0xA5));
  EXPECT_FALSE(encryptWithPassphrase(nullptr, plain.data(), 8, untouched.data(), 8));
  EXPECT_STREQ(kxbPassphrase(), "Wq8");
}

TEST(DeviceDataCiphers, CbcPairRoundTrips) {
  const std::vector<uint8_t> key = randomBytes(32, 1);
  const std::vector<uint8_t> plain = randomBytes(29, 2);
  // The chaining words live in the context, so each direction gets its own; a shared one would
  // start deciphering from whatever enciphering left there.
  BlowfishContext encrypting, decrypting;
  blowfishSetKey(encrypting, key.data(), 32);
  blowfishSetKey(decrypting, key.data(), 32);
  std::vector<uint8_t> cipher(29), back(29);
  blowfishCbcEncrypt(encrypting, cipher.data(), plain.data(), 29);
  blowfishCbcDecrypt(decrypting, back.data(), cipher.data(), 29);
  EXPECT_EQ(back, plain);
  // 29 bytes are three blocks and 5 over, and those 5 pass through unchanged.
  EXPECT_EQ(std::memcmp(cipher.data() + 24, plain.data() + 24, 5), 0);
  EXPECT_EQ(encrypting.chain[0], decrypting.chain[0]);
  EXPECT_EQ(encrypting.chain[1], decrypting.chain[1]);
}

// Two decipherings at once keep their own chaining values.
TEST(DeviceDataCiphers, ConcurrentDecipheringsAreIndependent) {
  const std::vector<uint8_t> first = randomBytes(4000, 21), second = randomBytes(4000, 22);
  std::vector<uint8_t> firstCipher(4000), secondCipher(4000);
  // The pass phrases differ, so a key or chaining value shared between the threads would show up
  // as garbled output.
  ASSERT_TRUE(encryptWithPassphrase("Wq8", first.data(), 4000, firstCipher.data(), 4000));
  ASSERT_TRUE(encryptWithPassphrase("other", second.data(), 4000, secondCipher.data(), 4000));
  std::vector<uint8_t> firstOut(4000), secondOut(4000);
  std::thread a([&] {
    for (int i = 0; i < 4; ++i) decryptWithPassphrase("Wq8", firstCipher.data(), 4000, firstOut.data(), nullptr);
  });
  std::thread b([&] {
    for (int i = 0; i < 4; ++i) decryptWithPassphrase("other", secondCipher.data(), 4000, secondOut.data(), nullptr);
  });
  // Both joins must precede the comparisons, since the threads write the vectors being compared.
  a.join();
  b.join();
  EXPECT_EQ(firstOut, first);
  EXPECT_EQ(secondOut, second);
}

}  // namespace
