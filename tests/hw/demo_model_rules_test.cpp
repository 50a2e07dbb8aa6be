// The model rules every demo instrument is built with: for each product id
// of the demo catalogue the builders and factories succeed on the demo's
// device information, the twins are of the model's class with its type id
// and version, and the records keep the promises the device objects rely on.

#include "models/kxa/capabilities_kxa.h"
#include "models/kxa/verify_kxa.h"
#include "models/kxb/capabilities_kxb.h"
#include "models/kxb/verify_kxb.h"
#include "models/kxc/capabilities_kxc.h"
#include "models/kxc/verify_kxc.h"
#include "models/kxf/capabilities_kxf.h"
#include "models/kxf/verify_kxf.h"
#include "models/kxp/capabilities_kxp.h"
#include "models/kxp/verify_kxp.h"
#include "models/model_factories.h"
#include "models/pla/capabilities_pla.h"
#include "models/pla/verify_pla.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string>
#include <typeindex>
#include <typeinfo>

using namespace Zorvan;

namespace {

// Ties a model's capability builder and verify factory to the identity its twin must report. The
// rows of kDemoModels point to these records, so one change here alters what is expected of each
// product id that shares the model.
struct ScopeRules {
  OscilloscopeCapabilitiesBuilder build;
  OscilloscopeVerifyFactory make;
  // Compared for equality with the dynamic type of the object the factory returns, so a twin of a
  // class derived from this one fails too.
  std::type_index verifyClass;
  uint32_t typeId;
  uint32_t version;
};

// The generator counterpart of ScopeRules. Its factory needs the capabilities alone, whereas the
// oscilloscope factory is also given the product id.
struct GeneratorRules {
  GeneratorCapabilitiesBuilder build;
  GeneratorVerifyFactory make;
  std::type_index verifyClass;
  uint32_t typeId;
  uint32_t version;
};

const ScopeRules kPLA{buildOscilloscopeCapabilitiesPLA, makeOscilloscopeVerifyPLA,
                      typeid(HardwareOscilloscopeVerifyPLA), 4099, 7};
const ScopeRules kKXA{buildOscilloscopeCapabilitiesKXA, makeOscilloscopeVerifyKXA,
                      typeid(HardwareOscilloscopeVerifyKXA), 4100, 7};
// Six product ids share these rules. The builder tells them apart by the device information: 20
// gets differential inputs, 42 does not.
const ScopeRules kKXB{buildOscilloscopeCapabilitiesKXB, makeOscilloscopeVerifyKXB,
                      typeid(HardwareOscilloscopeVerifyKXB), 4101, 7};
const ScopeRules kKXC{buildOscilloscopeCapabilitiesKXC, makeOscilloscopeVerifyKXC,
                      typeid(HardwareOscilloscopeVerifyKXC), 4102, 9};
const ScopeRules kKXP{buildOscilloscopeCapabilitiesKXP, makeOscilloscopeVerifyKXP,
                      typeid(HardwareOscilloscopeVerifyKXP), 4103, 7};
// Eight product ids share these rules. The twin depends on the id handed to the factory as well as
// on the capabilities: 32 answers with half the sample rate of 24.
const ScopeRules kKXF{buildOscilloscopeCapabilitiesKXF, makeOscilloscopeVerifyKXF,
                      typeid(HardwareOscilloscopeVerifyKXF), 4105, 8};
const GeneratorRules kGeneratorKXA{buildGeneratorCapabilitiesKXA, makeGeneratorVerifyKXA,
                                   typeid(HardwareGeneratorVerifyKXA), 8193, 8};
const GeneratorRules kGeneratorKXC{buildGeneratorCapabilitiesKXC, makeGeneratorVerifyKXC,
                                   typeid(HardwareGeneratorVerifyKXC), 8194, 8};

// One product of the catalogue. The channel count has two uses: it sizes the record before the
// builder runs, and it is the count the finished record must still have.
struct DemoModel {
  uint32_t productId;
  uint16_t channels;
  const ScopeRules* scope;
  // Null for a product without a generator; both catalogue tests then skip their generator half.
  const GeneratorRules* generator;
};

// The demo catalogue's models, in its order.
const DemoModel kDemoModels[] = {
    {18, 1, &kPLA, nullptr}, {13, 2, &kKXA, &kGeneratorKXA}, {15, 4, &kKXB, nullptr},
    {20, 4, &kKXB, nullptr}, {39, 4, &kKXB, nullptr},        {40, 4, &kKXB, nullptr},
    {42, 4, &kKXB, nullptr}, {43, 4, &kKXB, nullptr},        {22, 2, &kKXC, &kGeneratorKXC},
    {35, 2, &kKXC, &kGeneratorKXC}, {24, 4, &kKXF, nullptr},  {25, 4, &kKXF, nullptr},
    {31, 4, &kKXF, nullptr}, {32, 4, &kKXF, nullptr},        {37, 4, &kKXF, nullptr},
    {38, 4, &kKXF, nullptr}, {34, 4, &kKXF, nullptr},        {36, 4, &kKXF, nullptr},
    {19, 1, &kKXP, nullptr},
};

// What a demo's creation puts into its device information.
HardwareInfo demoInfo(uint32_t productId) {
  HardwareInfo info;
  info.serialNumber = 1;
  info.productId = static_cast<ProductID>(productId);
  info.evidValue = 2;
  info.isDemo = true;
  return info;
}

// The promises of a capability record that the device objects rely on.
void expectScopeInvariants(const OscilloscopeCapabilities& c, size_t channels) {
  // A bit mask in which bit 0 stands for mode 0 and bit 1 for mode 1. At least one of them must be
  // set, and no higher bit may be.
  EXPECT_NE(c.measureModes & 3, 0u);
  EXPECT_EQ(c.measureModes & ~3u, 0u);
  // A fatal failure in this helper leaves only the helper; the calling test goes on to make the
  // twin.
  ASSERT_FALSE(c.resolutions.empty());
  // Equal neighbours pass; only a step downwards fails.
  EXPECT_TRUE(std::is_sorted(c.resolutions.begin(), c.resolutions.end()));
  EXPECT_EQ(c.resolutionEnhanced.size(), c.resolutions.size());
  // The rate tables are indexed by mode, then by the position of the resolution in the list. Their
  // sizes are checked before the mode bit is, so a mode the model lacks needs full-length tables
  // as well.
  for (size_t mode = 0; mode < 2; ++mode) {
    EXPECT_EQ(c.sampleRateMax[mode].size(), c.resolutions.size()) << mode;
    EXPECT_EQ(c.sampleRateMin[mode].size(), c.resolutions.size()) << mode;
    // With a mask of 2, mode 0 gives (2 >> 0) & 1 = 0 and is skipped, while mode 1 gives 1 and has
    // its record length and rates checked.
    if (((c.measureModes >> mode) & 1) == 0)
      continue;
    EXPECT_GT(c.recordLengthMax[mode], 0u) << mode;
    for (size_t i = 0; i < c.resolutions.size(); ++i)
      EXPECT_LE(c.sampleRateMin[mode][i], c.sampleRateMax[mode][i]) << mode << " " << i;
  }
  EXPECT_GE(c.segmentCountMax, 1u);
  EXPECT_TRUE(std::is_sorted(c.clockSourceFrequencies.begin(), c.clockSourceFrequencies.end()));
  EXPECT_TRUE(std::is_sorted(c.clockOutputFrequencies.begin(), c.clockOutputFrequencies.end()));
  // The builder must keep the number of channel records it was given. The check is fatal because
  // the loop below indexes that many.
  ASSERT_EQ(c.channels.size(), channels);
  for (size_t ch = 0; ch < channels; ++ch) {
    SCOPED_TRACE(ch);
    const ChannelCapabilities& channel = c.channels[ch];
    EXPECT_NE(channel.couplings, 0u);
    // Five coupling bits, 0 to 4, are allowed. The same bit numbers index the range lists below.
    EXPECT_EQ(channel.couplings & ~uint64_t{0x1F}, 0u);
    EXPECT_GE(channel.connectorType, 1u);
    EXPECT_LE(channel.connectorType, 3u);
    EXPECT_FALSE(channel.bandwidths.empty());
    for (size_t coupling = 0; coupling < 5; ++coupling) {
      const std::vector<double>& ranges = channel.ranges[coupling];
      // A coupling the channel supports needs at least one range. One it does not support may have
      // an empty list, which also passes the order check.
      if (((channel.couplings >> coupling) & 1) != 0) {
        EXPECT_FALSE(ranges.empty()) << coupling;
      }
      EXPECT_TRUE(std::is_sorted(ranges.begin(), ranges.end())) << coupling;
    }
  }
}

// Each product goes through build, promises, factory and identity in that order, since every step
// works on the result of the one before: the twin is made from the record just checked.
TEST(DemoModelRules, EveryDemoProductBuildsItsModel) {
  for (const DemoModel& model : kDemoModels) {
    SCOPED_TRACE(model.productId);
    const HardwareInfo info = demoInfo(model.productId);

    // As the hardware base makes it: zeroed, one record per channel.
    OscilloscopeCapabilities scope;
    scope.channels.resize(model.channels);
    // Builders may throw, as the KXF one does for an id it does not know. The fatal check ends the
    // whole test, so products later in the catalogue are then not examined.
    ASSERT_NO_THROW(model.scope->build(scope, info));
    expectScopeInvariants(scope, model.channels);
    // Declared outside the macro, which runs its statement in a block of its own; a variable
    // declared in there would be gone afterwards.
    std::shared_ptr<AbstractHardwareOscilloscopeVerify> scopeVerify;
    ASSERT_NO_THROW(scopeVerify = model.scope->make(scope, model.productId));
    ASSERT_NE(scopeVerify, nullptr);
    // typeid yields the dynamic type only for an expression of the polymorphic class itself.
    // Applied to the shared pointer it would name the pointer's type.
    const AbstractHardwareOscilloscopeVerify& scopeTwin = *scopeVerify;
    EXPECT_EQ(std::type_index(typeid(scopeTwin)), model.scope->verifyClass);
    EXPECT_EQ(scopeVerify->getTypeId(), model.scope->typeId);
    EXPECT_EQ(scopeVerify->getVersion(), model.scope->version);
    // Every resolution has a rate in every mode the model measures in.
    const std::vector<bool> enabled(model.channels, true);
    for (uint32_t mode = 0; mode < 2; ++mode) {
      if (((scope.measureModes >> mode) & 1) == 0)
        continue;
      for (uint8_t bits : scope.resolutions) {
        EXPECT_GT(scopeVerify->verifySampleRate(mode, bits, enabled, 1e6), 0)
            << mode << " " << int(bits);
      }
    }

    if (model.generator == nullptr)
      continue;
    GeneratorCapabilities generator;
    ASSERT_NO_THROW(model.generator->build(generator, info));
    // The raw codes lie evenly around zero: 32768 - 1 and 65535 - 32768 are both 32767, so both
    // polarities have the same number of steps.
    EXPECT_EQ(generator.dataRawType, 6u);
    EXPECT_EQ(generator.dataRawValueMin, 1u);
    EXPECT_EQ(generator.dataRawValueZero, 32'768u);
    EXPECT_EQ(generator.dataRawValueMax, 65'535u);
    EXPECT_LE(generator.dataLengthMin, generator.dataLengthMax);
    EXPECT_TRUE(
        std::is_sorted(generator.amplitudeRanges.begin(), generator.amplitudeRanges.end()));
    std::shared_ptr<AbstractHardwareGeneratorVerify> generatorVerify;
    ASSERT_NO_THROW(generatorVerify = model.generator->make(generator));
    ASSERT_NE(generatorVerify, nullptr);
    const AbstractHardwareGeneratorVerify& generatorTwin = *generatorVerify;
    EXPECT_EQ(std::type_index(typeid(generatorTwin)), model.generator->verifyClass);
    EXPECT_EQ(generatorVerify->getTypeId(), model.generator->typeId);
    EXPECT_EQ(generatorVerify->getVersion(), model.generator->version);
    // The first argument is the frequency mode. Mode 2 must be answered with 0, not with the 1000
    // asked for.
    EXPECT_EQ(generatorVerify->verifyFrequency(2, 0, 1000, 1000, 0), 0);
  }
}

// Rates and frequencies that no rule may turn into undefined conversions:
// the sanitizers stop the test at the first one. Rates not above 0 give no
// delay; -1 stays the endless time-out; a NaN sample rate stays NaN or
// becomes 0, every other answer is a number.
TEST(DemoModelRules, BadNumbersRunCleanThroughEveryRule) {
  constexpr double kInf = std::numeric_limits<double>::infinity();
  // The last two are finite and positive, yet extreme enough to break a conversion: the reciprocal
  // of 1e-300 is 1e300, far beyond a 64-bit integer.
  const double bad[] = {0, -1, std::numeric_limits<double>::quiet_NaN(), kInf, -kInf, 1e-300,
                        std::numeric_limits<double>::max()};
  for (const DemoModel& model : kDemoModels) {
    SCOPED_TRACE(model.productId);
    const HardwareInfo info = demoInfo(model.productId);
    OscilloscopeCapabilities scope;
    scope.channels.resize(model.channels);
    model.scope->build(scope, info);
    auto verify = model.scope->make(scope, model.productId);
    const std::vector<bool> enabled(model.channels, true);
    for (double x : bad) {
      SCOPED_TRACE(x);
      // False for NaN as well, because comparisons with NaN are false. NaN therefore joins 0, -1
      // and minus infinity among the rates that must give a delay of exactly 0.
      const bool positive = x > 0;
      for (uint32_t mode = 0; mode < 2; ++mode) {
        for (uint8_t bits : scope.resolutions) {
          const double rate = verify->verifySampleRate(mode, bits, enabled, x);
          if (std::isnan(x))
            EXPECT_TRUE(std::isnan(rate) || rate == 0) << rate;
          else
            EXPECT_TRUE(std::isfinite(rate) && rate >= 0) << rate;
          // The answers from here to the end of the channel loop are not judged; the calls only
          // have to run without undefined behaviour.
          double rates[] = {x, x};
          verify->verifySampleRates(rates, 2, mode, 2, bits, enabled);
          // The bound is inclusive on purpose, so the last pass asks about a channel that does not
          // exist, such as index 4 on a model with channels 0 to 3.
          for (uint16_t ch = 0; ch <= model.channels; ++ch) {
            verify->isChannelAvailable(ch, mode, bits, enabled, x);
            verify->canChannelBeEnabled(ch, mode, bits, enabled, x);
            verify->isChannelTriggerAvailable(ch, mode, bits, enabled, enabled, x);
          }
        }
      }
      const double delay = verify->verifyTriggerDelay(MeasureMode::Block, 1e-3, x);
      EXPECT_TRUE(std::isfinite(delay) && delay >= 0) << delay;
      if (!positive) {
        EXPECT_EQ(delay, 0);
      }
      // Here the bad number is the requested delay and the rate is ordinary; the call before had
      // them the other way round.
      EXPECT_TRUE(std::isfinite(verify->verifyTriggerDelay(MeasureMode::Block, x, 1e8)));
      const double timeout = verify->verifyTriggerTimeout(MeasureMode::Block, 0.5, x);
      EXPECT_TRUE(std::isfinite(timeout) && timeout >= 0) << timeout;
      EXPECT_EQ(verify->verifyTriggerTimeout(MeasureMode::Block, -1, x), -1);
      // An infinite request must come back as a finite time or as -1, never as infinity.
      const double requested = verify->verifyTriggerTimeout(MeasureMode::Block, x, 1e8);
      EXPECT_TRUE(std::isfinite(requested) && (requested >= 0 || requested == -1)) << requested;
      for (uint32_t condition = 0; condition < 5; ++condition) {
        EXPECT_TRUE(std::isfinite(
            verify->verifyTriggerTime(0, 0, MeasureMode::Block, 7, condition, 1e-6, x)));
        // Models without trigger times of their own pass the time through.
        const double time =
            verify->verifyTriggerTime(0, 0, MeasureMode::Block, 7, condition, x, 1e8);
        // Looser than the checks above: infinity may come back, but a negative request must not
        // come back negative. Nothing is asked of the answer to NaN.
        EXPECT_TRUE(std::isnan(x) || (!std::isnan(time) && time >= 0)) << time;
      }
    }

    if (model.generator == nullptr)
      continue;
    GeneratorCapabilities generator;
    model.generator->build(generator, info);
    auto twin = model.generator->make(generator);
    for (double x : bad) {
      SCOPED_TRACE(x);
      // Includes mode 2, for which the answer still has to be a finite number not below 0.
      for (uint32_t mode = 0; mode < 3; ++mode) {
        for (uint32_t type = 0; type < 8; ++type) {
          const double f = twin->verifyFrequency(mode, type, 1000, x, 1e-6);
          EXPECT_TRUE(std::isfinite(f) && f >= 0) << mode << " " << type << " " << f;
          EXPECT_TRUE(std::isfinite(twin->verifyFrequency(mode, type, 1000, 1e3, x)));
          // Signal type comes before frequency mode here, the reverse of verifyFrequency. Even a
          // useless frequency must leave at least one segment.
          EXPECT_GE(twin->verifyBurstSegmentCount(7, type, mode, 1000, x), 1u);
        }
      }
      EXPECT_TRUE(std::isfinite(twin->verifyWidth(6, 1e-6, x)));
      EXPECT_TRUE(std::isfinite(twin->verifyLeadingEdgeTime(6, 1e-8, x, 0.5, 1e-6, 0)));
      // A NaN width is no pulse to fit an edge into.
      EXPECT_TRUE(std::isnan(x) ||
                  std::isfinite(twin->verifyTrailingEdgeTime(6, 1e-8, 1e3, 0.5, x, 0)));
      // These last calls return values that are not judged, so a NaN passed through would not fail
      // here.
      twin->verifyAmplitude(0, true, 0, false, x, 0);
      twin->verifyAmplitude(6, false, 9, true, 1, x);
      twin->verifyOffset(6, true, x, 1);
      twin->verifyPhase(0, x);
      twin->verifySymmetry(0, x);
    }
  }
}

// Sizes the channel list before building, as the builders expect. An exception from the builder
// reaches the caller, which the row for the unknown KXF product relies on.
OscilloscopeCapabilities scopeOf(const ScopeRules& rules, const HardwareInfo& info,
                                  size_t channels) {
  OscilloscopeCapabilities c;
  c.channels.resize(channels);
  rules.build(c, info);
  return c;
}

// Unlike demoInfo, this describes a real instrument unless told otherwise and leaves evidValue at
// its default. The default serial number lies above 12941, the one tested below as having the
// trigger input.
HardwareInfo infoWith(uint32_t productId, uint32_t serial = 20'000, PcbVersion pcb = {},
                      bool demo = false) {
  HardwareInfo info;
  info.productId = static_cast<ProductID>(productId);
  info.serialNumber = serial;
  info.pcbVersion = pcb;
  info.isDemo = demo;
  return info;
}

// Each name is followed by a semicolon, so no inputs give an empty string, one gives "GEN TRIG
// IN;", and an unexpected extra input would show up in the comparison.
std::string generatorTriggerInputs(const HardwareInfo& info) {
  GeneratorCapabilities c;
  buildGeneratorCapabilitiesKXA(c, info);
  std::string names;
  for (const TriggerInputDescriptor& input : c.triggerInputs)
    names += input.name + ";";
  return names;
}

// The values by which one model's variants differ, side by side.
TEST(DemoModelRules, DistinctiveValues) {
  // Text is the common form that lets flags, bandwidths, input names, exception messages and
  // ratios share one table. The observation is a function, so it runs in the loop at its row's
  // turn.
  struct Row {
    const char* name;
    std::function<std::string()> observe;
    std::string expected;
  };
  auto differential = [](uint32_t productId) {
    return std::to_string(scopeOf(kKXB, infoWith(productId), 4).channels[3].isDifferential);
  };
  // "Second" refers to the channel, index 1; the bandwidth is the first in that channel's list.
  // Division by 1e6 gives MHz, and std::to_string writes six decimals, so 100e6 reads
  // "100.000000".
  auto secondBandwidth = [](PcbVersion pcb) {
    return std::to_string(
        scopeOf(kKXC, infoWith(22, 1, pcb), 2).channels[1].bandwidths.at(0) / 1e6);
  };
  const Row rows[] = {
      {"KXB 20 is differential", [&] { return differential(20); }, "1"},
      {"KXB 42 is not", [&] { return differential(42); }, "0"},
      {"KXC board 1.6 has 100 MHz", [&] { return secondBandwidth({1, 6}); }, "100.000000"},
      {"KXC board 1.7 has 250 MHz", [&] { return secondBandwidth({1, 7}); }, "250.000000"},
      {"KXA serial 12940 lacks GEN TRIG IN",
       [] { return generatorTriggerInputs(infoWith(0, 12'940)); }, ""},
      {"KXA serial 12941 has it", [] { return generatorTriggerInputs(infoWith(0, 12'941)); },
       "GEN TRIG IN;"},
      {"KXA demo has it", [] { return generatorTriggerInputs(infoWith(13, 7, {}, true)); },
       "GEN TRIG IN;"},
      {"KXF unknown product",
       [] {
         // The expected exception becomes the observed text. If nothing is thrown the row reads
         // "built", and an exception of another type escapes and fails the test.
         try {
           scopeOf(kKXF, infoWith(23), 4);
           return std::string("built");
         } catch (const std::runtime_error& e) {
           return std::string(e.what());
         }
       },
       "unknown product id"},
      {"KXF 32 is slower",
       [] {
         // Both twins get the capabilities of product 32, so the id passed to the factory is the
         // only difference between them. The ratio keeps the row independent of the absolute
         // rates.
         const OscilloscopeCapabilities c = scopeOf(kKXF, infoWith(32), 4);
         const std::vector<bool> one{true, false, false, false};
         const double slow = makeOscilloscopeVerifyKXF(c, 32)->verifySampleRate(1, 8, one, 1e9);
         const double fast = makeOscilloscopeVerifyKXF(c, 24)->verifySampleRate(1, 8, one, 1e9);
         return std::to_string(slow / fast);
       },
       "0.500000"},
  };
  // The expectation is not fatal, so one differing variant does not hide the rows after it.
  for (const Row& row : rows)
    EXPECT_EQ(row.observe(), row.expected) << row.name;
}

}  // namespace
