// Floods of a hostile instrument server against the client, the server
// played by the Python peer: what the client holds for them stays bounded,
// and another instrument's notification is not held up behind them. The
// heap each flood cost is printed beside its bound.

#include "hw/remote_measurement_fixture.h"
#include "support/handler_hold.h"
#include "support/heap_bytes.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// The serial numbers of the instruments announced added.
struct Bystander {
  std::mutex mutex;
  std::set<uint32_t> added;

  static void onAdded(void* data, uint32_t, uint32_t serialNumber) {
    auto* bystander = static_cast<Bystander*>(data);
    std::lock_guard lock(bystander->mutex);
    bystander->added.insert(serialNumber);
  }
  bool wasAdded(uint32_t serialNumber) {
    std::lock_guard lock(mutex);
    return added.count(serialNumber) != 0;
  }
};

// A user's handler of can-open changes: the first one holds the library's
// loop until the test lets it go; each looks the item up, as a handler
// that shows the new state would.
struct CanOpenHandler {
  std::shared_ptr<HoldPoint> hold;
  std::atomic<bool> holding{false};
  std::atomic<uint64_t> changes{0};

  static void onChange(void* data, uint32_t, uint32_t serialNumber) {
    auto* handler = static_cast<CanOpenHandler*>(data);
    if (!handler->holding.exchange(true))
      handler->hold->stopHere();
    ++handler->changes;
    if (const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(serialNumber))
      zorvan_hw_object_close(item);
  }
};

// The handlers live as long as the library: however a test ends, the loop
// is let go and the callbacks removed before the library stops, and a call
// already under way still finds its handler.
class ServerFlood : public RemoteMeasurementPeer {
protected:
  void TearDown() override {
    zorvan_hw_devicelist_set_callback_device_added(nullptr, nullptr);
    zorvan_hw_devicelist_set_callback_device_can_open_changed(nullptr, nullptr);
    m_hold.release();
    RemoteMeasurementPeer::TearDown();
  }

  HandlerHold m_hold;
  CanOpenHandler m_handler{m_hold.point()};
  Bystander m_bystander;
};

TEST_F(ServerFlood, AvailabilityTogglesNeitherDelayAnotherInstrumentNorGrowMemory) {
  zorvan_hw_devicelist_set_callback_device_can_open_changed(&CanOpenHandler::onChange,
                                                            &m_handler);
  zorvan_hw_devicelist_set_callback_device_added(&Bystander::onAdded, &m_bystander);
  const std::string closed = build("availability 7 1 0 Other");
  const std::string open = build("availability 7 1 1");
  push(0x208, closed);
  ASSERT_TRUE(m_hold.waitReached()) << "no can-open change came";
  const uint64_t before = heapBytes();
  EXPECT_EQ(peer("repeat 0x208 500000 0 120 " + open + " " + closed), "events 500000 open");
  // An announcement behind the flood: once it is listed, every toggle has
  // been handled and the loop holds what the flood left.
  peer("event 0x205 " + build("record serial=77"));
  ASSERT_TRUE(eventually([&] { return item(77) != 0; }, std::chrono::seconds(120)));
  const uint64_t grown = heapBytes() - std::min(before, heapBytes());
  m_hold.release();
  const auto start = std::chrono::steady_clock::now();
  const uint32_t demo = zorvan_hw_devicelist_get_demo_device_info()->product_id;
  const uint32_t serialNumber = zorvan_hw_devicelist_create_demo_device(demo);
  ASSERT_NE(serialNumber, 0u);
  ASSERT_TRUE(eventually([&] { return m_bystander.wasAdded(serialNumber); },
                         std::chrono::seconds(600)));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("availability flood: memory +%.1f MiB while the loop was held; bystander added "
              "%.3f s after its release, behind %llu notifications\n",
              static_cast<double>(grown) / kMiB, seconds,
              static_cast<unsigned long long>(m_handler.changes.load()));
  EXPECT_LT(grown, 4 * kMiB);
  EXPECT_LT(seconds, 2.0) << "the bystander waited behind the flood";
}

TEST_F(ServerFlood, EventsPilingUpBehindABusyLoopEndTheInstrument) {
  auto& hw = openHardware("channels=1");
  // The loop stays in an event handler until the flood is over, as it
  // would in a user's handler that waits for an answer the server keeps.
  hw.eventSignal.connect([hold = m_hold.point()](Event event, uint32_t value) {
    if (event == Event::EarthLockError && value == 0xABCD)
      hold->stopHere();
  });
  push(0x300, hexWords({9, 0xABCD}));
  ASSERT_TRUE(m_hold.waitReached()) << "the holding event never came";
  const uint64_t before = heapBytes();
  // 1,024 instrument events of 1 MiB each.
  const std::string flood = peer("repeat 0x300 1024 1048576 30 " + hexWords({6, 1}));
  const uint64_t grown = heapBytes() - std::min(before, heapBytes());
  std::printf("event flood: %s, memory +%.1f MiB while the loop was held\n", flood.c_str(),
              static_cast<double>(grown) / kMiB);
  m_hold.release();
  EXPECT_LT(grown, 256 * kMiB);
  // The bound ends it while the connection stays open: the peer answers the
  // keep-alive meanwhile, so the connection's own end cannot do the bound's
  // work.
  EXPECT_TRUE(eventually([&] { return peerKeepsConnection() && hw.isRemoved(); }))
      << "the instrument was not ended by the bound";
}

// The most instruments listed and the most heap held at once, sampled on a
// thread of its own while the watch lives.
class ListedWatch {
public:
  uint32_t mostListed() const { return m_mostListed.load(); }
  // Beyond the heap held when the watch began.
  uint64_t mostGrown() const { return m_mostHeap.load() - m_heapBefore; }

private:
  const uint64_t m_heapBefore = heapBytes();
  std::atomic<uint32_t> m_mostListed{zorvan_hw_devicelist_get_count()};
  std::atomic<uint64_t> m_mostHeap{m_heapBefore};
  std::jthread m_sampler{[this](const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      m_mostListed.store(std::max(m_mostListed.load(), zorvan_hw_devicelist_get_count()));
      m_mostHeap.store(std::max(m_mostHeap.load(), heapBytes()));
      std::this_thread::sleep_for(1ms);
    }
  }};
};

// Whether an instrument of that serial number is listed.
bool isListed(uint32_t serialNumber) {
  const uint32_t handle = zorvan_hw_devicelist_get_item_by_serial_number(serialNumber);
  if (handle == 0)
    return false;
  zorvan_hw_object_close(handle);
  return true;
}

double secondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// A server that announces one instrument and removes it again, over and
// over, holds at most one of it; the list must not hold more than the
// server's bound of them at any time, nor the library's loop a backlog of
// their work that grows with the pairs.
class ServerChurn : public ServerFlood, public testing::WithParamInterface<uint32_t> {};

TEST_P(ServerChurn, ListsAtMostTheBoundAndLeavesNoBacklog) {
  const uint32_t pairs = GetParam();
  constexpr uint32_t kChurned = 5000;
  constexpr uint32_t kMarker = 77;
  // A bystander: a demo instrument, opened before the flood and closed
  // after it. Each record holds the serial numbers whose open state it was
  // told changed.
  Bystander opened;
  Bystander closed;
  zorvan_hw_devicelist_set_callback_device_can_open_changed(&Bystander::onAdded, &opened);
  const uint32_t demo = zorvan_hw_devicelist_get_demo_device_info()->product_id;
  const uint32_t bystander = zorvan_hw_devicelist_create_demo_device(demo);
  ASSERT_NE(bystander, 0u);
  const uint32_t bystanderItem = zorvan_hw_devicelist_get_item_by_serial_number(bystander);
  const uint32_t bystanderScope = zorvan_hw_devicelistitem_open_oscilloscope(bystanderItem);
  zorvan_hw_object_close(bystanderItem);
  ASSERT_NE(bystanderScope, 0u);
  ASSERT_TRUE(eventually([&] { return opened.wasAdded(bystander); }))
      << "the bystander's opening was never told";
  zorvan_hw_devicelist_set_callback_device_can_open_changed(&Bystander::onAdded, &closed);
  const uint32_t listedBefore = zorvan_hw_devicelist_get_count();
  uint32_t mostListed = 0;
  uint64_t grown = 0;
  std::chrono::steady_clock::time_point handled;
  {
    ListedWatch watch;
    EXPECT_EQ(m_peer->command("churn " + std::to_string(kChurned) + " " + std::to_string(pairs) +
                                  " 120",
                              600),
              "events " + std::to_string(2 * pairs) + " open");
    // The server handles its messages in order: once the announcement sent
    // behind the flood is listed, every pair before it has been handled.
    push(0x205, build("record serial=" + std::to_string(kMarker)));
    ASSERT_TRUE(eventually([&] { return isListed(kMarker); }, 600s))
        << "the announcement behind the flood was never listed";
    handled = std::chrono::steady_clock::now();
    EXPECT_FALSE(isListed(kChurned)) << "removed announcements are still listed";
    mostListed = watch.mostListed();
    grown = watch.mostGrown();
  }
  const auto closing = std::chrono::steady_clock::now();
  zorvan_hw_object_close(bystanderScope);
  const bool toldInTime = eventually([&] { return closed.wasAdded(bystander); }, 60s);
  const double bystanderSeconds = secondsSince(closing);
  // Instrument 7, the bystander and the marker.
  const bool emptied =
      eventually([&] { return zorvan_hw_devicelist_get_count() == listedBefore + 1; }, 60s);
  const double emptySeconds = secondsSince(handled);
  std::printf("%u announce/remove pairs: at most %u listed, memory at most +%.1f MiB, the flood "
              "%s %.3f s after its last pair was handled, a bystander's closing told after "
              "%.3f s\n",
              pairs, mostListed - listedBefore, static_cast<double>(grown) / kMiB,
              emptied ? "unlisted" : "still listed", emptySeconds, bystanderSeconds);
  EXPECT_LE(mostListed - listedBefore, ZVISSServer::instrumentLimit());
  EXPECT_LT(grown, 4 * kMiB);
  EXPECT_TRUE(emptied);
  EXPECT_TRUE(toldInTime) << "the bystander's closing was never told";
  EXPECT_LT(bystanderSeconds, 10.0) << "the bystander waited behind the flood";
  zorvan_hw_devicelist_set_callback_device_can_open_changed(nullptr, nullptr);
}

INSTANTIATE_TEST_SUITE_P(Pairs, ServerChurn, testing::Values(30'000u, 300'000u));

}  // namespace
