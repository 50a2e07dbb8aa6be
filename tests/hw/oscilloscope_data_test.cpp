// Floating-point reads of every raw sample type against numpy: scale and
// offset in float64 from the channel's codes and range, handed over as
// float32; the generic bodies round the product and the sum separately,
// the fused ones the exact result once.

#include "devices/oscilloscope.h"
#include "hw/fakes/fake_hardware_oscilloscope.h"
#include "hw/hex_float.h"
#include "support/python.h"

#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <bit>
#include <limits>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Both sides work from this one number: makeCase sends it to the script as a hex float and
// readFloats sets it on the channel, so no decimal rounding comes between them.
constexpr double kRange = 4;

// One line per read: dtype, range, zero and maximum codes (unsigned codes
// read as unsigned), whether the maximum is reachable, the samples. Prints
// the generic and the fused result bits on two lines.
const char* const kConversionOracle = R"(
import sys
import numpy as np
for line in sys.stdin:
    dtype, rng, zero, vmax, reachable, *values = line.split()
    rng, zero, vmax = float.fromhex(rng), int(zero), int(vmax)
    if dtype.startswith('float'):
        src = np.array([float.fromhex(v) for v in values], dtype=dtype)
        # float32 is copied; float64 goes through the kernel with scale 1
        # and offset 0, which turns -0 into +0.
        if dtype == 'float32':
            generic = fused = src
        else:
            generic = fused = (src * np.float64(1) + np.float64(0)).astype(np.float32)
    else:
        src = np.array([int(v) for v in values], dtype=dtype)
        divisor = vmax - zero + (0 if reachable == '1' else 1)
        scale = rng / float(divisor) if divisor != 0 else 1.0
        offset = -float(zero) * scale
        s32, o32 = np.float32(scale), np.float32(offset)
        narrow = src.astype(np.float32)
        generic = narrow * s32 + o32
        fused = (narrow.astype(np.float64) * np.float64(s32) + np.float64(o32)).astype(np.float32)
    for result in (generic, fused):
        print(' '.join(str(b) for b in result.view(np.uint32)))
)";

// Holds the same samples twice, once as the fake driver serves them and once as text for the
// script, so a difference in the results comes from the conversion and not from the input.
struct Case {
  std::string dtype;
  FakeChannelData data;
  std::string line;  // the script's input
};

// Fills the fixed positions 0 to 2 with the edge values of T and the rest with random ones, then
// writes the same samples into the driver data and the script line. T, dtype and type must name
// the same format, as nothing here checks it.
template <typename T>
Case makeCase(const char* dtype, DataRawType type, bool reachable, std::mt19937_64& random) {
  // 257 is odd and one more than a power of two, so a body that works in blocks of 2 to 256
  // samples has one sample left over.
  std::vector<T> samples(257);
  int64_t valueMin = 0, valueZero = 0, valueMax = 0;
  // Floating types keep all three codes at 0; the script does not use them for these types.
  if constexpr (std::is_floating_point_v<T>) {
    std::uniform_real_distribution<double> values(-kRange, kRange);
    for (T& sample : samples)
      sample = static_cast<T>(values(random));
    samples[0] = static_cast<T>(-kRange);
    samples[1] = static_cast<T>(kRange);
    // The sign of zero shows in the bit comparison: a copied float32 keeps it, while float64
    // passes through a sum with +0 and loses it.
    samples[2] = -0.0;
  } else {
    // The generator yields 64 bits and the cast keeps the low ones, so the codes spread over the
    // full width of T.
    for (T& sample : samples)
      sample = static_cast<T>(random());
    samples[0] = std::numeric_limits<T>::min();
    samples[1] = std::numeric_limits<T>::max();
    if constexpr (std::is_signed_v<T>) {
      valueMin = std::numeric_limits<T>::min();
      valueMax = std::numeric_limits<T>::max();
    } else {
      // The codes of unsigned types reach the device as 64-bit signed values.
      valueZero = static_cast<int64_t>(uint64_t{std::numeric_limits<T>::max()} / 2 + 1);
      // For uint64 this wraps to -1, and the zero code to the lowest int64; code() below undoes
      // both for the script. For uint8 the pair is 128 and 255.
      valueMax = static_cast<int64_t>(uint64_t{std::numeric_limits<T>::max()});
    }
    // On the zero code product and offset cancel. For uint8 the divisor is 255 - 128 + 1 = 128,
    // the scale 4 / 128 = 0.03125 and the offset -4, so 128 gives 4 - 4 = 0.
    samples[2] = static_cast<T>(valueZero);
  }
  Case result{dtype, fakeChannelData(type, samples, valueMin, valueZero, valueMax), ""};
  // Decides the divisor: a reachable int16 maximum gives 32767, an unreachable int8 one gives 127
  // + 1 = 128.
  result.data.rangeMaxReachable = reachable;
  std::ostringstream line;
  const auto code = [](int64_t value) {
    return std::is_signed_v<T> ? std::to_string(value)
                               : std::to_string(static_cast<uint64_t>(value));
  };
  // The order must match the script's unpacking. The flag prints as 1 or 0, and the script
  // compares it with '1'.
  line << dtype << ' ' << hexFloat(kRange) << ' ' << code(valueZero) << ' ' << code(valueMax) << ' '
       << reachable;
  for (T sample : samples) {
    // Hex floats carry every bit of the sample. The unary plus promotes 8-bit types to int, which
    // would otherwise print as characters.
    if constexpr (std::is_floating_point_v<T>)
      line << ' ' << hexFloat(sample);
    else
      line << ' ' << +sample;
  }
  result.line = line.str();
  return result;
}

// The seed is fixed and a braced list is evaluated from left to right, so each call builds the
// same samples. Only int16 and uint32 have a reachable maximum.
std::vector<Case> everyType() {
  std::mt19937_64 random(20261214);
  return {makeCase<int8_t>("int8", DataRawType::Int8, false, random),
          makeCase<int16_t>("int16", DataRawType::Int16, true, random),
          makeCase<int32_t>("int32", DataRawType::Int32, false, random),
          makeCase<int64_t>("int64", DataRawType::Int64, false, random),
          makeCase<uint8_t>("uint8", DataRawType::UInt8, false, random),
          makeCase<uint16_t>("uint16", DataRawType::UInt16, false, random),
          makeCase<uint32_t>("uint32", DataRawType::UInt32, true, random),
          makeCase<uint64_t>("uint64", DataRawType::UInt64, false, random),
          makeCase<float>("float32", DataRawType::Float32, false, random),
          makeCase<double>("float64", DataRawType::Float64, false, random)};
}

// The float read of one channel holding the case's samples, as bits.
std::vector<uint32_t> readFloats(const FakeChannelData& data) {
  auto scope = std::make_shared<FakeHardwareOscilloscope>(fakeCapabilities(1));
  auto device = AbstractDevice::create<Oscilloscope>(scope, false);
  // Range and channel data are in place before the start, and the data-ready event is posted and
  // waited for before the read.
  device->getChannel(0)->setRange(kRange);
  scope->setChannelData(0, data);
  device->start();
  scope->postDataReady();
  scope->waitForEvents();
  const uint64_t count = data.sampleCount();
  // The filler lies outside the range of 4, so a sample the read leaves unwritten cannot pass for
  // a converted one.
  std::vector<float> values(count, 1234.5f);
  float* buffers[] = {values.data()};
  EXPECT_EQ(device->getData(buffers, 1, 0, count), count);
  std::vector<uint32_t> bits;
  // Bits are compared instead of floats, because -0 and +0 are equal as floats.
  for (float value : values)
    bits.push_back(std::bit_cast<uint32_t>(value));
  return bits;
}

// Stops at the first failed extraction, which is the end of the line; an empty line gives an empty
// vector.
std::vector<uint32_t> parseBits(const std::string& line) {
  std::istringstream in(line);
  std::vector<uint32_t> bits;
  for (uint32_t b = 0; in >> b;)
    bits.push_back(b);
  return bits;
}

class FloatReads : public ::testing::Test {
protected:
  void SetUp() override { zorvan_m_init(); }
  void TearDown() override { zorvan_m_fini(); }

  // Two lines per case: numpy's generic and fused results.
  static std::vector<std::pair<std::vector<uint32_t>, std::vector<uint32_t>>> expected(
      const std::vector<Case>& cases) {
    // All cases go through one run of the script, which answers in input order, so entry i belongs
    // to case i.
    std::string input;
    for (const Case& c : cases)
      input += c.line + '\n';
    std::istringstream output(runPython(kConversionOracle, input));
    std::vector<std::pair<std::vector<uint32_t>, std::vector<uint32_t>>> results;
    std::string generic, fused;
    // A generic line without its fused partner is dropped. The tests therefore compare the sizes
    // before they index the results.
    while (std::getline(output, generic) && std::getline(output, fused))
      results.emplace_back(parseBits(generic), parseBits(fused));
    return results;
  }
};

// The options go off after SetUp has initialised the library and before the first read, so that no
// vector body takes the conversion and the separately rounded result is the only one accepted.
TEST_F(FloatReads, GenericBodiesGiveNumpysFloat32Arithmetic) {
  for (int id : {ZORVAN_M_OPTION_SSE42, ZORVAN_M_OPTION_AVX, ZORVAN_M_OPTION_AVX2,
                 ZORVAN_M_OPTION_AVX512F})
    zorvan_m_setopt(id, 0);
  const std::vector<Case> cases = everyType();
  const auto oracle = expected(cases);
  ASSERT_EQ(oracle.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].dtype);
    EXPECT_EQ(readFloats(cases[i].data), oracle[i].first);
  }
}

// Leaves the options alone, so the body depends on the processor. The whole read must match one of
// the two results; samples taken partly from each do not pass.
TEST_F(FloatReads, DispatchedBodiesGiveOneOfTheTwoRoundings) {
  const std::vector<Case> cases = everyType();
  const auto oracle = expected(cases);
  ASSERT_EQ(oracle.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].dtype);
    const std::vector<uint32_t> bits = readFloats(cases[i].data);
    EXPECT_TRUE(bits == oracle[i].first || bits == oracle[i].second);
  }
}

// With an unreachable maximum the divisor is 65535 - 32768 + 1 = 32768: code 65535 gives 32767 * 4
// / 32768 = 3.99988, and code 0 gives exactly -4.
TEST_F(FloatReads, SixteenBitCodesAroundTheirZero) {
  const std::vector<uint16_t> codes{65535, 32768, 0};
  const FakeChannelData data = fakeChannelData(DataRawType::UInt16, codes, 0, 32768, 65535);
  const std::vector<uint32_t> bits = readFloats(data);
  ASSERT_EQ(bits.size(), 3u);
  EXPECT_NEAR(std::bit_cast<float>(bits[0]), 3.99988, 5e-6);
  EXPECT_EQ(std::bit_cast<float>(bits[1]), 0.0f);
  EXPECT_EQ(std::bit_cast<float>(bits[2]), -4.0f);
}

}  // namespace

namespace {

// A driver whose sample format changes right after it has copied a read's
// samples, as a remote one does when its server sends a new format then.
class FormatChangingScope : public FakeHardwareOscilloscope {
public:
  using FakeHardwareOscilloscope::FakeHardwareOscilloscope;

  // The base call comes first, so the caller's buffer holds int8 codes while the channel already
  // reports Float64.
  uint32_t getData(void* const* buffers, uint16_t channelCount, uint32_t start,
                   uint32_t length) override {
    const uint32_t read = FakeHardwareOscilloscope::getData(buffers, channelCount, start, length);
    // The codes' limits stay: only the sample type changes.
    setChannelData(0, fakeChannelData(DataRawType::Float64, std::vector<double>(4096, 1.0), -128,
                                      0, 127));
    return read;
  }
};

// A conversion that asked for the sample type again after the copy would take the one-byte codes
// for eight-byte doubles. The last of the 512 samples is checked, and it must be 2.
TEST(FormatChange, AReadConvertsAsTheTypeItWasSizedFor) {
  auto scope = std::make_shared<FormatChangingScope>(fakeCapabilities(1));
  auto device = AbstractDevice::create<Oscilloscope>(scope, false);
  device->getChannel(0)->setRange(kRange);
  const std::vector<int8_t> codes(512, 64);
  scope->setChannelData(0, fakeChannelData(DataRawType::Int8, codes, -128, 0, 127));
  device->start();
  scope->postDataReady();
  scope->waitForEvents();
  std::vector<float> values(codes.size(), 1234.5f);
  float* buffers[] = {values.data()};
  ASSERT_EQ(device->getData(buffers, 1, 0, codes.size()), codes.size());
  // 64 of the int8 span 0..128 (the maximum code is not reachable) of the range.
  EXPECT_FLOAT_EQ(values.back(), static_cast<float>(kRange * 64 / 128));
}

}  // namespace
