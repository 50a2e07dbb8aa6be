// Scopes cabled through their first external trigger input: roles, the
// internal use of that input and the followers' trigger-address shifts.

#include "combined/hardware_oscilloscope_combined_kxab.h"
#include "hw/fakes/bench_members.h"
#include "hw/fakes/test_combination.h"
#include "hw/kxcf_chain.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Zorvan::Test {
namespace {

using FX2Kind = CabledKXABMember::Kind;

// Two fake members joined into one combination that answers its own starts. The start handlers
// capture this, so a pair must stay where it was built and not be copied or moved.
struct KXABPair {
  KXABPair(FX2Kind first, FX2Kind second)
      : members{std::make_shared<BenchKXABMember>(first, 100),
                std::make_shared<BenchKXABMember>(second, 200)} {
    for (const auto& member : members) {
      // The trigger address is the first number less the second, 1000 - 100 = 900, which is the
      // base for the shifts expected below.
      member->setReadWindow(1000, 100);
      // Whoever is started for acquisition last (the master) measures.
      member->onStart([this](const OscilloscopeSettings&, bool initialiseOnly) {
        // Starts that only initialise are not counted. The comparison is true for just one start
        // per measurement, the second, so both members report together once both are running.
        if (!initialiseOnly && ++starts == members.size()) {
          for (const auto& each : members) {
            each->postTriggered();
            each->postDataReady();
          }
        }
        return true;
      });
    }
    combined = HardwareOscilloscopeCombinedKXAB::create({members.begin(), members.end()});
    log = std::make_unique<HardwareEventLog>(*combined);
  }

  // One measurement; returns once the caller heard data ready.
  void measure(double rate, uint32_t mode = MeasureMode::Block) {
    // Without this reset the count would go past two in the next measurement, the handlers would
    // never fire and the wait below would fail.
    starts = 0;
    OscilloscopeSettings settings;
    settings.measureMode = mode;
    settings.sampleRate = rate;
    settings.channels.resize(combined->getCapabilities().channels.size());
    settings.triggerInputs.resize(combined->getCapabilities().triggerInputs.size());
    // Taken before the start, because data ready may already arrive while start() is still
    // running.
    const size_t before = dataReadyCount();
    // A failed ASSERT leaves only this helper; the calling test goes on with its own checks.
    ASSERT_TRUE(combined->start(settings, false));
    ASSERT_TRUE(eventually([&] { return dataReadyCount() > before; })) << "no data ready";
  }

  size_t dataReadyCount() const {
    const auto events = log->events();
    return static_cast<size_t>(std::count_if(events.begin(), events.end(), [](const auto& e) {
      return e.first == Event::DataReady;
    }));
  }

  std::vector<std::shared_ptr<BenchKXABMember>> members;
  std::atomic<size_t> starts{0};
  std::shared_ptr<AbstractHardwareOscilloscope> combined;
  // Declared after the combination it listens to, so it is destroyed first.
  std::unique_ptr<HardwareEventLog> log;
};

struct ShiftCase {
  FX2Kind reference;
  FX2Kind follower;
  double rate;
  int32_t shift;
};

TEST(KXABCombinationTest, FollowersMoveByTheTableShift) {
  // The order of the kinds matters: at 50 MHz KXA then KXB gives -2, but KXB then KXA gives -8.
  // Rates match with a small tolerance: 50e6 + 0.5 still counts as 50 MHz, while 50e6 + 1 gets the
  // -4 that 10 MHz also gets.
  const ShiftCase cases[] = {
      {FX2Kind::KXA, FX2Kind::KXB, 50e6, -2},       {FX2Kind::KXA, FX2Kind::KXB, 25e6, -3},
      {FX2Kind::KXA, FX2Kind::KXB, 10e6, -4},       {FX2Kind::KXA, FX2Kind::KXB, 50e6 + 0.5, -2},
      {FX2Kind::KXA, FX2Kind::KXB, 50e6 + 1, -4},   {FX2Kind::KXA, FX2Kind::KXB, 25e6 - 0.5, -3},
      {FX2Kind::KXA, FX2Kind::KXA, 50e6, -1},       {FX2Kind::KXB, FX2Kind::KXA, 50e6, -8},
      {FX2Kind::KXB, FX2Kind::KXA, 25e6, -7},       {FX2Kind::KXB, FX2Kind::KXA, 10e6, -6},
      {FX2Kind::KXB, FX2Kind::KXB, 25e6, -9},
  };
  for (const ShiftCase& c : cases) {
    SCOPED_TRACE(testing::Message() << c.rate << " shift " << c.shift);
    KXABPair pair(c.reference, c.follower);
    // The member that did not trigger through the bus is the reference. It keeps its address; the
    // other one is moved, for example to 900 - 2 = 898.
    pair.members[0]->setThroughBus(false);
    pair.members[1]->setThroughBus(true);
    pair.measure(c.rate);
    EXPECT_TRUE(pair.members[0]->triggerAddresses().empty());
    EXPECT_EQ(pair.members[1]->triggerAddresses(),
              (std::vector<uint32_t>{static_cast<uint32_t>(900 + c.shift)}));
  }
}

TEST(KXABCombinationTest, NoReferenceOrStreamModeShiftsNothing) {
  KXABPair pair(FX2Kind::KXA, FX2Kind::KXB);
  pair.members[0]->setThroughBus(true);
  pair.members[1]->setThroughBus(true);
  pair.measure(50e6);
  // Member 0 is a valid reference from here on, so in the second run only stream mode can be what
  // prevents the shift.
  pair.members[0]->setThroughBus(false);
  pair.measure(50e6, MeasureMode::Stream);
  for (const auto& member : pair.members)
    EXPECT_TRUE(member->triggerAddresses().empty());
  pair.combined->stop();
}

TEST(KXABCombinationTest, TheCableInputIsTheCombinationsOwn) {
  KXABPair pair(FX2Kind::KXA, FX2Kind::KXB);
  for (const auto& input : pair.combined->getCapabilities().triggerInputs)
    EXPECT_EQ(input.name.find("EXT 1"), std::string::npos) << input.name;
  EXPECT_EQ(pair.combined->getCapabilities().triggerInputs.size(), 2u);
  pair.measure(50e6);
  for (const auto& member : pair.members) {
    const OscilloscopeSettings started = member->lastStartSettings();
    ASSERT_FALSE(started.triggerInputs.empty());
    // measure() leaves the trigger inputs at their defaults, so it is the combination that
    // switches on the cable input of each member.
    EXPECT_TRUE(started.triggerInputs[0].enabled);
    EXPECT_EQ(started.triggerInputs[0].kind, 1u);
  }
  // Roles: the base master (count / 2) drives clock and trigger.
  EXPECT_TRUE(pair.members[1]->getCombineTriggerOutput());
  EXPECT_TRUE(pair.members[0]->getCombineTriggerInput());
  EXPECT_EQ(pair.members[0]->getCombineMode(), 1u);
}

TEST(KXABCombinationTest, TriggerAddressesWrapIn32Bits) {
  KXABPair pair(FX2Kind::KXA, FX2Kind::KXB);
  pair.members[0]->setThroughBus(false);
  pair.members[1]->setThroughBus(true);
  pair.members[1]->setReadWindow(6, 5);  // trigger address 1
  pair.measure(50e6);
  // The shift for this pair at 50 MHz is -2, and 1 - 2 wraps to 0xFFFFFFFF instead of stopping at
  // zero. The start of the read moves by the same amount, from 6 to 4.
  EXPECT_EQ(pair.members[1]->triggerAddresses(), (std::vector<uint32_t>{0xFFFFFFFFu}));
  // The read starts two samples earlier.
  EXPECT_EQ(pair.members[1]->getBlockReadStart(), 4u);
}

// The answer depends on the kind of a single member, without building a chain. A null pointer has
// to give false and must not be dereferenced.
TEST(KXABCombinationTest, OnlyTheFX2ModelsAreSupported) {
  EXPECT_TRUE(HardwareOscilloscopeCombinedKXAB::isSupported(
      std::make_shared<BenchKXABMember>(FX2Kind::KXA, 1)));
  EXPECT_TRUE(HardwareOscilloscopeCombinedKXAB::isSupported(
      std::make_shared<BenchKXABMember>(FX2Kind::KXB, 1)));
  EXPECT_FALSE(HardwareOscilloscopeCombinedKXAB::isSupported(
      std::make_shared<BenchKXCFMember>(CabledKXCFMember::Kind::KXC, 1)));
  EXPECT_FALSE(HardwareOscilloscopeCombinedKXAB::isSupported(nullptr));
}

}  // namespace
}  // namespace Zorvan::Test
