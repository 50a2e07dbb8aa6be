// KXA capability tables, clock rules and settings-verification twins.

#include "hw/settings_test_values.h"
#include "models/kxa/capabilities_kxa.h"
#include "models/kxa/clock_rules_kxa.h"
#include "models/kxa/verify_kxa.h"
#include "models/model_factories.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Binding the functions to these typed constants makes the compiler check that each one fits the
// signature the model factories use.
constexpr OscilloscopeCapabilitiesBuilder kKxaScopeBuilder = buildOscilloscopeCapabilitiesKXA;
constexpr GeneratorCapabilitiesBuilder kKxaGeneratorBuilder = buildGeneratorCapabilitiesKXA;
constexpr OscilloscopeVerifyFactory kKxaScopeFactory = makeOscilloscopeVerifyKXA;
constexpr GeneratorVerifyFactory kKxaGeneratorFactory = makeGeneratorVerifyKXA;

// The two channels are created before the builder is called, which then fills in the existing
// entries.
OscilloscopeCapabilities kxaScopeRecord() {
  OscilloscopeCapabilities c;
  c.channels.resize(2);
  kKxaScopeBuilder(c, HardwareInfo{});
  return c;
}

// The default serial lies above the 12941 from which the trigger input exists, so the default
// record has that input.
GeneratorCapabilities kxaGeneratorRecord(uint32_t serial = 20000, bool demo = false) {
  GeneratorCapabilities c;
  HardwareInfo info;
  info.serialNumber = serial;
  info.isDemo = demo;
  kKxaGeneratorBuilder(c, info);
  return c;
}

// The rate tables run parallel to the resolutions: entry 0 is for 8 bits, entry 3 for 16. At 8
// bits the block minimum is 1e8, which is why the verify test below sees a request of 1e3 raised
// to 1e8. The trigger kinds are a bit mask, and 15 sets bits 0 to 3.
TEST(KxaCapabilities, ScopeTables) {
  const OscilloscopeCapabilities c = kxaScopeRecord();
  EXPECT_EQ(c.resolutions, (std::vector<uint8_t>{8, 12, 14, 16}));
  EXPECT_EQ(c.sampleRateMin[kBlock], (std::vector<double>{1e8, 1, 1, 1}));
  EXPECT_EQ(c.sampleRateMax[kStream], (std::vector<double>(4, 10'000)));
  EXPECT_EQ(c.recordLengthMax[kStream], 16'777'216u);
  EXPECT_EQ(c.recordLengthMax[kBlock], 262'144u);
  ASSERT_EQ(c.triggerInputs.size(), 4u);
  EXPECT_EQ(c.triggerInputs[3].name, "Generator new period");
  ASSERT_EQ(c.channels.size(), 2u);
  EXPECT_EQ(c.channels[1].triggerKinds, 15u);
  EXPECT_EQ(c.channels[1].ranges[1].back(), 80);
}

// Removing a resolution must take the same index out of every parallel table, or the remaining
// rates would belong to the wrong resolution. A resolution that is not there throws, whether it
// was already removed or the record is empty.
TEST(KxaCapabilities, RemoveResolutionShrinksEveryTable) {
  OscilloscopeCapabilities c = kxaScopeRecord();
  removeResolutionKXA(c, 8);
  EXPECT_EQ(c.resolutions, (std::vector<uint8_t>{12, 14, 16}));
  EXPECT_EQ(c.resolutionEnhanced, (std::vector<bool>{false, true, true}));
  EXPECT_EQ(c.sampleRateMin[kBlock], (std::vector<double>{1, 1, 1}));
  EXPECT_EQ(c.sampleRateMax[kBlock], (std::vector<double>{5e7, 6.25e6, 390'625}));
  EXPECT_EQ(c.sampleRateMax[kStream].size(), 3u);
  EXPECT_THROW(removeResolutionKXA(c, 8), std::out_of_range);
  OscilloscopeCapabilities empty;
  EXPECT_THROW(removeResolutionKXA(empty, 12), std::out_of_range);
}

// The serials 12940 and 12941 sit on either side of the limit. A demo unit has the input although
// its serial is 0.
TEST(KxaCapabilities, GeneratorTriggerInputBySerialOrDemo) {
  struct Case {
    uint32_t serial;
    bool demo;
    bool hasInput;
  } cases[] = {{12940, false, false}, {12941, false, true}, {0, true, true}};
  for (const Case& c : cases) {
    const GeneratorCapabilities record = kxaGeneratorRecord(c.serial, c.demo);
    ASSERT_EQ(record.triggerInputs.size(), c.hasInput ? 1u : 0u) << c.serial;
    if (c.hasInput) {
      EXPECT_EQ(record.triggerInputs[0].name, "GEN TRIG IN");
    }
  }
  // The rates are indexed by frequency mode first and signal type second; a maximum of 0 marks a
  // pair that is not offered.
  const GeneratorCapabilities record = kxaGeneratorRecord();
  EXPECT_EQ(record.frequencyMax[1][5], 5e7);
  EXPECT_EQ(record.frequencyMax[0][6], 0);
  EXPECT_EQ(record.frequencyModes[5], 3u);
  EXPECT_EQ(record.amplitudeRanges, (std::vector<double>{0.12, 1.2, 12}));
}

// The request goes in by reference and comes back as the snapped rate, so each row gives both that
// rate and the returned code.
struct SnapCase {
  const char* name;
  uint8_t resolution;
  double request;
  double expected;
  uint32_t code;
};

TEST(KxaClockRules, SnapSampleRate) {
  const SnapCase cases[] = {
      {"12bit_between_clocks", 12, 3e7, 2.5e7, 0x42},
      {"12bit_exact_divider", 12, 1e7, 1e7, 0x26},
      {"12bit_divider_5_counts_itself", 12, 9.9e6, 1e7, 0x10046},
      {"12bit_counter", 12, 9e6, 2.5e7 / 3, 0x20042},
      {"12bit_just_below_5e7", 12, 4.9e7, 2.5e7, 0x42},
      {"8bit_full_rate", 8, 1e8, 1e8, 0},
      {"8bit_half_rate", 8, 5e7, 5e7, 0x22},
      {"16bit_counter", 16, 1000, 1001.6025641025641, 0x270046},
      {"16bit_top", 16, 195'312.5, 195'312.5, 0},
      {"16bit_above_top", 16, 1e6, 195'312.5, 0},
      {"infinite_is_top", 12, kInf, 5e7, 0},
      {"nan_is_zero", 12, kNaN, 0, 0x40},
      {"zero_is_not_snapped", 12, 0, 0, 0x40},
      {"negative_is_not_snapped", 12, -1, -1, 0x40},
  };
  for (const SnapCase& c : cases) {
    SCOPED_TRACE(c.name);
    double rate = c.request;
    const uint32_t code = snapSampleRateKXA(rate, c.resolution);
    EXPECT_DOUBLE_EQ(rate, c.expected);
    EXPECT_EQ(code, c.code);
  }
  // A rate this small would need a divider far beyond the counter's range; the snapped rate must
  // still be a finite number.
  double tiny = 1e-300;
  snapSampleRateKXA(tiny, 12);
  EXPECT_TRUE(std::isfinite(tiny));
}

struct FrequencyCase {
  const char* name;
  uint32_t mode;
  uint32_t dataLength;
  double request;
  double expected;
  uint64_t code;
};

// The low 24 bits are a phase step, the next byte selects the clock and the bits from 32 up hold a
// counter. For a signal, frequency = step x clock / 2^24: 1678 x 1e7 / 16777216 = 1000.166. In
// sample mode the step is 2^23 / data length, so 1024 samples give 8192, and 1e6 is 2.5e7 / 25
// with 24 in the counter.
TEST(KxaClockRules, GeneratorFrequencyCodes) {
  const GeneratorCapabilities record = kxaGeneratorRecord();
  const FrequencyCase cases[] = {
      {"signal_1kHz", 0, 0, 1000, 1000.1659393310547, 1678 | (0x15ull << 24)},
      {"signal_minimum", 0, 0, 0.001, 0.0010186340659856796, 14 | (0x1Dull << 24)},
      {"signal_zero_is_minimum", 0, 0, 0, 0.0010186340659856796, 14 | (0x1Dull << 24)},
      {"signal_nan_is_minimum", 0, 0, kNaN, 0.0010186340659856796, 14 | (0x1Dull << 24)},
      {"sample_counter", 1, 1024, 1e6, 1e6, 8192 | (0x21ull << 24) | (24ull << 32)},
      {"sample_exact_clock", 1, 2, 2e7, 2e7, 0x400000 | (0x13ull << 24)},
      {"sample_3e7_nearer_slow_clock", 1, 2, 3e7, 2.5e7, 0x400000 | (0x12ull << 24)},
      {"sample_3_75e7_tie_is_faster", 1, 2, 3.75e7, 5e7, 0x400000 | (0x11ull << 24)},
      {"sample_4e7_nearer_fast_clock", 1, 2, 4e7, 5e7, 0x400000 | (0x11ull << 24)},
      {"sample_infinite_is_maximum", 1, 2, kInf, 5e7, 0x400000 | (0x11ull << 24)},
  };
  for (const FrequencyCase& c : cases) {
    SCOPED_TRACE(c.name);
    double f = c.request;
    const uint64_t code = generatorFrequencyCodeKXA(f, c.mode, 0, c.dataLength, record);
    EXPECT_DOUBLE_EQ(f, c.expected);
    // A row whose code is 0 would have only its frequency checked.
    if (c.code != 0) {
      EXPECT_EQ(code, c.code);
    }
  }
  // NaN is no request: it is answered as the minimum is.
  double fromNaN = kNaN;
  double fromMinimum = 1;
  // Both variables are rewritten by the calls, so the line after this compares the answered
  // frequencies, not the requests.
  EXPECT_EQ(sampleFrequencyCodeKXA(fromNaN, 2, record), sampleFrequencyCodeKXA(fromMinimum, 2, record));
  EXPECT_EQ(fromNaN, fromMinimum);
}

// For type 0 the count follows the shorter side of the symmetry: 0.5 needs 65536 samples, while
// 0.25 and 0.75 both need 131072. Towards 0 it stops at 262144 instead of growing without end, and
// NaN gets that limit too. Type 5 goes by the data length, brought to a power of two between 2 and
// 262144.
TEST(KxaClockRules, WaveformSampleCounts) {
  struct Case {
    uint32_t type;
    uint32_t length;
    double symmetry;
    uint32_t samples;
  } cases[] = {{0, 0, 0.5, 65'536},   {0, 0, 0.25, 131'072}, {0, 0, 0.75, 131'072},
               {1, 0, 0.5, 32'768},   {2, 0, 0.5, 1024},     {3, 0, 0.5, 2},
               {4, 0, 0.5, 262'144},  {5, 1000, 0.5, 1024},  {5, 1, 0.5, 2},
               {5, 300'000, 0, 262'144}, {0, 0, 1e-300, 262'144}, {0, 0, 0, 262'144},
               {1, 0, kNaN, 262'144}};
  for (const Case& c : cases)
    EXPECT_EQ(generatorSampleCountKXA(c.type, c.length, c.symmetry), c.samples)
        << c.type << " " << c.symmetry;
  EXPECT_THROW(generatorSampleCountKXA(6, 0, 0.5), std::runtime_error);
}

TEST(KxaVerify, ScopeTwin) {
  const OscilloscopeCapabilities caps = kxaScopeRecord();
  auto verify = kKxaScopeFactory(caps, 0);
  EXPECT_EQ(verify->getTypeId(), 4100u);
  EXPECT_EQ(verify->getVersion(), 7u);
  // With both channels on, the longest block at 12 bits is half of the one at 8 bits.
  EXPECT_EQ(verify->verifyRecordLength(262'144, kBlock, 12, kBoth), 131'072u);
  EXPECT_EQ(verify->verifyRecordLength(262'144, kBlock, 8, kBoth), 262'144u);
  EXPECT_DOUBLE_EQ(verify->verifySampleRate(kBlock, 12, kBoth, 9e6), 2.5e7 / 3);
  EXPECT_EQ(verify->verifySampleRate(kBlock, 8, kBoth, 1e3), 1e8);
  // An unsupported resolution stays at the base's 0.
  EXPECT_EQ(verify->verifySampleRate(kBlock, 10, kBoth, 0), 0);
  EXPECT_EQ(verify->verifySampleRate(kBlock, 12, kBoth, kNaN), 0);
  // Time-outs are held in steps of 10 ms, so 0.123 s becomes 0.12 s. The -1 for waiting for ever
  // has to pass unchanged, even at a sample rate of 0.
  EXPECT_DOUBLE_EQ(verify->verifyTriggerTimeout(kBlock, 0.123, 1e6), 0.12);
  EXPECT_EQ(verify->verifyTriggerTimeout(kBlock, -1, 0), -1);
}

TEST(KxaVerify, GeneratorTwin) {
  const GeneratorCapabilities caps = kxaGeneratorRecord();
  auto verify = kKxaGeneratorFactory(caps);
  EXPECT_EQ(verify->getTypeId(), 8193u);
  EXPECT_EQ(verify->getVersion(), 8u);
  // The arguments start with frequency mode, signal type and data length. Mode 2 is not offered
  // and answers 0, whereas type 3 in mode 0 is offered but brings the 1000 down to the minimum.
  EXPECT_EQ(verify->verifyFrequency(2, 0, 0, 1000, 0), 0);
  EXPECT_DOUBLE_EQ(verify->verifyFrequency(0, 3, 0, 1000, 0), 0.0010186340659856796);
  EXPECT_DOUBLE_EQ(verify->verifyFrequency(0, 0, 0, 1000, 0), 1000.1659393310547);
  EXPECT_DOUBLE_EQ(verify->verifyFrequency(1, 5, 1024, 1e6, 0), 1e6);
  // The rounding depends on the first argument: 1.23456 becomes 1.235 for 3 but 1.23 for 0.
  EXPECT_DOUBLE_EQ(verify->verifyOffset(3, false, 1.23456, 0), 1.235);
  EXPECT_DOUBLE_EQ(verify->verifyOffset(0, false, 1.23456, 0), 1.23);
  // The same bounds as in the sample counts above: 1000 goes to 1024, 1 is raised to 2 and a
  // million is cut to 262144.
  EXPECT_EQ(verify->verifyDataLength(1000, 5), 1024u);
  EXPECT_EQ(verify->verifyDataLength(1, 5), 2u);
  EXPECT_EQ(verify->verifyDataLength(1'000'000, 5), 262'144u);
}

}  // namespace
