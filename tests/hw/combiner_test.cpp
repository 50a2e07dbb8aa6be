// Finding chains of scopes on the combining bus and listing each as one
// combined instrument.

#include "combined/device_list_item_combined_oscilloscope.h"
#include "combined/oscilloscope_combiner.h"
#include "core/event_loop.h"
#include "hw/fake_device_list_item.h"
#include "hw/fakes/bench_members.h"
#include "hw/fakes/combining_bus_bench.h"
#include "hw/fakes/test_combination.h"
#include "list/device_list.h"
#include "support/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

namespace Zorvan::Test {
namespace {

using Kind = CabledKXCFMember::Kind;
using namespace std::chrono_literals;

struct ScopeSpec {
  uint32_t serialNumber;
  Kind kind = Kind::KXF;
  bool onBus = true;  // false: a scope without detector, as demo scopes are
  bool answers = true;
};

struct Cable {
  size_t scopeA;
  uint64_t portA;
  size_t scopeB;
  uint64_t portB;
};

class CombinerWorld {
public:
  CombinerWorld() { m_loop.start(); }
  ~CombinerWorld() {
    m_loop.stop();
    combiner.reset();
  }

  // Scopes are listed in the order given; the bus numbers them the same.
  // Returns once the search that their listing starts has ended: cables
  // plugged while it walks would otherwise be seen by it in part, and the
  // chains found would depend on the machine's load.
  void addScopes(const std::vector<ScopeSpec>& specs) {
    {
      DeviceList::UpdateScope bracket(list);
      for (const ScopeSpec& spec : specs) {
        auto hardware = std::make_shared<BenchKXCFMember>(spec.kind, spec.serialNumber);
        const size_t number = bus.addScope(spec.answers);
        if (spec.onBus)
          hardware->getCombiDetect() = bus.makeDetector(number);
        FakeItemSpec itemSpec;
        itemSpec.oscilloscopeHardware = hardware;
        auto item = std::make_shared<FakeDeviceListItem>(itemSpec);
        scopes.push_back(hardware);
        items.push_back(item);
        list.add(item);
      }
    }
    settle();
  }
  void plug(const std::vector<Cable>& cables) {
    for (const Cable& cable : cables)
      bus.plug(cable.scopeA, cable.portA, cable.scopeB, cable.portB);
  }

  // Runs the loop until the notifications that follow each other have all
  // been handled.
  void settle() {
    for (int i = 0; i < 4; ++i) {
      Gate done;
      m_loop.post([&done] { done.open(); });
      ASSERT_TRUE(done.waitFor(10s)) << "event loop stuck";
    }
  }

  std::vector<std::shared_ptr<DeviceListItemCombinedOscilloscope>> combinedItems() {
    std::vector<std::shared_ptr<DeviceListItemCombinedOscilloscope>> found;
    std::lock_guard lock(list.getMutex());
    for (const auto& item : list.getItemsLocked()) {
      if (auto combined = std::dynamic_pointer_cast<DeviceListItemCombinedOscilloscope>(item))
        found.push_back(combined);
    }
    return found;
  }

  // Member serial numbers of every combined item, in list order.
  std::vector<std::vector<uint32_t>> combinations() {
    std::vector<std::vector<uint32_t>> result;
    for (const auto& item : combinedItems()) {
      std::vector<uint32_t> serials;
      for (const auto& member : item->getItems())
        serials.push_back(member->getInfo().serialNumber);
      result.push_back(serials);
    }
    return result;
  }

  // The bus outlives every scope whose detector uses it.
  CombiningBusBench bus;
  EventLoop m_loop;
  DeviceList list{m_loop};
  std::unique_ptr<OscilloscopeCombiner> combiner = std::make_unique<OscilloscopeCombiner>(list);
  std::vector<std::shared_ptr<BenchKXCFMember>> scopes;
  std::vector<std::shared_ptr<FakeDeviceListItem>> items;
};

struct ChainCase {
  const char* name;
  std::vector<ScopeSpec> scopes;
  std::vector<Cable> cables;
  std::vector<std::vector<uint32_t>> expected;
  bool walks;
};

const ChainCase kChainCases[] = {
    {"none", {}, {}, {}, false},
    {"one scope", {{300}}, {}, {}, false},
    {"demo scopes are never walked",
     {{300, Kind::KXF, false}, {200, Kind::KXF, false}},
     {{0, 0, 1, 1}},
     {},
     false},
    {"two cabled, lower serial first", {{300}, {200}}, {{0, 0, 1, 1}}, {{200, 300}}, true},
    {"three from the middle, lower serial at the front",
     {{500}, {700}, {100}},
     {{1, 1, 0, 0}, {0, 1, 2, 0}},
     {{100, 500, 700}},
     true},
    {"a scope that never answers is not part of the chain",
     {{300}, {200}, {400, Kind::KXF, true, false}},
     {{0, 0, 1, 1}, {1, 0, 2, 1}},
     {{200, 300}},
     true},
    {"two separate chains",
     {{10}, {20}, {30}, {40}},
     {{0, 1, 2, 0}, {1, 1, 3, 0}},
     {{10, 30}, {20, 40}},
     true},
};

class CombinerChainTest : public ::testing::TestWithParam<ChainCase> {};

TEST_P(CombinerChainTest, FindsTheChains) {
  const ChainCase& chainCase = GetParam();
  CombinerWorld world;
  world.addScopes(chainCase.scopes);
  world.plug(chainCase.cables);
  world.combiner->update();
  world.settle();
  EXPECT_EQ(world.combinations(), chainCase.expected);
  EXPECT_EQ(world.bus.pinCalls() != 0, chainCase.walks);
  EXPECT_FALSE(world.bus.overlapSeen());
  for (const auto& item : world.combinedItems()) {
    EXPECT_FALSE(item->isRemovable());
    EXPECT_EQ(item->getErrorCode(), 0u);
    ASSERT_TRUE(item->getOscilloscopeHardware());
  }
}

INSTANTIATE_TEST_SUITE_P(Chains, CombinerChainTest, ::testing::ValuesIn(kChainCases),
                         [](const auto& info) {
                           std::string name = info.param.name;
                           for (char& c : name)
                             if (!std::isalnum(static_cast<unsigned char>(c)))
                               c = '_';
                           return name;
                         });

TEST(CombinerTest, AChainFoundAtANotificationClaimsItsMembers) {
  CombinerWorld world;
  world.plug({{0, 0, 1, 1}});
  world.addScopes({{300}, {200}});
  world.settle();
  ASSERT_EQ(world.combinations(), (std::vector<std::vector<uint32_t>>{{200, 300}}));
  for (const auto& item : world.items) {
    EXPECT_TRUE(item->isOscilloscopeOpen());
    EXPECT_EQ(item->openedBy(DeviceType::Oscilloscope), "Local");
    EXPECT_FALSE(item->openOscilloscope(false));
  }
}

TEST(CombinerTest, TheSameChainAgainWalksButNotifiesNobody) {
  CombinerWorld world;
  world.addScopes({{300}, {200}});
  world.plug({{0, 0, 1, 1}});
  world.combiner->update();
  world.settle();
  ASSERT_EQ(world.combinedItems().size(), 1u);
  std::atomic<int> removedNotices{0};
  for (const auto& scope : world.scopes)
    scope->removed.connect([&removedNotices] { ++removedNotices; });
  world.combiner->update();
  world.settle();
  EXPECT_EQ(removedNotices.load(), 0);
  EXPECT_EQ(world.combinedItems().size(), 1u);
  for (const auto& item : world.items)
    EXPECT_EQ(item->openedBy(DeviceType::Oscilloscope), "Local");
}

TEST(CombinerTest, AScopePluggedOnAnEndReplacesTheChainAtTheNextNotification) {
  CombinerWorld world;
  world.addScopes({{300}, {200}});
  world.plug({{0, 0, 1, 1}});
  world.combiner->update();
  world.settle();
  std::weak_ptr<DeviceListItemCombinedOscilloscope> oldItem = world.combinedItems().at(0);
  std::weak_ptr<AbstractHardwareOscilloscope> oldHardware =
      world.combinedItems().at(0)->getOscilloscopeHardware();
  std::vector<bool> newScopeOpenStates;
  world.addScopes({{400}});
  world.settle();
  world.items[2]->canOpenChanged.connect([&](const AbstractDeviceListItem& item, DeviceType) {
    newScopeOpenStates.push_back(item.isOscilloscopeOpen());
  });
  world.plug({{1, 0, 2, 1}});
  world.list.add(makeFakeItem(9000));
  // The notification's search finds three scopes, tells them they have
  // gone to another owner (the old item leaves), stops at the overlap and
  // returns the marks; the next notification's search lists the chain.
  world.settle();
  EXPECT_TRUE(oldItem.expired());
  EXPECT_TRUE(oldHardware.expired());
  EXPECT_EQ(world.combinations(), (std::vector<std::vector<uint32_t>>{{300, 200, 400}}));
  EXPECT_EQ(newScopeOpenStates, (std::vector<bool>{true, false, true}));
  for (const auto& item : world.items)
    EXPECT_EQ(item->openedBy(DeviceType::Oscilloscope), "Local");
  EXPECT_FALSE(world.bus.overlapSeen());
}

TEST(CombinerTest, APulledCableRemovesTheItemAndFreesTheMembers) {
  CombinerWorld world;
  world.addScopes({{300}, {200}});
  world.plug({{0, 0, 1, 1}});
  world.combiner->update();
  world.settle();
  std::weak_ptr<DeviceListItemCombinedOscilloscope> combined = world.combinedItems().at(0);
  world.bus.pull(0, 0);
  world.combiner->update();
  world.settle();
  EXPECT_TRUE(world.combinedItems().empty());
  EXPECT_TRUE(combined.expired());
  for (const auto& item : world.items) {
    EXPECT_FALSE(item->isOscilloscopeOpen());
    EXPECT_TRUE(item->openOscilloscope(false));
  }
}

TEST(CombinerTest, WirelessAndExplicitFX2CombinationsAreNeverRechecked) {
  CombinerWorld world;
  world.addScopes({{300}, {200}});
  // No cable at all: a re-check of these items would remove them.
  auto wireless = std::make_shared<DeviceListItemCombinedOscilloscope>(
      DeviceListItemCombinedOscilloscope::Members{world.scopes[0], world.scopes[1]},
      makeTestCombination, true);
  world.scopes[0]->setCombineMode(2);
  auto withoutDetector = std::make_shared<FakeHardwareOscilloscope>();
  auto explicitItem = std::make_shared<DeviceListItemCombinedOscilloscope>(
      DeviceListItemCombinedOscilloscope::Members{withoutDetector, world.scopes[1]},
      makeTestCombination, true);
  world.list.add(wireless);
  world.list.add(explicitItem);
  world.settle();
  world.bus.clearCalls();
  world.combiner->update();
  world.settle();
  EXPECT_EQ(world.combinedItems().size(), 2u);
}

TEST(CombinerTest, KXCAtBothEndsOfAMixedChainIsListedWithErrorThree) {
  CombinerWorld world;
  world.addScopes({{100, Kind::KXC}, {200, Kind::KXF}, {300, Kind::KXC}});
  world.plug({{0, 1, 1, 0}, {1, 1, 2, 0}});
  world.combiner->update();
  world.settle();
  const auto combined = world.combinedItems();
  ASSERT_EQ(combined.size(), 1u);
  EXPECT_EQ(combined[0]->getErrorCode(), DeviceListItemCombinedOscilloscope::kInvalidCombinationError);
  EXPECT_FALSE(combined[0]->openOscilloscope(false));
}

TEST(CombinerTest, UpdateWhileANotificationSearchesNeverOverlapsWalks) {
  CombinerWorld world;
  world.bus.setPinCallCost(50us);
  world.addScopes({{300}, {200}, {100}, {400}});
  world.plug({{0, 0, 1, 1}, {1, 0, 2, 1}});
  std::atomic<bool> stop{false};
  auto updater = std::async(std::launch::async, [&] {
    while (!stop.load())
      world.combiner->update();
  });
  for (int i = 0; i < 20; ++i) {
    DeviceList::UpdateScope bracket(world.list);
    world.list.add(makeFakeItem(9000 + i));
  }
  world.settle();
  stop = true;
  ASSERT_EQ(updater.wait_for(30s), std::future_status::ready) << "update never returned";
  world.settle();
  EXPECT_FALSE(world.bus.overlapSeen());
  EXPECT_EQ(world.combinations(), (std::vector<std::vector<uint32_t>>{{100, 200, 300}}));
}

TEST(CombinerTest, ACallbackInsideAWalkMayAskForAnUpdate) {
  CombinerWorld world;
  // The update the list's own notification asks for has run before the
  // cable is in: on a loaded machine it could otherwise combine the scopes
  // before the device below listens, and the removal would never be heard.
  world.addScopes({{300}, {200}});
  world.plug({{0, 0, 1, 1}});
  std::atomic<int> nested{0};
  // A device on a member hears of its removal inside the walk and asks
  // for an update, as a caller's event callback may.
  world.scopes[0]->removed.connect([&] {
    world.combiner->update();
    ++nested;
  });
  auto first = std::async(std::launch::async, [&] { world.combiner->update(); });
  ASSERT_EQ(first.wait_for(30s), std::future_status::ready) << "update inside the walk hangs";
  world.settle();
  // The removal reaches the member's device through the list's event loop,
  // which a loaded machine may not have run that far yet.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (nested.load() == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(1ms);
    world.settle();
  }
  EXPECT_EQ(nested.load(), 1);
  EXPECT_EQ(world.combinedItems().size(), 1u);
}

}  // namespace
}  // namespace Zorvan::Test
