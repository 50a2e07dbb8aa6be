// The Generator's construction and its properties: verify-then-store, the
// follow-ups each setter triggers and what the driver is told.

#include "hw/generator_fixture.h"

#include <gtest/gtest.h>

#include <cstring>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

TEST(GeneratorConstruction, FillsTheWholeRecord) {
  const GeneratorUnderTest g = makeGenerator();
  const GeneratorSettings& s = g.generator->getSettings();
  EXPECT_EQ(s.signalType, SignalType::Sine);
  EXPECT_EQ(s.frequencyMode, FrequencyMode::Signal);
  EXPECT_EQ(s.mode, GeneratorMode::Continuous);
  EXPECT_FALSE(s.outputEnable);
  EXPECT_FALSE(s.outputInvert);
  EXPECT_EQ(s.burstCount, 1u);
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
  EXPECT_EQ(s.data, (std::vector<uint8_t>{0x00, 0x80, 0x00, 0x80}));
  ASSERT_EQ(s.triggerInputs.size(), 1u);
  EXPECT_FALSE(s.triggerInputs[0].enabled);
  EXPECT_EQ(s.triggerInputs[0].kind, 0u);
  ASSERT_EQ(s.triggerOutputs.size(), 1u);
  EXPECT_EQ(s.triggerOutputs[0].event, 0u);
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
  const GeneratorUnderTest g = makeGenerator(fakeGeneratorCapabilities(), false);
  const GeneratorSettings& s = g.generator->getSettings();
  EXPECT_EQ(s.amplitude, 0.0);
  EXPECT_EQ(s.frequency[FrequencyMode::Signal], 0.0);
  EXPECT_EQ(s.frequency[FrequencyMode::Sample], 240e6);
  EXPECT_EQ(s.offset, 0.0);
  EXPECT_EQ(s.phase, 0.0);
  EXPECT_EQ(s.symmetry, 0.0);
  EXPECT_EQ(g.generator->getSymmetry(), 0.0);
  EXPECT_FALSE(g.generator->isControllable());
}

TEST(GeneratorConstruction, WithoutSignalTypesThereIsNoTypeAndNoMode) {
  GeneratorCapabilities capabilities = fakeGeneratorCapabilities();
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
  EXPECT_THROW(AbstractDevice::create<Generator>(std::shared_ptr<AbstractHardwareGenerator>()),
               std::invalid_argument);
}

}  // namespace
