/*
 * Checks the RSA class against Python in both directions: blocks made there with the private
 * exponent must decrypt here with the public key, and blocks encrypted here must come out right
 * there. The numbers follow from a key of k = 32 bytes: a block holds 00, 02, at least 8 nonzero
 * padding bytes, a zero and at most k - 11 = 21 message bytes. The length pointer carries the
 * capacity in and the size written out.
 */
#include "usb/device_data/device_data_key.h"
#include "usb/device_data/rsa.h"

#include "hw/device_data_support.h"
#include "support/bytes.h"
#include "support/python.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan;
using Zorvan::Test::fromHex;
using Zorvan::Test::hex;
using Zorvan::Test::runPython;

namespace {

const std::string kKeyFile = ZORVAN_INSTRUMENT_FIXTURE_SOURCES "/../keys/device_data_test_key.json";

// Raises a 32-byte plain block, given as hexadecimal text, to the private
// exponent in Python.
std::vector<uint8_t> privateRaw(const std::string& plainHex) {
  // The block goes in on standard input. As a number it must be smaller than the modulus, or the
  // public operation could not return it. The result keeps its leading zeros, so it is 32 bytes
  // long.
  const std::string out = runPython(
      "import json, sys\n"
      "key = json.load(open('" + kKeyFile + "'))\n"
      "n, d = int(key['modulus'], 16), int(key['private_exponent'], 16)\n"
      "m = bytes.fromhex(sys.stdin.read().strip())\n"
      "assert len(m) == 32\n"
      "print(pow(int.from_bytes(m, 'big'), d, n).to_bytes(32, 'big').hex())\n",
      plainHex);
  return fromHex(out);
}

std::string repeat(const std::string& byte, size_t count) {
  std::string text;
  for (size_t i = 0; i < count; ++i) text += byte;
  return text;
}

// Type-2 padding as PKCS#1 v1.5 writes it, with byte 1 and the padding
// string chosen by the caller.
std::vector<uint8_t> privateBlock(const std::string& messageHex, const std::string& byte1 = "02") {
  // A message of 3 bytes gets 32 - 3 - 3 = 26 bytes of 5A, one of 22 bytes only 7. More than 29
  // message bytes would wrap the unsigned count.
  return privateRaw("00" + byte1 + repeat("5A", 32 - 3 - messageHex.size() / 2) + "00" + messageHex);
}

// pycryptodome's PKCS#1 v1.5 cipher with the exponents swapped: device data
// are enciphered with the private exponent and read with the public one.
const char* const kSwappedPkcs1 =
    "import json, sys\n"
    "from Cryptodome.PublicKey import RSA\n"
    "from Cryptodome.Cipher import PKCS1_v1_5\n"
    "key = json.load(open('" ZORVAN_INSTRUMENT_FIXTURE_SOURCES "/../keys/device_data_test_key.json'))\n"
    "n, e, d = (int(key[f], 16) for f in ('modulus', 'exponent', 'private_exponent'))\n"
    "encipher = PKCS1_v1_5.new(RSA.construct((n, d)))\n"
    "decipher = PKCS1_v1_5.new(RSA.construct((n, d, e)))\n";

TEST(DeviceDataRsa, KeyLengthRule) {
  // The length counts bytes without leading zeros, and a half byte counts as a whole one: A58 and
  // 0A58 both give 2, 000 gives 0.
  struct Case { const char* modulus; uint16_t length; } cases[] = {
      {"CA58231ADAFDD222DF776791A6241B13D81BCC430C6A289DD616DA60D642213F", 32},
      {"00CA58", 2}, {"0A58", 2}, {"A58", 2}, {"000", 0}, {"1", 1}};
  for (const Case& c : cases) {
    RSA rsa(c.modulus, "10001");
    EXPECT_EQ(rsa.keyLength(), c.length) << c.modulus;
    EXPECT_EQ(rsa.setModulus(c.modulus), c.length) << c.modulus;
  }
  // A missing modulus, or one with a digit that is not hexadecimal, leaves a key of length 0.
  EXPECT_EQ(RSA(nullptr, "3").keyLength(), 0);
  EXPECT_EQ(RSA("12G4", "3").keyLength(), 0);
}

// The library's default key is the public half of the committed test key,
// and the committed key is what make_key.py derives.
TEST(DeviceDataRsa, DefaultKeyIsTheRegeneratedTestKey) {
  const std::string regenerated = Zorvan::Test::runCommand(
      "/usr/bin/python3 " ZORVAN_INSTRUMENT_FIXTURE_SOURCES "/../keys/make_key.py");
  std::ifstream in(kKeyFile);
  std::stringstream committed;
  committed << in.rdbuf();
  // The whole text is compared, so a change in the layout of the file fails as well as a change in
  // the numbers.
  EXPECT_EQ(regenerated, committed.str());
  const std::string publicHalf = runPython(
      "import json\nk = json.load(open('" + kKeyFile + "'))\nprint(k['modulus'], k['exponent'])\n");
  EXPECT_EQ(publicHalf, std::string(ZORVAN_TEST_DEVICE_DATA_RSA_MODULUS) + " " +
                            ZORVAN_TEST_DEVICE_DATA_RSA_EXPONENT + "\n");
  EXPECT_EQ(deviceDataKey().keyLength(), 32);
}

TEST(DeviceDataRsa, DecryptsPrivatelyEncipheredBlocks) {
  RSA rsa = deviceDataKey();
  // The second message has the full 21 bytes and starts with 00; the third has a zero inside. Only
  // the first zero after the padding is the separator, so both must come back whole.
  for (const char* message : {"01", "00112233445566778899AABBCCDDEEFF0011223344", "FF00FF"}) {
    std::vector<uint8_t> block = privateBlock(message);
    uint8_t out[21];
    uint32_t length = sizeof out;
    ASSERT_TRUE(rsa.decryptBlock(block.data(), 32, out, &length)) << message;
    EXPECT_EQ(hex(out, length), Zorvan::Test::hex(fromHex(message).data(), fromHex(message).size()));
  }
  // Blocks padded with random bytes by pycryptodome.
  const std::string blocks = runPython(std::string(kSwappedPkcs1) +
                                       "for size in (1, 20, 21):\n"
                                       "    print(encipher.encrypt(bytes(range(size))).hex())\n");
  std::istringstream lines(blocks);
  for (uint32_t size : {1u, 20u, 21u}) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line)) << size;
    const std::vector<uint8_t> block = fromHex(line);
    ASSERT_EQ(block.size(), 32u);
    uint8_t out[21];
    uint32_t length = sizeof out;
    ASSERT_TRUE(rsa.decryptBlock(block.data(), 32, out, &length)) << size;
    ASSERT_EQ(length, size);
    for (uint32_t i = 0; i < size; ++i) EXPECT_EQ(out[i], i) << size;
  }
}

TEST(DeviceDataRsa, RejectsBadBlocks) {
  RSA rsa = deviceDataKey();
  // 22 message bytes leave room for 7 of padding, one below the minimum. A capacity of 20 is
  // refused although the message has 3 bytes: the room must suffice for the largest message a
  // block can hold.
  struct Case { const char* what; std::vector<uint8_t> block; uint32_t capacity; } cases[] = {
      {"byte 1 is not 2", privateBlock("010203", "01"), 21},
      {"padding of 7 bytes", privateBlock(repeat("11", 22)), 21},
      {"no zero byte", privateRaw("0002" + repeat("5A", 30)), 21},
      {"empty message", privateRaw("0002" + repeat("5A", 29) + "00"), 21},
      {"capacity below k - 11", privateBlock("010203"), 20},
      {"empty block", {}, 21},
      {"block longer than k", std::vector<uint8_t>(33, 1), 21},
  };
  for (const Case& c : cases) {
    uint8_t out[64];
    uint32_t length = c.capacity;
    // An empty vector may give a null pointer, so out is passed instead and the length of 0 is
    // what gets tested.
    EXPECT_FALSE(rsa.decryptBlock(c.block.empty() ? out : c.block.data(),
                                  static_cast<uint32_t>(c.block.size()), out, &length)) << c.what;
    EXPECT_EQ(length, 0u) << c.what;
  }
  // 8 padding bytes are enough; byte 0 is not examined.
  for (const char* byte0 : {"00", "07"}) {
    std::vector<uint8_t> eight = privateRaw(std::string(byte0) + "02" + repeat("5A", 8) + "00" + repeat("33", 21));
    uint8_t out[21];
    uint32_t length = sizeof out;
    EXPECT_TRUE(rsa.decryptBlock(eight.data(), 32, out, &length)) << byte0;
    EXPECT_EQ(length, 21u);
  }
}

// 22 bytes encipher as a block of 1 and one of 21; the private key in Python
// undoes each block, and the public operation here checks the padding.
TEST(DeviceDataRsa, EncryptSplitsWithTheShortBlockFirst) {
  const std::vector<uint8_t> message = Zorvan::Test::randomBytes(22, 7);
  RSA rsa(ZORVAN_TEST_PRIVATE_MODULUS, ZORVAN_TEST_PRIVATE_EXPONENT);
  uint8_t cipher[64];
  uint32_t length = sizeof cipher;
  ASSERT_TRUE(rsa.encrypt(message.data(), 22, cipher, &length));
  ASSERT_EQ(length, 64u);
  // The search for the separating zero starts at byte 2, behind the leading 00 02; what follows
  // that zero is the message part, printed on one line for each block.
  const std::string blocks = runPython(
      "import json, sys\n"
      "key = json.load(open('" + kKeyFile + "'))\n"
      "n, e = int(key['modulus'], 16), int(key['exponent'], 16)\n"
      "c = bytes.fromhex(sys.stdin.read().strip())\n"
      "for i in (0, 32):\n"
      "    m = pow(int.from_bytes(c[i:i+32], 'big'), e, n).to_bytes(32, 'big')\n"
      "    assert m[0] == 0 and m[1] == 2\n"
      "    z = m.index(0, 2)\n"
      "    assert z - 2 >= 8 and 0 not in m[2:z]\n"
      "    print(m[z+1:].hex())\n",
      hex(cipher, length));
  EXPECT_EQ(blocks, hex(message.data(), 1) + "\n" + hex(message.data() + 1, 21) + "\n");
  const std::string byPycryptodome = runPython(std::string(kSwappedPkcs1) +
                                               "c = bytes.fromhex(sys.stdin.read().strip())\n"
                                               "for i in (0, 32):\n"
                                               "    print(decipher.decrypt(c[i:i+32], None).hex())\n",
                                               hex(cipher, length));
  EXPECT_EQ(byPycryptodome, blocks);
  RSA publicKey = deviceDataKey();
  uint8_t plain[64];
  uint32_t plainLength = sizeof plain;
  ASSERT_TRUE(publicKey.decrypt(cipher, length, plain, &plainLength));
  EXPECT_EQ(hex(plain, plainLength), hex(message.data(), 22));
}

// The output is checked against the capacity block by block, before it is
// written, and never passes 65,535.
TEST(DeviceDataRsa, CapacityIsCheckedBeforeWriting) {
  RSA rsa(ZORVAN_TEST_PRIVATE_MODULUS, ZORVAN_TEST_PRIVATE_EXPONENT);
  const std::vector<uint8_t> message = Zorvan::Test::randomBytes(42, 3);
  // 42 bytes make two blocks of 21 and so 64 bytes of output. With a capacity of 63 the first
  // block may be written but not the second, so the bytes from 32 on, including the 16 spare ones,
  // must keep 0xEE.
  std::vector<uint8_t> out(64 + 16, 0xEE);
  uint32_t length = 63;
  EXPECT_FALSE(rsa.encrypt(message.data(), 42, out.data(), &length));
  EXPECT_EQ(length, 0u);
  for (size_t i = 32; i < out.size(); ++i) ASSERT_EQ(out[i], 0xEE) << i;

  // 65,536 bytes of output would wrap a 16-bit length.
  const std::vector<uint8_t> big = Zorvan::Test::randomBytes(21 * 2048, 5);
  // 43,008 message bytes make 2048 blocks of 32. The buffer has room for one block more, so the
  // refusal must come from the limit on the length, not from the capacity.
  std::vector<uint8_t> cipherOut(2048 * 32 + 32);
  uint32_t cipherLength = static_cast<uint32_t>(cipherOut.size());
  EXPECT_FALSE(rsa.encrypt(big.data(), static_cast<uint32_t>(big.size()), cipherOut.data(), &cipherLength));
  EXPECT_EQ(cipherLength, 0u);
}

TEST(DeviceDataRsa, ArgumentChecks) {
  RSA rsa = deviceDataKey();
  uint8_t in[32] = {1}, out[32];
  uint32_t length = 32;
  EXPECT_FALSE(rsa.decrypt(nullptr, 32, out, &length));
  // The capacity is set again after a refusal, so that the next one comes from the argument under
  // test and not from a 0 left behind.
  length = 32;
  EXPECT_FALSE(rsa.decrypt(in, 0, out, &length));
  length = 0;
  EXPECT_FALSE(rsa.decrypt(in, 32, out, &length));
  EXPECT_FALSE(rsa.decrypt(in, 32, out, nullptr));
  length = 32;
  // A modulus of 3 bytes has no room for the 11 bytes that padding takes; the key after it lacks
  // its exponent.
  EXPECT_FALSE(RSA("ABCDEF", "3").decrypt(in, 32, out, &length));
  length = 32;
  EXPECT_FALSE(RSA(ZORVAN_TEST_DEVICE_DATA_RSA_MODULUS, nullptr).decrypt(in, 32, out, &length));
}

TEST(DeviceDataRsa, PaddingUsesNonZeroBytes) {
  uint8_t message[1] = {0x42};
  uint8_t padded[32];
  for (int round = 0; round < 50; ++round) {
    ASSERT_TRUE(RSA::pad(padded, 32, message, 1));
    EXPECT_EQ(padded[0], 0);
    EXPECT_EQ(padded[1], 2);
    // One message byte leaves 32 - 3 - 1 = 28 padding bytes, at 2 to 29; the zero is at 30 and the
    // message at 31.
    for (int i = 2; i < 30; ++i) ASSERT_NE(padded[i], 0) << i;
    EXPECT_EQ(padded[30], 0);
    uint8_t back[21];
    EXPECT_EQ(RSA::unpad(back, sizeof back, padded, 32), 1);
  }
  // Even bytes occur: the padding is not restricted to odd values.
  bool sawEven = false;
  for (int round = 0; round < 20 && !sawEven; ++round) {
    RSA::pad(padded, 32, message, 1);
    for (int i = 2; i < 30; ++i) sawEven |= (padded[i] % 2 == 0);
  }
  EXPECT_TRUE(sawEven);
  // An empty message is refused here as it is in decryptBlock, and 22 bytes would leave only 7 of
  // padding.
  EXPECT_FALSE(RSA::pad(padded, 32, message, 0));
  uint8_t longMessage[22] = {};
  EXPECT_FALSE(RSA::pad(padded, 32, longMessage, 22));
}

}  // namespace
