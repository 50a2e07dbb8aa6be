// Starting, stopping, forcing and reading a combination of fake members.

#include "hw/combined_settings.h"
#include "hw/fakes/combined_bench_world.h"
#include "support/python.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace Zorvan::Test {
namespace {

using namespace std::chrono_literals;

// Every member's start and stop, in the order they happened.
class StartLog {
public:
  // The handlers capture this log by address and each member's index by value, so the log must
  // stay in place for as long as a member may still call them.
  void script(CombinedBenchWorld& world) {
    for (size_t k = 0; k < world.members.size(); ++k) {
      world.members[k]->onStart([this, k](const OscilloscopeSettings& settings, bool init) {
        std::lock_guard lock(m_mutex);
        // An initialise-only start gets the suffix "i": member 1 gives "start1i" with init true
        // and "start1" with init false.
        m_entries.push_back("start" + std::to_string(k) + (init ? "i" : ""));
        m_settings.push_back(settings);
        // The entry is written before the answer is asked, so a start that is refused or throws
        // still shows in the log. The mutex is held during the call, so an answer function must
        // not call entries() or settings(), which would lock it again.
        return answer(k, init);
      });
      world.members[k]->onStop([this, k] {
        std::lock_guard lock(m_mutex);
        m_entries.push_back("stop" + std::to_string(k));
        return true;
      });
    }
  }
  // Decides what a member's start returns, by member index and init flag. Assigned without the
  // lock, so replace it only while no start is running.
  std::function<bool(size_t, bool)> answer = [](size_t, bool) { return true; };
  std::vector<std::string> entries() const {
    std::lock_guard lock(m_mutex);
    return m_entries;
  }
  std::vector<OscilloscopeSettings> settings() const {
    std::lock_guard lock(m_mutex);
    return m_settings;
  }

private:
  mutable std::mutex m_mutex;
  std::vector<std::string> m_entries;
  // One element for each start and none for stops, so an index here matches the order of starts,
  // not a position in m_entries once stops are mixed in.
  std::vector<OscilloscopeSettings> m_settings;
};

TEST(CombinedStartTest, MasterInitialisedFirstSlavesInOrderMasterStartedLast) {
  // Channel counts 2, 3 and 2 put member 0 at combined channels 0..1, member 1 at 2..4 and member
  // 2 at 5..6.
  CombinedBenchWorld world({{100, 2}, {200, 3}, {300, 2}});
  StartLog log;
  log.script(world);
  auto combination = world.combine();
  const OscilloscopeSettings settings =
      combinedSettings(combination->getCapabilities(), MeasureMode::Block);
  ASSERT_TRUE(combination->start(settings, false));
  EXPECT_EQ(log.entries(),
            (std::vector<std::string>{"start1i", "start0", "start2", "start1"}));
  const auto started = log.settings();
  // Master (member 1): channels 2..4, inputs 2..3, output 1, the caller's
  // time-out; slaves their own slices of the combined lists and -1.
  const struct {
    // Index into the logged starts, which follow call order: 0 is the master's initialisation, 1
    // is slave 0, 2 is slave 2 and 3 is the master's real start. Both master rows expect the same
    // settings.
    size_t entry;
    size_t firstChannel, channels, firstInput, firstOutput;
    double timeout;
  } expected[] = {{0, 2, 3, 2, 1, 2.5}, {1, 0, 2, 0, 0, -1}, {2, 5, 2, 4, 2, -1},
                  {3, 2, 3, 2, 1, 2.5}};
  for (const auto& e : expected) {
    const OscilloscopeSettings& s = started[e.entry];
    SCOPED_TRACE(e.entry);
    // Fatal on a wrong size, because the loop below indexes the list up to e.channels.
    ASSERT_EQ(s.channels.size(), e.channels);
    for (size_t j = 0; j < e.channels; ++j)
      EXPECT_EQ(s.channels[j].rangeIndex, e.firstChannel + j);
    ASSERT_EQ(s.triggerInputs.size(), 2u);
    // combinedSettings numbers the inputs through the whole combination and each member has two,
    // so member 2 must see kinds 4 and 5.
    EXPECT_EQ(s.triggerInputs[0].kind, e.firstInput);
    EXPECT_EQ(s.triggerInputs[1].kind, e.firstInput + 1);
    ASSERT_EQ(s.triggerOutputs.size(), 1u);
    EXPECT_EQ(s.triggerOutputs[0].event, e.firstOutput);
    EXPECT_EQ(s.triggerTimeout, e.timeout);
    EXPECT_EQ(s.sampleRate, 1e6);
    EXPECT_EQ(s.recordLength, 1000u);
  }
}

TEST(CombinedStartTest, ShortSettingsListsGiveDefaultsNotReadsPastTheirEnd) {
  CombinedBenchWorld world({{100, 2}, {200, 2}});
  StartLog log;
  log.script(world);
  auto combination = world.combine();
  OscilloscopeSettings settings =
      combinedSettings(combination->getCapabilities(), MeasureMode::Block);
  // Three of the four channels are left: member 0 still has both of its own, while member 1 has
  // combined channel 2 and lacks channel 3. The one remaining trigger input belongs to member 0,
  // and no output is left for either.
  settings.channels.resize(3);
  settings.triggerInputs.resize(1);
  settings.triggerOutputs.clear();
  ASSERT_TRUE(combination->start(settings, false));
  // With two members, member 1 is the master. Its initialisation is logged first, so the slave's
  // settings are at index 1.
  const OscilloscopeSettings slave = log.settings()[1];
  ASSERT_EQ(slave.channels.size(), 2u);
  EXPECT_EQ(slave.channels[0].rangeIndex, 0u);
  const OscilloscopeSettings master = log.settings()[0];
  EXPECT_EQ(master.channels[0].rangeIndex, 2u);
  // Combined channel 3 was cut off, so the master gets a default entry that is disabled, and its
  // list keeps the full length.
  EXPECT_FALSE(master.channels[1].enabled);
  EXPECT_FALSE(master.triggerInputs[0].enabled);
  // The caller's output list is empty, yet the member still receives one entry for its one output.
  EXPECT_EQ(master.triggerOutputs.size(), 1u);
}

TEST(CombinedStartTest, InitialiseOnlyIsNotSupported) {
  CombinedBenchWorld world({{100}, {200}});
  auto combination = world.combine();
  try {
    combination->start(combinedSettings(combination->getCapabilities(), 1), true);
    // Reached only when start returns instead of throwing.
    FAIL();
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Not supported");
  }
  // The refusal has to come before any member is touched, so neither one may have seen a start.
  EXPECT_EQ(world.members[0]->countCalls("start") + world.members[1]->countCalls("start"), 0u);
}

struct FailureCase {
  const char* name;
  std::function<bool(size_t member, bool init)> answer;
  // What StartLog records in the test below. Member 2's stop is missing from every list because
  // the test replaces that handler; its call is counted separately.
  std::vector<std::string> expected;
};

class CombinedStartFailureTest : public testing::TestWithParam<FailureCase> {};

// A failed start stops all the members, including those that were never started: when the master's
// initialisation is refused, member 0 is still stopped.
TEST_P(CombinedStartFailureTest, EveryMemberStoppedAndFalse) {
  CombinedBenchWorld world({{100}, {200}, {300}});
  StartLog log;
  log.script(world);
  log.answer = GetParam().answer;
  // A member whose stop throws while the others are cleaned up is passed by.
  world.members[2]->onStop([&log] {
    // From this point a start would be accepted, so a start attempted after the cleanup would add
    // entries and break the comparison with the expected list.
    log.answer = [](size_t, bool) { return true; };
    throw std::runtime_error("stop failed");
    // Never reached, but it gives the lambda the return type bool; with the throw alone it would
    // be deduced as void.
    return false;
  });
  auto combination = world.combine();
  EXPECT_FALSE(combination->start(combinedSettings(combination->getCapabilities(), 1), false));
  auto entries = log.entries();
  EXPECT_EQ(entries, GetParam().expected);
  EXPECT_EQ(world.members[2]->countCalls("stop"), 1u);
}

// Member 1 is the master in each case, so testing k == 1 together with init tells its first start
// from its last. The starts end at the failing one, which is itself logged, and the stops of
// members 0 and 1 follow.
INSTANTIATE_TEST_SUITE_P(
    Cases, CombinedStartFailureTest,
    testing::Values(
        FailureCase{"MasterInitRefused", [](size_t k, bool init) { return !(k == 1 && init); },
                    {"start1i", "stop0", "stop1"}},
        FailureCase{"FirstSlaveRefused", [](size_t k, bool) { return k != 0; },
                    {"start1i", "start0", "stop0", "stop1"}},
        FailureCase{"SecondSlaveThrows",
                    [](size_t k, bool) -> bool {
                      // An exception from a member counts like a refusal: start returns false and
                      // the exception does not reach the caller.
                      if (k == 2)
                        throw std::runtime_error("cable");
                      return true;
                    },
                    {"start1i", "start0", "start2", "stop0", "stop1"}},
        FailureCase{"MasterStartRefused", [](size_t k, bool init) { return !(k == 1 && !init); },
                    {"start1i", "start0", "start2", "start1", "stop0", "stop1"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Stop in block mode waits for the data-ready reports of the members that
// had already finished.
struct StopCase {
  const char* name;
  uint32_t measureMode;
  // Element k is what member k returns from its stop: true if a measurement was still running,
  // false if it had already finished.
  std::vector<bool> stopAnswers;
  std::vector<size_t> reportsBeforeStop;
  // True as soon as one member was still running: {true, false, true} gives true and {false,
  // false, false} gives false.
  bool expected;
};

class CombinedStopTest : public testing::TestWithParam<StopCase> {};

TEST_P(CombinedStopTest, Answer) {
  const StopCase& c = GetParam();
  CombinedBenchWorld world({{100}, {200}, {300}});
  // The cases depend on exactly the reports listed in reportsBeforeStop, so the test posts them
  // itself.
  world.setSilent(true);
  for (size_t k = 0; k < c.stopAnswers.size(); ++k) {
    // Copied into a local and captured by value, so each handler keeps its own answer.
    const bool answer = c.stopAnswers[k];
    world.members[k]->onStop([answer] { return answer; });
  }
  auto combination = world.combine();
  ASSERT_TRUE(combination->start(combinedSettings(combination->getCapabilities(), c.measureMode),
                                 false));
  for (const size_t k : c.reportsBeforeStop)
    world.members[k]->postDataReady();
  // The posted reports should have arrived before stop is called, so that these cases cover
  // reports that came early, not ones that arrive during the wait.
  world.waitForEvents(*combination);
  EXPECT_EQ(combination->stop(), c.expected);
  // A member is stopped exactly once, whether it answers that it was running or finished.
  for (const auto& member : world.members)
    EXPECT_EQ(member->countCalls("stop"), 1u);
}

// In OneFinishedAndReported one member answers false and one report has come in, so nothing is
// left to wait for, and the two running members make the result true. StreamDoesNotWait has three
// finished members and no reports, yet stop must still return.
INSTANTIATE_TEST_SUITE_P(
    Cases, CombinedStopTest,
    testing::Values(
        StopCase{"AllRunning", 1, {true, true, true}, {}, true},
        StopCase{"AllFinishedAndReported", 1, {false, false, false}, {0, 1, 2}, false},
        StopCase{"OneFinishedAndReported", 1, {true, false, true}, {1}, true},
        StopCase{"StreamDoesNotWait", 0, {false, false, false}, {}, false},
        StopCase{"StreamOneRunning", 0, {false, true, false}, {}, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CombinedStopTest, FinishedMembersReportsAreWaitedFor) {
  CombinedBenchWorld world({{100}, {200}, {300}});
  world.setSilent(true);
  for (const auto& member : world.members) {
    // The report of a finished measurement is still on its way.
    member->onStop([member = member.get()] {
      // The handler holds a raw pointer, since an owning one stored inside the member would keep
      // the member alive through itself.
      member->post([member] {
        // The delay makes the report arrive after the member has answered its stop, so stop really
        // has to wait for it.
        std::this_thread::sleep_for(20ms);
        member->eventDataReady();
      });
      return false;
    });
  }
  auto combination = world.combine();
  ASSERT_TRUE(combination->start(combinedSettings(combination->getCapabilities(), 1), false));
  EXPECT_FALSE(combination->stop());
  // One report from each of the three members must have been counted by the time stop returns.
  EXPECT_EQ(combination->dataReadyReports(), 3u);
}

// A member that has reported its data but still answers its stop as a
// running one: the reports outnumber the finished members.
TEST(CombinedStopTest, MoreReportsThanFinishedMembersEndTheWait) {
  CombinedBenchWorld world({{100}, {200}});
  world.setSilent(true);
  // Only member 1 counts as finished, but two reports arrive. The wait must therefore end at "at
  // least as many" reports; a test for equality would compare 2 with 1 and go on waiting.
  world.members[1]->onStop([] { return false; });
  auto combination = world.combine();
  ASSERT_TRUE(combination->start(combinedSettings(combination->getCapabilities(), 1), false));
  world.members[0]->postDataReady();
  world.members[1]->postDataReady();
  world.waitForEvents(*combination);
  // Taken after the reports were delivered, so only the stop itself is timed.
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_TRUE(combination->stop());
  // Far below the bound of the wait for reports that never come.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1500));
}

TEST(CombinedStopTest, RemovedWhileWaitingAnswersFalse) {
  CombinedBenchWorld world({{100}, {200}});
  world.setSilent(true);
  for (const auto& member : world.members)
    member->onStop([] { return false; });
  auto combination = world.combine();
  ASSERT_TRUE(combination->start(combinedSettings(combination->getCapabilities(), 1), false));
  // Both members answer false and neither reports, so stop has two reports outstanding. Removing
  // one member is enough to make its answer false.
  world.members[0]->remove();
  EXPECT_FALSE(combination->stop());
}

// Only the master, member 1 of the two, is asked to force the trigger, and its false is returned
// as it is.
TEST(CombinedForceTriggerTest, MastersAnswer) {
  CombinedBenchWorld world({{100}, {200}});
  world.members[1]->onForceTrigger([] { return false; });
  auto combination = world.combine();
  EXPECT_FALSE(combination->forceTrigger());
  EXPECT_EQ(world.members[1]->countCalls("forceTrigger"), 1u);
  EXPECT_EQ(world.members[0]->countCalls("forceTrigger"), 0u);
}

TEST(CombinedLinkTestTest, MemberResultsAtTheirChannels) {
  CombinedBenchWorld world({{100, 2}, {200, 3}, {300, 2}});
  world.members[0]->setLinkTestData(std::vector<uint8_t>{1, 2, 3});  // one too many
  world.members[1]->setLinkTestData(std::nullopt);
  world.members[2]->setLinkTestData(std::vector<uint8_t>{7});
  auto combination = world.combine();
  const std::vector<uint8_t>* results = combination->getLinkTestData();
  // Fatal on null, because the next line dereferences the pointer.
  ASSERT_NE(results, nullptr);
  // Slots 0..1 belong to member 0, whose surplus 3 is dropped. Slots 2..4 stay 0 because member 1
  // has no data. Member 2 fills slot 5 with 7 and leaves slot 6 at 0.
  EXPECT_EQ(*results, (std::vector<uint8_t>{1, 2, 0, 0, 0, 7, 0}));
}

// Reads wait at a rendezvous, which only parallel reads reach together.
class RendezvousScope final : public FakeHardwareOscilloscope {
public:
  // All scopes of one test share the counter; expected is the number of reads that must have
  // arrived before any of them goes on.
  RendezvousScope(uint32_t serial, std::shared_ptr<std::atomic<int>> arrived, int expected)
      : FakeHardwareOscilloscope(fakeCapabilities(2), benchIdentity({serial})),
        m_arrived(std::move(arrived)), m_expected(expected) {}

  uint32_t getData(void* const* buffers, uint16_t channelCount, uint32_t start,
                   uint32_t length) override {
    // Counted before waiting, so two parallel reads release each other. The counter never goes
    // down, so one counter serves a single rendezvous.
    ++*m_arrived;
    // If the reads ran one after the other, the first would wait here alone. The limit lets it go
    // on with together false, so the test fails instead of hanging.
    const auto limit = std::chrono::steady_clock::now() + 10s;
    while (m_arrived->load() < m_expected && std::chrono::steady_clock::now() < limit)
      std::this_thread::sleep_for(1ms);
    together = m_arrived->load() >= m_expected;
    // Thrown only after the rendezvous, when the other read is known to be under way.
    if (throwAfterRendezvous)
      throw std::runtime_error("transfer failed");
    if (delayAfterRendezvous.count() != 0) {
      std::this_thread::sleep_for(delayAfterRendezvous);
      // Set only when a delay was configured, so a test that checks it must set
      // delayAfterRendezvous as well.
      finished = true;
    }
    return FakeHardwareOscilloscope::getData(buffers, channelCount, start, length);
  }

  // Atomic because getData may write it on a thread other than the test's.
  std::atomic<bool> together{false};
  std::atomic<bool> finished{false};
  // Plain fields, to be set before the read starts and left alone while it runs.
  bool throwAfterRendezvous = false;
  std::chrono::milliseconds delayAfterRendezvous{0};

private:
  std::shared_ptr<std::atomic<int>> m_arrived;
  int m_expected;
};

// Sample i is base + i, so a value shows both its channel and its position: ramp(1100, 40) runs
// from 1100 to 1139.
std::vector<int16_t> ramp(int16_t base, uint32_t length) {
  std::vector<int16_t> samples(length);
  for (uint32_t i = 0; i < length; ++i)
    samples[i] = static_cast<int16_t>(base + static_cast<int16_t>(i));
  return samples;
}

TEST(CombinedReadTest, TwoPlusTwoReadAsFourInParallelGivesTheSmallerCount) {
  auto arrived = std::make_shared<std::atomic<int>>(0);
  auto first = std::make_shared<RendezvousScope>(100, arrived, 2);
  auto second = std::make_shared<RendezvousScope>(200, arrived, 2);
  // The first scope holds 50 samples per channel with bases 0 and 100, the second only 40 with
  // bases 1000 and 1100.
  for (int16_t channel = 0; channel < 2; ++channel) {
    first->setChannelData(channel, fakeChannelData(DataRawType::Int16, ramp(channel * 100, 50),
                                                   -32768, 0, 32767));
    second->setChannelData(channel, fakeChannelData(DataRawType::Int16,
                                                    ramp(1000 + channel * 100, 40), -32768, 0,
                                                    32767));
  }
  TestCombination combination({first, second});
  std::vector<std::vector<int16_t>> buffers(4, std::vector<int16_t>(50, -1));
  void* pointers[4] = {buffers[0].data(), buffers[1].data(), buffers[2].data(), buffers[3].data()};
  // From sample 5 the first scope can give 45 samples and the second 40 - 5 = 35; the smaller
  // count is returned.
  EXPECT_EQ(combination.getData(pointers, 4, 5, 45), 35u);
  EXPECT_TRUE(first->together);
  EXPECT_TRUE(second->together);
  // Both members are asked for the full 45 samples; the shorter record shows only in the count
  // returned.
  EXPECT_EQ(first->calls().back(), "getData(2,5,45)");
  EXPECT_EQ(second->calls().back(), "getData(2,5,45)");
  EXPECT_EQ(buffers[1][0], 105);
  // Index 34 is the last of the 35 samples: 1100 + 5 + 34 = 1139.
  EXPECT_EQ(buffers[3][34], 1100 + 39);
}

TEST(CombinedReadTest, ShorterReadTakesTheMembersItCovers) {
  CombinedBenchWorld world({{100, 2}, {200, 2}});
  world.fillRamps(30);
  world.members[0]->setDataLimit(20);
  auto combination = world.combine();
  std::vector<int16_t> a(30, -1), b(30, -1), c(30, -1);
  void* two[2] = {a.data(), b.data()};
  // Two channels are all member 0's, so its limit of 20 decides the count and member 1 is not
  // read.
  EXPECT_EQ(combination->getData(two, 2, 0, 30), 20u);
  EXPECT_EQ(b[19], 1000 + 19);
  EXPECT_EQ(world.members[1]->countCalls("getData"), 0u);
  void* three[3] = {a.data(), b.data(), c.data()};
  EXPECT_EQ(combination->getData(three, 3, 0, 30), 20u);
  // The third buffer is the first channel of member 1, which is asked for that one channel only.
  EXPECT_EQ(world.members[1]->calls().back(), "getData(1,0,30)");
  // Member 1 wrote its 30 samples although the call returned 20, so buffer contents past the
  // returned count may differ between members.
  EXPECT_EQ(c[29], 2000 + 29);
  // No channels, or no buffer array, gives a count of 0 without an exception.
  EXPECT_EQ(combination->getData(three, 0, 0, 30), 0u);
  EXPECT_EQ(combination->getData(nullptr, 4, 0, 30), 0u);
}

TEST(CombinedReadTest, ThrowingReadReachesTheCallerAfterTheOtherIsJoined) {
  // Each member takes a turn at throwing, so the result cannot depend on which of the two reads
  // fails.
  for (const size_t throwing : {0, 1}) {
    auto arrived = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<RendezvousScope> scopes[2] = {
        std::make_shared<RendezvousScope>(100, arrived, 2),
        std::make_shared<RendezvousScope>(200, arrived, 2)};
    scopes[throwing]->throwAfterRendezvous = true;
    // Keeps the other read busy well after the throw, so leaving without joining it would find
    // finished still false.
    scopes[1 - throwing]->delayAfterRendezvous = 100ms;
    TestCombination combination({scopes[0], scopes[1]});
    std::vector<int16_t> buffer(10);
    void* pointers[4] = {buffer.data(), nullptr, nullptr, nullptr};
    EXPECT_THROW(combination.getData(pointers, 4, 0, 10), std::runtime_error) << throwing;
    // Had getData returned earlier, the other read could still be writing into buffers the caller
    // is free to release.
    EXPECT_TRUE(scopes[1 - throwing]->finished) << throwing;
  }
}

// Input is a run of little-endian 16-bit values: member count, channels per member and record
// length, then the members' own records, then the merged ones in the same channel order.
constexpr const char* kMergedOracle = R"(
import sys, numpy as np
data = np.frombuffer(sys.stdin.buffer.read(), dtype='<i2')
members, channels, length = int(data[0]), int(data[1]), int(data[2])
body = data[3:]
own = body[:members * channels * length].reshape(members * channels, length)
merged = body[members * channels * length:].reshape(members * channels, length)
print('equal' if np.array_equal(own, merged) else 'different')
)";

TEST(CombinedReadTest, MergedBuffersEqualTheMembersOwnRecords) {
  // The length travels to the script as one int16_t, so it must not exceed 32767.
  constexpr uint32_t kLength = 2000;
  CombinedBenchWorld world({{100, 4}, {200, 4}});
  world.fillRamps(kLength);
  auto combination = world.combine();
  std::vector<int16_t> input{2, 4, static_cast<int16_t>(kLength)};
  for (const auto& member : world.members) {
    std::vector<std::vector<int16_t>> own(4, std::vector<int16_t>(kLength));
    void* pointers[4] = {own[0].data(), own[1].data(), own[2].data(), own[3].data()};
    // The members are read directly first, giving a reference that did not pass through the
    // combination.
    ASSERT_EQ(member->getData(pointers, 4, 0, kLength), kLength);
    for (const auto& channel : own)
      input.insert(input.end(), channel.begin(), channel.end());
  }
  std::vector<std::vector<int16_t>> merged(8, std::vector<int16_t>(kLength));
  std::vector<void*> pointers;
  for (auto& channel : merged)
    pointers.push_back(channel.data());
  ASSERT_EQ(combination->getData(pointers.data(), 8, 0, kLength), kLength);
  for (const auto& channel : merged)
    input.insert(input.end(), channel.begin(), channel.end());
  // Two bytes for each sample; the size is passed explicitly because the data contains zero bytes.
  const std::string bytes(reinterpret_cast<const char*>(input.data()), input.size() * 2);
  EXPECT_EQ(runPython(kMergedOracle, bytes), "equal\n");
}

}  // namespace
}  // namespace Zorvan::Test
