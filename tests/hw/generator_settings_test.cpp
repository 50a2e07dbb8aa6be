// The Generator's construction and its properties: verify-then-store, the
// follow-ups each setter triggers and what the driver is told.

#include "hw/generator_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Checks what a generator stores and what it tells its driver, from construction through the
// setters to the limits and mode queries. Setters are covered by a table: setterCases supplies
// rows, and the parameterized test prepares a generator for each, clears the driver's log, runs
// the row's action and compares both the logged operations and the stored settings. Several
// setters reach the driver only while the output is on, so a row states whether it is. The
// remaining cases cover rules that span several properties, such as edges that must fit a pulse.
TEST(GeneratorConstruction, FillsTheWholeRecord) {
  const GeneratorUnderTest g = makeGenerator();
  const GeneratorSettings& s = g.generator->getSettings();
  EXPECT_EQ(s.signalType, SignalType::Sine);
  EXPECT_EQ(s.frequencyMode, FrequencyMode::Signal);
  EXPECT_EQ(s.mode, GeneratorMode::Continuous);
  EXPECT_FALSE(s.outputEnable);
  EXPECT_FALSE(s.outputInvert);
  EXPECT_EQ(s.burstCount, 1u);
  // The record keeps one frequency per frequency mode, so signal and sample frequency live side by
  // side and changing one leaves the other alone.
  EXPECT_EQ(s.frequency[FrequencyMode::Signal], 1000.0);
  EXPECT_EQ(s.frequency[FrequencyMode::Sample], 240e6);
  EXPECT_TRUE(s.amplitudeAutoRanging);
  EXPECT_EQ(s.amplitude, 1.0);
  EXPECT_EQ(s.amplitudeRangeIndex, 1u);  // 1 V needs the 12 V range
  EXPECT_EQ(s.offset, 0.0);
  EXPECT_EQ(s.phase, 0.0);
  EXPECT_EQ(s.symmetry, 0.5);
  EXPECT_EQ(s.width, 1e-6);
  EXPECT_EQ(s.leadingEdgeTime, 0.0);
  EXPECT_EQ(s.dataLength, 2u);
  // Two 16-bit samples of 0x8000, low byte first. That is 32768, the code for a sample of zero, so
  // the initial waveform is flat.
  EXPECT_EQ(s.data, (std::vector<uint8_t>{0x00, 0x80, 0x00, 0x80}));
  // Asserted, not expected, because the next lines index into the vector.
  ASSERT_EQ(s.triggerInputs.size(), 1u);
  EXPECT_FALSE(s.triggerInputs[0].enabled);
  EXPECT_EQ(s.triggerInputs[0].kind, 0u);
  ASSERT_EQ(s.triggerOutputs.size(), 1u);
  EXPECT_EQ(s.triggerOutputs[0].event, 0u);
  // Both bases have a getCount, so the call must name the base; unqualified it would be ambiguous.
  EXPECT_EQ(g.generator->TriggerInputs::getCount(), 1u);
  EXPECT_EQ(g.generator->TriggerOutputs::getCount(), 1u);
  // The output is off, so nothing reached the driver.
  EXPECT_TRUE(g.driver->calls().empty());
}

TEST(GeneratorConstruction, EdgeTimesStartAtTheirMinimum) {
  const GeneratorUnderTest g = makeGenerator(fullGeneratorCapabilities());
  EXPECT_EQ(g.generator->getSettings().leadingEdgeTime, 5e-9);
  EXPECT_EQ(g.generator->getSettings().trailingEdgeTime, 5e-9);
  EXPECT_EQ(g.generator->getSettings().amplitudeRangeIndex, 1u);  // 1 V: the 2 V range
}

TEST(GeneratorConstruction, AnInstrumentNotControllableKeepsItsZeros) {
  // The second argument makes the driver uncontrollable from the start, so the usual initial
  // values are not applied and the fields stay zero.
  const GeneratorUnderTest g = makeGenerator(fakeGeneratorCapabilities(), false);
  const GeneratorSettings& s = g.generator->getSettings();
  EXPECT_EQ(s.amplitude, 0.0);
  EXPECT_EQ(s.frequency[FrequencyMode::Signal], 0.0);
  // The sample frequency is filled in even without control, unlike the signal frequency above.
  EXPECT_EQ(s.frequency[FrequencyMode::Sample], 240e6);
  EXPECT_EQ(s.offset, 0.0);
  EXPECT_EQ(s.phase, 0.0);
  EXPECT_EQ(s.symmetry, 0.0);
  EXPECT_EQ(g.generator->getSymmetry(), 0.0);
  EXPECT_FALSE(g.generator->isControllable());
}

TEST(GeneratorConstruction, WithoutSignalTypesThereIsNoTypeAndNoMode) {
  GeneratorCapabilities capabilities = fakeGeneratorCapabilities();
  // With no signal type available there is nothing to select, and each dependent getter falls back
  // to None or zero instead of failing.
  capabilities.signalTypes = 0;
  const GeneratorUnderTest g = makeGenerator(capabilities);
  EXPECT_EQ(g.generator->getSignalType(), SignalType::None);
  EXPECT_EQ(g.generator->getMode(), GeneratorMode::None);
  EXPECT_EQ(g.generator->getFrequencyMode(), FrequencyMode::None);
  EXPECT_EQ(g.generator->getAmplitude(), 0.0);
  EXPECT_EQ(g.generator->getFrequency(), 0.0);
  EXPECT_EQ(g.generator->getModes(), 0u);
}

TEST(GeneratorConstruction, NeedsADriver) {
  // A null driver is rejected at creation, so a generator never exists without one.
  EXPECT_THROW(AbstractDevice::create<Generator>(std::shared_ptr<AbstractHardwareGenerator>()),
               std::invalid_argument);
}

}  // namespace

namespace {

// One row of the setter table. The output switch and setup run first and are not judged; only what
// action causes is compared with notified, and check then looks at the final settings.
struct SetterCase {
  // Doubles as the test's name in GoogleTest, so it must be unique in the table and made of
  // letters, digits and underscores only.
  const char* name;
  GeneratorCapabilities capabilities;
  bool outputOn;
  std::function<void(Generator&, FakeHardwareGenerator&)> setup;  // before the driver's log is cleared
  std::function<void(Generator&, FakeHardwareGenerator&)> action;
  // The exact operations in order. An empty list means that the driver must hear nothing at all
  // from the action.
  std::vector<std::string> notified;
  std::function<void(const GeneratorSettings&)> check;
};

GeneratorCapabilities arbitraryInSampleFrequencyOnly() {
  GeneratorCapabilities capabilities = fullGeneratorCapabilities();
  // Leaves Arbitrary with the sample frequency only, which Sine does not offer, so changing
  // between the two forces a frequency mode switch.
  capabilities.frequencyModes[SignalType::Arbitrary] = 1u << FrequencyMode::Sample;
  return capabilities;
}

// The rows rely on amplitude ranges of 0.2, 2 and 12 V at indices 0, 1 and 2. The output window
// also reaches to 12 V: with an offset of 10 V, an amplitude request of 5 V is cut to 12 - 10 = 2
// V.
std::vector<SetterCase> setterCases() {
  const GeneratorCapabilities full = fullGeneratorCapabilities();
  const auto none = [](Generator&, FakeHardwareGenerator&) {};
  return {
      {"RangeRequestSelectsTheFirstRangeNotBelowAndReappliesTheAmplitude", full, true,
       [](Generator& g, FakeHardwareGenerator&) { g.setAmplitude(5); },
       [](Generator& g, FakeHardwareGenerator&) { g.setAmplitudeRange(1); },
       {"setAmplitude"},
       [](const GeneratorSettings& s) {
         // Auto ranging had put 5 V into the 12 V range. A request for 1 V picks the first range
         // that is not smaller, the 2 V one, and the stored 5 V is cut to fit it.
         EXPECT_EQ(s.amplitudeRangeIndex, 1u);
         EXPECT_FALSE(s.amplitudeAutoRanging);
         EXPECT_EQ(s.amplitude, 2.0);
       }},
      {"RangeRequestAboveTheLargestTakesTheLast", full, true, none,
       [](Generator& g, FakeHardwareGenerator&) { g.setAmplitudeRange(20); },
       {"setAmplitude"},
       [](const GeneratorSettings& s) {
         // No range reaches 20 V, so the last one is taken. The amplitude of 1 V fits and stays,
         // yet the driver is told because the range moved from index 1.
         EXPECT_EQ(s.amplitudeRangeIndex, 2u);
         EXPECT_FALSE(s.amplitudeAutoRanging);
         EXPECT_EQ(s.amplitude, 1.0);
       }},
      {"RangeRequestOfTheCurrentRangeOnlyStopsAutoRanging", full, true,
       [](Generator& g, FakeHardwareGenerator&) { g.setAmplitude(5); },
       [](Generator& g, FakeHardwareGenerator&) { g.setAmplitudeRange(12); },
       {},
       [](const GeneratorSettings& s) {
         // The 12 V range was already in use for 5 V, so nothing changes for the driver, but
         // naming a range still ends auto ranging.
         EXPECT_EQ(s.amplitudeRangeIndex, 2u);
         EXPECT_FALSE(s.amplitudeAutoRanging);
         EXPECT_EQ(s.amplitude, 5.0);
       }},
      {"AutoRangingMovesToTheSmallestRangeHoldingTheAmplitude", full, true, none,
       [](Generator& g, FakeHardwareGenerator&) { g.setAmplitude(0.15); },
       {"setAmplitude"},
       [](const GeneratorSettings& s) {
         // 0.15 V fits the 0.2 V range, so auto ranging moves down from the 2 V range that held
         // the initial 1 V.
         EXPECT_EQ(s.amplitudeRangeIndex, 0u);
         EXPECT_EQ(s.amplitude, 0.15);
       }},
      {"AmplitudeIsClippedToTheOutputWindowAroundTheOffset", full, false,
       [](Generator& g, FakeHardwareGenerator&) { g.setOffset(10); },
       [](Generator& g, FakeHardwareGenerator&) { g.setAmplitude(5); },
       {},
       [](const GeneratorSettings& s) { EXPECT_EQ(s.amplitude, 2.0); }},
      {"NegativeAmplitudeIsIgnored", full, true, none,
       [](Generator& g, FakeHardwareGenerator&) { g.setAmplitude(-1); },
       {},
       [](const GeneratorSettings& s) { EXPECT_EQ(s.amplitude, 1.0); }},
      {"AutoRangingChangeIsToldAsAnAmplitudeChange", full, true, none,
       [](Generator& g, FakeHardwareGenerator&) {
         g.setAmplitudeAutoRanging(true);  // unchanged: nothing
         g.setAmplitudeAutoRanging(false);
       },
       {"setAmplitude"},
       [](const GeneratorSettings& s) { EXPECT_FALSE(s.amplitudeAutoRanging); }},
      {"FrequencyOnAPulseReappliesTheWidth", full, true,
       [](Generator& g, FakeHardwareGenerator&) {
         g.setSignalType(SignalType::Pulse);
         // At the initial 1 kHz the period is 1 ms, so this width fits until the action shortens
         // the period.
         g.setWidth(0.5e-3);
       },
       [](Generator& g, FakeHardwareGenerator&) { g.setFrequency(10e3); },
       {"setWidth", "setFrequency"},
       [](const GeneratorSettings& s) {
         EXPECT_EQ(s.frequency[FrequencyMode::Signal], 10e3);
         // At 10 kHz the period is 100 us and the pulse must leave a gap of 20 ns, so 0.5 ms
         // shrinks to 99.98 us. The driver hears of the width before the frequency.
         EXPECT_DOUBLE_EQ(s.width, 1e-4 - 20e-9);
       }},
      {"FrequencyIsClampedAndStoredForTheModeInUse", full, false, none,
       [](Generator& g, FakeHardwareGenerator&) { g.setFrequency(1e9); },
       {},
       [](const GeneratorSettings& s) {
         // The request is limited to the sine's 40 MHz maximum and lands in the signal slot; the
         // sample slot is not touched.
         EXPECT_EQ(s.frequency[FrequencyMode::Signal], 40e6);
         EXPECT_EQ(s.frequency[FrequencyMode::Sample], 240e6);
       }},
      {"ATypeWithoutFrequencyModesStoresNoFrequency", full, true,
       [](Generator& g, FakeHardwareGenerator&) { g.setSignalType(SignalType::DC); },
       [](Generator& g, FakeHardwareGenerator&) { g.setFrequency(5); },
       {},
       [](const GeneratorSettings& s) {
         // DC has no frequency mode and therefore no slot to write to: the request for 5 Hz
         // vanishes and both stored values survive.
         EXPECT_EQ(s.frequency[FrequencyMode::Signal], 1000.0);
         EXPECT_EQ(s.frequency[FrequencyMode::Sample], 240e6);
       }},
      {"NewTypeWithoutTheFrequencyModeSwitchesModeBeforeFixingTheMode",
       arbitraryInSampleFrequencyOnly(), true,
       [](Generator& g, FakeHardwareGenerator&) {
         g.setSignalType(SignalType::Arbitrary);
         // Mode 8 is accepted only with the sample frequency, which Arbitrary has brought with it,
         // so the type must be set first.
         g.setMode(8);
       },
       [](Generator& g, FakeHardwareGenerator&) { g.setSignalType(SignalType::Sine); },
       {"setOffset", "setFrequency", "setSignalType"},
       [](const GeneratorSettings& s) {
         EXPECT_EQ(s.signalType, SignalType::Sine);
         // Sine lacks the sample frequency, so the frequency mode changes to Signal. Only then can
         // mode 8 be recognised as invalid and replaced by Continuous; judged earlier, it would
         // still have looked valid.
         EXPECT_EQ(s.frequencyMode, FrequencyMode::Signal);
         EXPECT_EQ(s.mode, GeneratorMode::Continuous);
       }},
      {"FrequencyModeWithAnAcceptedFrequencyIsToldEvenWithTheOutputOff", full, false,
       [](Generator& g, FakeHardwareGenerator&) { g.setSignalType(SignalType::Arbitrary); },
       [](Generator& g, FakeHardwareGenerator&) { g.setFrequencyMode(FrequencyMode::Sample); },
       {"setFrequency"},
       [](const GeneratorSettings& s) { EXPECT_EQ(s.frequencyMode, FrequencyMode::Sample); }},
      {"FrequencyModeTheTypeLacksIsIgnored", full, false, none,
       [](Generator& g, FakeHardwareGenerator&) { g.setFrequencyMode(FrequencyMode::Sample); },
       {},
       [](const GeneratorSettings& s) { EXPECT_EQ(s.frequencyMode, FrequencyMode::Signal); }},
      {"BurstCountZeroStoresOne", full, false,
       [](Generator& g, FakeHardwareGenerator&) {
         g.setMode(GeneratorMode::BurstCount);
         // Starting from 5 shows that zero is corrected to 1. From the initial 1, an ignored
         // request would look the same.
         g.setBurstCount(5);
       },
       [](Generator& g, FakeHardwareGenerator&) { g.setBurstCount(0); },
       {},
       [](const GeneratorSettings& s) { EXPECT_EQ(s.burstCount, 1u); }},
      {"BurstCountOutsideModeOneChangesNothing", full, false, none,
       [](Generator& g, FakeHardwareGenerator&) { g.setBurstCount(7); },
       {},
       [](const GeneratorSettings& s) { EXPECT_EQ(s.burstCount, 1u); }},
      {"BurstCountAboveTheMaximumStoresTheMaximum", full, false,
       [](Generator& g, FakeHardwareGenerator&) { g.setMode(GeneratorMode::BurstCount); },
       [](Generator& g, FakeHardwareGenerator&) { g.setBurstCount(5000); },
       {},
       [](const GeneratorSettings& s) { EXPECT_EQ(s.burstCount, 1000u); }},
      {"BurstSampleCountIsClampedInItsModes", full, false,
       [](Generator& g, FakeHardwareGenerator&) {
         // Each step allows the next: Arbitrary offers the sample frequency, and the sample
         // frequency allows mode 9, in which the burst sample count applies. The request for 2 is
         // then raised to the minimum of 4.
         g.setSignalType(SignalType::Arbitrary);
         g.setFrequencyMode(FrequencyMode::Sample);
         g.setMode(9);
       },
       [](Generator& g, FakeHardwareGenerator&) { g.setBurstSampleCount(2); },
       {},
       [](const GeneratorSettings& s) { EXPECT_EQ(s.burstSampleCount, 4u); }},
      {"BurstSegmentCountIsADivisorOfTheWaveform", full, false,
       [](Generator& g, FakeHardwareGenerator&) {
         g.setSignalType(SignalType::Arbitrary);
         // The waveform length decides which counts are possible. Of the divisors of 100, 20 and
         // 25 surround the requested 23, and 25 is the closer one.
         std::vector<uint16_t> samples(100, 0x8000);
         ASSERT_TRUE(g.setDataRaw(samples.data(), samples.size(), SignalType::Arbitrary));
         g.setMode(10);
       },
       [](Generator& g, FakeHardwareGenerator&) { g.setBurstSegmentCount(23); },
       {},
       [](const GeneratorSettings& s) { EXPECT_EQ(s.burstSegmentCount, 25u); }},
      {"OutputInvertIsToldWithTheOutputOff", full, false, none,
       [](Generator& g, FakeHardwareGenerator&) { g.setOutputInvert(true); },
       {"setOutputInvert"},
       [](const GeneratorSettings& s) { EXPECT_TRUE(s.outputInvert); }},
      {"OutputInvertReappliesThePulseOffsetAfterTellingTheDriver", full, true,
       [](Generator& g, FakeHardwareGenerator&) {
         g.setSignalType(SignalType::Pulse);
         g.setAmplitude(10);
         // A pulse of 10 V rising from -5 V ends at 5 V. Inverted it would end at -15 V, below the
         // -12 V limit, so the offset moves up to -12 + 10 = -2 V.
         g.setOffset(-5);
       },
       [](Generator& g, FakeHardwareGenerator&) { g.setOutputInvert(true); },
       {"setOutputInvert", "setOffset"},
       [](const GeneratorSettings& s) {
         EXPECT_EQ(s.offset, -2.0);  // the pulse now goes down 10 V from the offset
       }},
      {"OutputEnableIsAlwaysTold", full, false, none,
       [](Generator& g, FakeHardwareGenerator&) {
         g.setOutputEnable(true);
         g.setOutputEnable(true);
       },
       {"setOutputEnable"},
       [](const GeneratorSettings& s) { EXPECT_TRUE(s.outputEnable); }},
      {"SettersWithoutEqualityTestTellEveryRequest", full, true, none,
       [](Generator& g, FakeHardwareGenerator&) {
         // These three values equal the stored ones, yet each is passed on: these setters do not
         // compare with what they hold.
         g.setAmplitude(1);
         g.setOffset(0);
         g.setFrequency(1000);
       },
       {"setAmplitude", "setOffset", "setFrequency"}, [](const GeneratorSettings&) {}},
      {"SettersWithEqualityTestIgnoreTheStoredValue", full, true, none,
       [](Generator& g, FakeHardwareGenerator&) {
         // Also the stored values, but these setters compare first and return without telling the
         // driver.
         g.setPhase(0);
         g.setSymmetry(0.5);
         g.setSignalType(SignalType::Sine);
       },
       {}, [](const GeneratorSettings&) {}},
      {"PropertiesOutsideTheSignalTypeAreIgnored", full, true, none,
       [](Generator& g, FakeHardwareGenerator&) {
         // The type is still Sine here, and width and edge times belong to pulses, so the initial
         // values must survive.
         g.setWidth(1e-4);
         g.setLeadingEdgeTime(1e-6);
         g.setTrailingEdgeTime(1e-6);
         g.setMode(8);  // sample-count modes need the sample frequency
       },
       {},
       [](const GeneratorSettings& s) {
         EXPECT_EQ(s.width, 1e-6);
         EXPECT_EQ(s.leadingEdgeTime, 5e-9);
         EXPECT_EQ(s.mode, GeneratorMode::Continuous);
       }},
      {"NaNRequestsAreIgnored", full, true,
       [](Generator& g, FakeHardwareGenerator&) {
         // The width and edge setters ignore any request on a sine, so without a pulse the NaN
         // requests would be dropped for the wrong reason.
         g.setSignalType(SignalType::Pulse);
         g.setWidth(1e-4);
       },
       [](Generator& g, FakeHardwareGenerator& d) {
         // Every ordered comparison with NaN is false, so a limit made of plain less-than and
         // greater-than tests can let it through. The setters have to reject it explicitly.
         const double nan = std::nan("");
         g.setAmplitude(nan);
         g.setAmplitudeRange(nan);
         g.setFrequency(nan);
         g.setOffset(nan);
         g.setPhase(nan);
         g.setWidth(nan);
         g.setLeadingEdgeTime(nan);
         g.setTrailingEdgeTime(nan);
         g.setSignalType(SignalType::Sine);
         // Changing the signal type is itself told to the driver, so the log is cleared before the
         // symmetry request.
         d.clearCalls();
         g.setSymmetry(nan);
       },
       {},
       [](const GeneratorSettings& s) {
         EXPECT_EQ(s.amplitude, 1.0);
         EXPECT_EQ(s.frequency[FrequencyMode::Signal], 1000.0);
         EXPECT_EQ(s.offset, 0.0);
         EXPECT_EQ(s.phase, 0.0);
         EXPECT_EQ(s.symmetry, 0.5);
         EXPECT_EQ(s.width, 1e-4);
         EXPECT_EQ(s.leadingEdgeTime, 5e-9);
         // A NaN range request must not have the side effect of a valid one, which would switch
         // auto ranging off.
         EXPECT_TRUE(s.amplitudeAutoRanging);
       }},
      {"NotControllableIgnoresAllButModeAndBursts", full, true,
       [](Generator& g, FakeHardwareGenerator&) { g.setMode(GeneratorMode::BurstCount); },
       [](Generator& g, FakeHardwareGenerator& d) {
         // Control is withdrawn inside the action, since the output and the burst mode had to be
         // set while the driver still accepted them.
         d.setControllable(false);
         g.setAmplitude(2);
         g.setFrequency(5);
         g.setOffset(1);
         g.setPhase(0.5);
         g.setSymmetry(0.2);
         g.setSignalType(SignalType::Square);
         g.setOutputEnable(false);
         g.setOutputInvert(true);
         g.setAmplitudeRange(0.1);
         // Must come before the change of mode: outside BurstCount the request would be ignored
         // and the stored count would remain 1.
         g.setBurstCount(3);
         g.setMode(GeneratorMode::Continuous);
       },
       {},
       [](const GeneratorSettings& s) {
         EXPECT_EQ(s.amplitude, 1.0);
         EXPECT_EQ(s.frequency[FrequencyMode::Signal], 1000.0);
         EXPECT_EQ(s.offset, 0.0);
         EXPECT_EQ(s.signalType, SignalType::Sine);
         // The request to switch off was ignored too, so the output flag stays on, while burst
         // count and mode below are stored.
         EXPECT_TRUE(s.outputEnable);
         EXPECT_FALSE(s.outputInvert);
         EXPECT_EQ(s.burstCount, 3u);
         EXPECT_EQ(s.mode, GeneratorMode::Continuous);
       }},
  };
}

// GoogleTest finds this by overload and prints the row's name in messages; without it the
// structure would appear as raw bytes.
void PrintTo(const SetterCase& c, std::ostream* out) { *out << c.name; }

class GeneratorSetter : public testing::TestWithParam<SetterCase> {};

TEST_P(GeneratorSetter, StoresFollowsUpAndTells) {
  const SetterCase& c = GetParam();
  const GeneratorUnderTest g = makeGenerator(c.capabilities);
  if (c.outputOn)
    g.generator->setOutputEnable(true);
  // Setup comes before the log is cleared, so its own operations never mix with those of the
  // action.
  c.setup(*g.generator, *g.driver);
  g.driver->clearCalls();
  c.action(*g.generator, *g.driver);
  EXPECT_EQ(operations(*g.driver), c.notified);
  c.check(g.generator->getSettings());
}

INSTANTIATE_TEST_SUITE_P(Table, GeneratorSetter, testing::ValuesIn(setterCases()),
                         [](const testing::TestParamInfo<SetterCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace

namespace {

TEST(GeneratorEdgeTimes, ANarrowerPulseScalesBothEdgesIntoIt) {
  const GeneratorUnderTest g = makeGenerator(fullGeneratorCapabilities());
  Generator& generator = *g.generator;
  generator.setSignalType(SignalType::Pulse);
  generator.setFrequency(1e6);
  // Pulse and gap are both 0.5 us at 1 MHz. The edges may then take 0.8 us together, so 0.7 and
  // 0.08 us are accepted unchanged. The width is set first because the edge limits depend on it.
  generator.setWidth(0.5e-6);
  generator.setLeadingEdgeTime(0.7e-6);
  generator.setTrailingEdgeTime(0.08e-6);
  ASSERT_DOUBLE_EQ(generator.getLeadingEdgeTime(), 0.7e-6);
  ASSERT_DOUBLE_EQ(generator.getTrailingEdgeTime(), 0.08e-6);
  // The shorter of pulse and gap is now 0.2 us: both edges together may
  // take 1.6 times that.
  generator.setWidth(0.2e-6);
  // 0.2 us times 1.6 leaves 0.32 us for edges that add up to 0.78 us. Both shrink by the same
  // factor of about 0.41, to roughly 0.287 and 0.033 us, so their ratio is kept.
  const double scale = 0.32e-6 / 0.78e-6;
  EXPECT_NEAR(generator.getLeadingEdgeTime(), 0.7e-6 * scale, 1e-18);
  EXPECT_NEAR(generator.getTrailingEdgeTime(), 0.08e-6 * scale, 1e-18);
  // Edges that fit stay as they are.
  generator.setWidth(0.5e-6);
  // The scaled times were stored, so widening the pulse again does not bring the original 0.7 us
  // back.
  EXPECT_NEAR(generator.getLeadingEdgeTime(), 0.7e-6 * scale, 1e-18);
}

TEST(GeneratorOutput, AStandardDriverFailureKeepsTheFlagOthersPass) {
  const GeneratorUnderTest g = makeGenerator();
  g.driver->failWith("setOutputEnable", std::make_exception_ptr(std::runtime_error("relay")));
  g.generator->setOutputEnable(true);
  // A std::exception is absorbed and the flag stays off, because the driver did not switch the
  // output.
  EXPECT_FALSE(g.generator->getOutputEnable());
  g.driver->failWith("setOutputEnable", std::make_exception_ptr(42));
  // Something not derived from std::exception, here an int, goes through to the caller.
  EXPECT_THROW(g.generator->setOutputEnable(true), int);
  g.driver->failWith("setOutputEnable", nullptr);
  g.generator->setOutputEnable(true);
  EXPECT_TRUE(g.generator->getOutputEnable());
  // Other notifications pass their failures on, after the value is stored.
  g.driver->failWith("setOffset", std::make_exception_ptr(std::runtime_error("bus")));
  // The offset reaches the driver only because the output was switched on above; with it off there
  // would be no failure to pass on.
  EXPECT_THROW(g.generator->setOffset(1), std::runtime_error);
}

TEST(GeneratorLimits, FollowTheSignalTypeAndRange) {
  const GeneratorUnderTest g = makeGenerator(fullGeneratorCapabilities());
  Generator& generator = *g.generator;
  // Sine at 1 kHz, auto ranging.
  EXPECT_EQ(generator.getAmplitudeMin(), 0.001);
  // While auto ranging, the limit is that of the largest range, although the 2 V range is the one
  // in use.
  EXPECT_EQ(generator.getAmplitudeMax(), 12.0);
  EXPECT_EQ(generator.getAmplitudeRange(), 2.0);
  generator.setAmplitudeRange(0.2);
  EXPECT_DOUBLE_EQ(generator.getAmplitudeMax(), 0.2);
  // Fixing the 0.2 V range also cuts the stored amplitude from 1 V, as the new maximum now applies
  // to it.
  EXPECT_EQ(generator.getAmplitude(), 0.2);
  EXPECT_EQ(generator.getAmplitudeMaxFor(SignalType::DC), 0.0);
  EXPECT_EQ(generator.verifyAmplitude(5), 0.2);
  // This form works from its arguments and not from the stored range, so the same 5 V passes here.
  EXPECT_EQ(generator.verifyAmplitudeFor(SignalType::Sine, true, 0, false, 5, 0), 5.0);
  EXPECT_EQ(generator.getAmplitude(), 0.2);  // verifying stores nothing
  EXPECT_EQ(generator.getFrequencyMin(), 0.001);
  EXPECT_EQ(generator.getFrequencyMax(), 40e6);
  // Zero is the answer for a frequency mode that the signal type does not offer.
  EXPECT_EQ(generator.getFrequencyMaxFor(FrequencyMode::Sample, SignalType::Sine), 0.0);
  EXPECT_EQ(generator.getFrequencyMaxFor(FrequencyMode::Sample, SignalType::Arbitrary), 240e6);
  EXPECT_EQ(generator.getFrequencyMaxFor(FrequencyMode::None, SignalType::DC), 0.0);
  EXPECT_EQ(generator.getPhaseMax(), 1.0);
  EXPECT_EQ(generator.getSymmetryMinFor(SignalType::Noise), 0.5);
  // The record still holds the initial 1 us, but the getter answers zero for a type without a
  // width. Edge time limit and data length below follow the same rule.
  EXPECT_EQ(generator.getWidth(), 0.0);
  EXPECT_DOUBLE_EQ(generator.getWidthMax(), 1e-3 - 20e-9);  // offered, though not for a sine
  EXPECT_EQ(generator.getWidthMin(), 20e-9);
  EXPECT_EQ(generator.getLeadingEdgeTimeMax(), 0.0);
  EXPECT_EQ(generator.getDataLength(), 0u);
  EXPECT_EQ(generator.getDataLengthMaxFor(SignalType::Arbitrary), 64u * 1024 * 1024);
  EXPECT_EQ(generator.verifyDataLength(0), 1u);

  generator.setSignalType(SignalType::Pulse);
  generator.setWidth(0.25e-3);
  EXPECT_EQ(generator.getWidth(), 0.25e-3);
  // At 1 kHz the pulse of 0.25 ms is shorter than its 0.75 ms gap. Both edges may take 1.6 times
  // that, 0.4 ms, less the 5 ns of the trailing edge.
  EXPECT_DOUBLE_EQ(generator.getLeadingEdgeTimeMax(), 0.25e-3 * 1.6 - 5e-9);
  EXPECT_EQ(generator.getLeadingEdgeTimeMin(), 5e-9);
  EXPECT_EQ(generator.getSymmetry(), 0.5);
  // With 1 MHz and a 0.5 us width, pulse and gap are equal and 0.5 us * 1.6 gives the limit. No
  // trailing edge is subtracted, as the last argument is zero.
  EXPECT_DOUBLE_EQ(generator.verifyLeadingEdgeTimeFor(SignalType::Pulse, 1, 1e6, 0.5, 0.5e-6, 0),
                   0.8e-6);
  EXPECT_EQ(generator.verifyLeadingEdgeTimeFor(SignalType::Sine, 1, 1e6, 0.5, 0.5e-6, 0), 0.0);

  // The driver's own range while it ranges itself with the output on.
  generator.setAmplitudeAutoRanging(true);
  g.driver->setAmplitudeRangeIndex(0);
  // With the output off the stored index is reported, whatever the driver says; once it is on, the
  // driver's index counts.
  EXPECT_EQ(generator.getAmplitudeRangeIndex(), generator.getSettings().amplitudeRangeIndex);
  generator.setOutputEnable(true);
  EXPECT_EQ(generator.getAmplitudeRangeIndex(), 0u);
  g.driver->setAmplitudeRangeIndex(9);
  // The driver's index is not trusted to lie inside the range table: 9 is beyond its end and gives
  // zero instead of a read past it.
  EXPECT_EQ(generator.getAmplitudeRange(), 0.0);
}

TEST(GeneratorModes, OneRuleAnswersEveryModeQuestion) {
  const GeneratorUnderTest g = makeGenerator(fullGeneratorCapabilities());
  Generator& generator = *g.generator;
  // One bit per mode. 0xCFF is the native 0xFFF without bits 8 and 9, the sample-count modes that
  // a sine at signal frequency cannot use.
  EXPECT_EQ(generator.getModes(), 0xCFFu);
  EXPECT_EQ(generator.getModesNative(), 0xFFFu);
  EXPECT_EQ(generator.getModesForContext(SignalType::DC, FrequencyMode::None), 0x1u);
  EXPECT_EQ(generator.getModesForContext(SignalType::Arbitrary, FrequencyMode::Sample), 0xFFFu);
  EXPECT_EQ(generator.getModesForContext(SignalType::Arbitrary, FrequencyMode::Signal), 0xCFFu);
  // A pairing that the type does not support has no modes at all, not even continuous.
  EXPECT_EQ(generator.getModesForContext(SignalType::Sine, FrequencyMode::Sample), 0u);
  EXPECT_EQ(generator.getModesForContext(SignalType::None, FrequencyMode::None), 0u);
  generator.setMode(10);
  EXPECT_TRUE(generator.hasBurstSegmentCount());
  EXPECT_EQ(generator.getBurstSegmentCountMin(), 1u);
  // A sine has no waveform: one segment is the only split.
  EXPECT_EQ(generator.getBurstSegmentCountMax(), 1u);
  // 100 samples allow 25 segments, which leaves 4 samples for each.
  EXPECT_EQ(generator.getBurstSegmentCountMaxFor(10, SignalType::Arbitrary, FrequencyMode::Signal,
                                                 100, 1000),
            25u);
  // 6 does not divide 100. Its neighbours among the divisors are 5 and 10, and 5 is nearer.
  EXPECT_EQ(generator.verifyBurstSegmentCountFor(6, 10, SignalType::Arbitrary,
                                                 FrequencyMode::Signal, 100, 1000),
            5u);
  EXPECT_EQ(generator.verifyBurstSegmentCountFor(6, 10, SignalType::Pulse, FrequencyMode::Signal,
                                                 100, 1000),
            0u);  // pulses have no segment modes
  // DC allows only continuous output: the mode follows.
  generator.setSignalType(SignalType::DC);
  EXPECT_EQ(generator.getMode(), GeneratorMode::Continuous);
  EXPECT_EQ(generator.getFrequencyMode(), FrequencyMode::None);
  // Only the getter answers None for DC; the record keeps Signal.
  EXPECT_EQ(generator.getSettings().frequencyMode, FrequencyMode::Signal);
  // Mode 10 gave way to Continuous with the change to DC, so the segment count no longer applies
  // and reads as zero.
  EXPECT_FALSE(generator.hasBurstSegmentCount());
  EXPECT_EQ(generator.getBurstSegmentCount(), 0u);
}

}  // namespace
