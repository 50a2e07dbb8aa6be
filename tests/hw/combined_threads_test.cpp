// A combination under concurrent use: members emitting on their loops while
// the caller starts, stops and reads, and the item going away mid-read.

#include "combined/device_list_item_combined_oscilloscope.h"
#include "hw/combined_settings.h"
#include "hw/fakes/combined_bench_world.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace Zorvan::Test {
namespace {

using namespace std::chrono_literals;

// Keeps every member reporting overflows, EarthLock errors and battery
// changes until stopped.
class Chatter {
public:
  // The thread uses the world by reference, so a Chatter must be declared after its world and be
  // destroyed before it.
  explicit Chatter(CombinedBenchWorld& world)
      : m_thread([this, &world] {
          while (!m_stop) {
            for (const auto& member : world.members) {
              member->postDataOverflow();
              member->postEarthLockError(1);
              // The signal is posted so that it is emitted on the member's own loop, not on this
              // thread.
              member->post([member = member.get()] {
                member->eventSignal(Event::BatteryStatusChanged, 0);
              });
            }
            std::this_thread::sleep_for(200us);
          }
        }) {}
  // Raises the flag before joining, since the loop ends only on m_stop. Without the join,
  // destroying the running thread would end the program.
  ~Chatter() {
    m_stop = true;
    m_thread.join();
  }

private:
  // Declared before m_thread so that it is initialised before the thread, started in the
  // constructor, first reads it.
  std::atomic<bool> m_stop{false};
  std::thread m_thread;
};

TEST(CombinedThreadsTest, MembersEmitWhileTheCallerStartsStopsAndReads) {
  // Turns a deadlock between the caller and the emitting members into a failure after 60 seconds.
  expectReturnsWithin(60s, [] {
    CombinedBenchWorld world({{100}, {200}, {300}});
    world.fillRamps(500);
    // Members answer as already finished, so the rounds in block mode also go through the wait for
    // their reports.
    for (const auto& member : world.members)
      member->onStop([] { return false; });
    auto combination = world.combine();
    HardwareEventLog log(*combination);
    // Declared last of the three, so it goes first: the chatter has ended before the event log and
    // the combination are destroyed.
    Chatter chatter(world);
    std::vector<std::vector<int16_t>> data(6, std::vector<int16_t>(500));
    std::vector<void*> buffers;
    for (auto& channel : data)
      buffers.push_back(channel.data());
    for (int round = 0; round < 20; ++round) {
      // Alternates between modes 0 and 1, starting with 0.
      const uint32_t mode = round % 2;
      ASSERT_TRUE(combination->start(combinedSettings(combination->getCapabilities(), mode), false));
      EXPECT_EQ(combination->getData(buffers.data(), 6, 0, 500), 500u);
      combination->stop();
    }
  }, "start, read and stop while members emit");
}

TEST(CombinedThreadsTest, CombinationDestroyedWhileMembersEmit) {
  expectReturnsWithin(60s, [] {
    CombinedBenchWorld world({{100}, {200}});
    // Lives outside the loop, so the members keep emitting while each combination is built,
    // started and destroyed.
    Chatter chatter(world);
    for (int round = 0; round < 20; ++round) {
      auto combination = world.combine();
      ASSERT_TRUE(combination->start(combinedSettings(combination->getCapabilities(), 1), false));
      // Gives events time to be on their way when the combination goes out of scope without a
      // stop.
      std::this_thread::sleep_for(1ms);
    }
  }, "combinations destroyed while members emit");
}

TEST(CombinedThreadsTest, ItemDestroyedDuringARead) {
  expectReturnsWithin(60s, [] {
    CombinedBenchWorld world({{100}, {200}});
    world.fillRamps(20'000);
    auto item = std::make_shared<DeviceListItemCombinedOscilloscope>(
        DeviceListItemCombinedOscilloscope::Members(world.members.begin(), world.members.end()),
        makeTestCombination, true);
    // This pointer is held apart from the item, so the hardware can still be read after the item
    // is gone.
    std::shared_ptr<AbstractHardwareOscilloscope> hardware = item->openOscilloscope(false);
    std::atomic<bool> reading{true};
    std::atomic<int> reads{0};
    std::thread reader([&] {
      std::vector<std::vector<int16_t>> data(4, std::vector<int16_t>(20'000));
      std::vector<void*> buffers;
      for (auto& channel : data)
        buffers.push_back(channel.data());
      while (reading) {
        EXPECT_EQ(hardware->getData(buffers.data(), 4, 0, 20'000), 20'000u);
        ++reads;
      }
    });
    // Waits for one complete read, so the reader is known to be in its loop when the item is
    // dropped.
    while (reads == 0)
      std::this_thread::sleep_for(100us);
    item.reset();
    const int before = reads;
    // One read may already have been running when before was taken. The second one after it must
    // have begun after the item was destroyed, and it too has to deliver all 20,000 samples.
    while (reads < before + 2)
      std::this_thread::sleep_for(100us);
    reading = false;
    reader.join();
    EXPECT_TRUE(hardware->isRemoved());
  }, "item destroyed during a read");
}

}  // namespace
}  // namespace Zorvan::Test
