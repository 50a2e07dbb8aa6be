// Member reports counted into combined events, each raised on the
// combination's own loop, in order.

#include "hw/combined_settings.h"
#include "hw/fakes/combined_bench_world.h"
#include "support/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace Zorvan::Test {
namespace {

// Feeds reports of fake members into a combination and compares the events it raises with a table.
// Each row starts a silent combination, posts its reports one at a time through report() and waits
// for the loops in between, so the order is fixed. Restart is no member report: the test body
// answers it by starting the combination again. Two further tests cover an event that outlives its
// measurement and a normal start in which the members report by themselves.
enum class Report { DataReady, Triggered, Overflow, EarthLock1, Battery, Ended, Restart };

struct EventCase {
  const char* name;
  std::vector<BenchMemberSpec> members;
  uint32_t measureMode;
  // One bit for each channel of the whole combination, counted through the members in order.
  // 0b0011 leaves the second of two members without an enabled channel.
  uint64_t enabledMask;
  // Member position and what it reports, one after the other.
  std::vector<std::pair<size_t, Report>> reports;
  // The full list of events with their values, in order. An empty list means that nothing may be
  // raised.
  std::vector<std::pair<Event, uint32_t>> expected;
};

class CombinedEventsTest : public testing::TestWithParam<EventCase> {};

void report(FakeHardwareOscilloscope& member, Report what) {
  switch (what) {
  case Report::DataReady:
    member.postDataReady();
    break;
  case Report::Triggered:
    member.postTriggered();
    break;
  case Report::Overflow:
    member.postDataOverflow();
    break;
  case Report::EarthLock1:
    member.postEarthLockError(1);
    break;
  case Report::Battery:
    // Posted to run on the member's loop like its other reports. The value 7 is there to be lost:
    // the combined event is expected with 0.
    member.post([&member] { member.eventSignal(Event::BatteryStatusChanged, 7); });
    break;
  case Report::Ended:
    member.postMeasurementEnded();
    break;
  case Report::Restart:
    break;
  }
}

TEST_P(CombinedEventsTest, RaisedOnTheCombinedLoopInOrder) {
  const EventCase& c = GetParam();
  CombinedBenchWorld world(c.members);
  // Silent members do not report on their own after a start, so only the reports of the table are
  // counted.
  world.setSilent(true);
  auto combination = world.combine();
  HardwareEventLog log(*combination);
  const OscilloscopeSettings settings =
      combinedSettings(combination->getCapabilities(), c.measureMode, c.enabledMask);
  ASSERT_TRUE(combination->start(settings, false));
  for (const auto& [position, what] : c.reports) {
    if (what == Report::Restart)
      ASSERT_TRUE(combination->start(settings, false));
    else
      report(*world.members[position], what);
    // One report at a time, so that the order is the table's.
    world.waitForEvents(*combination);
  }
  // Compares the whole sequence, so an extra event fails the case just as a missing one does.
  EXPECT_EQ(log.events(), c.expected);
  for (const auto& entry : log.entries())
    EXPECT_TRUE(entry.onOwnLoop);
}

constexpr auto D = Report::DataReady;
constexpr auto T = Report::Triggered;
constexpr auto O = Report::Overflow;
const std::vector<BenchMemberSpec> kThree{{100}, {200}, {300}};
const std::vector<BenchMemberSpec> kTwo{{100}, {200}};
const std::pair<Event, uint32_t> kDataReady{Event::DataReady, 0};
const std::pair<Event, uint32_t> kTriggered{Event::Triggered, 0};

// In block mode a kind is raised once every member has reported it, and triggers and data ready
// are counted apart. In stream mode the number of events follows the active member with the fewest
// reports: A, A, B gives one, a further B gives the second, and a third B adds nothing because A
// has only two. Channel numbers are shifted by the channels of earlier members, so channel 1
// behind a member of four becomes 4 + 1 = 5.
INSTANTIATE_TEST_SUITE_P(
    Cases, CombinedEventsTest,
    testing::Values(
        EventCase{"BlockOneDataReadyAfterTheThirdReport", kThree, 1, ~0ull,
                  {{0, D}, {2, D}, {1, D}},
                  {kDataReady}},
        EventCase{"BlockOneTriggeredAfterTheThirdReport", kThree, 1, ~0ull,
                  {{1, T}, {0, T}, {2, T}, {0, D}},
                  {kTriggered}},
        EventCase{"BlockTwoReportsGiveNothing", kThree, 1, ~0ull, {{0, D}, {0, T}, {1, D}}, {}},
        EventCase{"StreamBothActiveAAB", kTwo, 0, ~0ull,
                  {{0, D}, {0, D}, {1, D}},
                  {kDataReady}},
        EventCase{"StreamBothActiveAABB", kTwo, 0, ~0ull,
                  {{0, D}, {0, D}, {1, D}, {1, D}, {1, D}},
                  {kDataReady, kDataReady}},
        EventCase{"StreamInactiveMemberNeverCounts", kTwo, 0, 0b0011,
                  {{0, D}, {1, D}, {1, D}, {0, D}},
                  {kDataReady, kDataReady}},
        EventCase{"TwoOverflowsOneEventPerStart", kTwo, 0, ~0ull,
                  {{0, O}, {1, O}, {0, Report::Restart}, {1, O}, {0, O}},
                  {{Event::DataOverflow, 0}, {Event::DataOverflow, 0}}},
        EventCase{"EarthLockChannelOneOfSecondMemberIsFive", {{100, 4}, {200, 4}}, 1, ~0ull,
                  {{1, Report::EarthLock1}, {0, Report::EarthLock1}},
                  {{Event::EarthLockError, 5}, {Event::EarthLockError, 1}}},
        EventCase{"BatteryGivesElevenWithValueZero", kTwo, 1, ~0ull, {{1, Report::Battery}},
                  {{Event::BatteryStatusChanged, 0}}},
        EventCase{"MeasurementEndedIsIgnored", kTwo, 1, ~0ull, {{0, Report::Ended}}, {}},
        // No measurement runs in mode 2: a report there is dropped, and the
        // member's loop (and the process) lives on.
        EventCase{"DataReadyInModeTwoIsDropped", kTwo, 2, ~0ull,
                  {{0, D}, {1, D}, {0, Report::Battery}},
                  {{Event::BatteryStatusChanged, 0}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A combined data ready still queued behind a slow handler when its
// measurement ends never counts for the next measurement.
TEST(CombinedRunTest, AnEventQueuedBehindAStopNeverCountsForTheNextRun) {
  CombinedBenchWorld world(kTwo);
  world.setSilent(true);
  auto combination = world.combine();
  HardwareEventLog log(*combination);
  // Shared with the handler: it may still run for the last event when the
  // test body has ended.
  struct Hold {
    Gate held;
    Gate released;
    std::atomic<bool> holdNext{true};
  };
  auto hold = std::make_shared<Hold>();
  combination->eventSignal.connect([hold](Event, uint32_t) {
    // The exchange lets only the first event block; later ones pass straight through. While it
    // waits, the combination's loop stands still and new events queue behind it.
    if (hold->holdNext.exchange(false)) {
      hold->held.open();
      hold->released.waitFor(std::chrono::seconds(60));
    }
  });
  const OscilloscopeSettings settings =
      combinedSettings(combination->getCapabilities(), 1, ~0ull);
  combination->beginRun(1);
  ASSERT_TRUE(combination->start(settings, false));
  for (const auto& member : world.members)
    report(*member, T);
  // The data reports may go out only once the loop is known to be held, otherwise the combined
  // event could be delivered within the first run.
  ASSERT_TRUE(hold->held.waitFor(std::chrono::seconds(60))) << "no combined trigger";
  for (const auto& member : world.members) {
    report(*member, D);
    // Waits for the members' loops only. The combination's own loop is still blocked in the
    // handler, so waiting for it here would stall.
    member->waitForEvents();
  }
  combination->endRun(1);
  combination->beginRun(2);
  // The second run starts before the handler is released, so the old data ready comes out of the
  // queue in the middle of it.
  ASSERT_TRUE(combination->start(settings, false));
  hold->released.open();
  world.waitForEvents(*combination);
  // Only the trigger of the first run is left. The data ready belonged to run 1 and is dropped,
  // though it was complete before that run ended.
  EXPECT_EQ(log.events(), (std::vector<std::pair<Event, uint32_t>>{kTriggered}));
}

TEST(CombinedBenchTest, StartingTheMasterMeasuresEveryMemberOnce) {
  CombinedBenchWorld world({{100}, {200}, {300}});
  // The members report as third, first, second, so the result cannot depend on list order.
  world.setReportOrder({2, 0, 1});
  auto combination = world.combine();
  HardwareEventLog log(*combination);
  ASSERT_TRUE(combination->start(combinedSettings(combination->getCapabilities(), 1), false));
  world.waitForEvents(*combination);
  // Reports of different members cross on their loops; each kind is raised
  // once when the last member has reported it.
  auto events = log.events();
  // Sorting gives up the order between the two kinds, which is not fixed here, but still shows a
  // kind raised twice.
  std::sort(events.begin(), events.end());
  EXPECT_EQ(events, (std::vector<std::pair<Event, uint32_t>>{kDataReady, kTriggered}));
}

}  // namespace
}  // namespace Zorvan::Test
