/*
 * Tests the device list item directly, without the C functions: whose identity it reports, how it
 * counts openings per type, and when it announces a change. OpenEdges listens to the item's signal
 * and keeps the transitions, so tests can compare what was announced with what isOpen() and
 * openedBy() answer. The last tests cover opening from several threads and the release of the
 * hardware together with the item.
 */
#include "hw/fake_device_list_item.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

constexpr DeviceType kScopeType = DeviceType::Oscilloscope;
constexpr DeviceType kGeneratorType = DeviceType::Generator;

// Records the item's canOpenChanged edges as (type, open after the edge).
class OpenEdges {
public:
  // The handler captures this, so the recorder has to stay where it was built. The scoped
  // connection member also rules out copying.
  explicit OpenEdges(AbstractDeviceListItem& item)
      : m_connection(item.canOpenChanged.connect(
            [this](const AbstractDeviceListItem& changed, DeviceType type) {
              // Emitted outside the item's lock: asking the item back works.
              edges.push_back({type, changed.isOpen(type)});
            })) {}

  struct Edge {
    DeviceType type;
    bool open;
    bool operator==(const Edge&) const = default;
  };
  std::vector<Edge> edges;

private:
  // Declared after edges, so the vector exists before the handler can run and outlives the
  // connection.
  boost::signals2::scoped_connection m_connection;
};

TEST(DeviceListItem, StartsEmptyWithoutHardware) {
  FakeDeviceListItem item(FakeItemSpec{});
  EXPECT_TRUE(item.isRemovable());
  EXPECT_EQ(item.getName(), "");
  EXPECT_EQ(item.getCalibrationDate(), 0u);
  EXPECT_EQ(item.getVersion().toUInt64(), 0u);
  EXPECT_EQ(item.getProductId(), ProductID::None);
  EXPECT_EQ(item.getSerialNumber(), 0u);
  EXPECT_EQ(item.getErrorCode(), 0u);
  EXPECT_EQ(item.getTypes(), 0u);
  EXPECT_FALSE(item.getOscilloscopeHardware());
  EXPECT_FALSE(item.isAnyOpen());
  // Force does not help here: without hardware there is nothing to hand out, so the result is a
  // null pointer.
  EXPECT_FALSE(item.openOscilloscope(true));
  EXPECT_FALSE(item.openGenerator());
}

TEST(DeviceListItem, TakesIdentityFromTheOscilloscopeHardware) {
  HardwareInfo scope = fakeInfo(1234, 17);
  scope.nameSuffix = "-S";
  scope.calibrationDate = 0x07E80A1F;
  scope.evidValue = 99;
  scope.version = Version(1, 2, 3, 4, "b");
  FakeItemSpec spec;
  spec.oscilloscope = scope;
  // Differs from the oscilloscope in serial number and product id, so the checks below show that
  // the oscilloscope's values win when both are present.
  spec.generator = fakeInfo(5678, 18);
  spec.removable = false;
  FakeDeviceListItem item(spec);
  EXPECT_FALSE(item.isRemovable());
  EXPECT_EQ(item.getName(), "Kalvix KXA");
  EXPECT_EQ(item.getShortName(), "KXA");
  EXPECT_EQ(item.getNameSuffix(), "-S");
  EXPECT_EQ(item.getCalibrationDate(), 0x07E80A1Fu);
  EXPECT_EQ(item.getVersion().toString(), "1.2.3.4b");
  EXPECT_EQ(item.getProductId(), static_cast<ProductID>(17));
  EXPECT_EQ(item.getSecondModelNumber(), 99u);
  EXPECT_EQ(item.getSerialNumber(), 1234u);
  EXPECT_EQ(item.getTypes(), 3u);
  EXPECT_TRUE(item.hasOscilloscope());
  EXPECT_TRUE(item.hasGenerator());
  EXPECT_TRUE(item.getOscilloscopeHardware());
}

TEST(DeviceListItem, GeneratorOnlyItemTakesTheGeneratorsIdentity) {
  FakeItemSpec spec;
  spec.generator = fakeInfo(5678, 18);
  spec.generator->name = "Kalvix KXG";
  FakeDeviceListItem item(spec);
  EXPECT_EQ(item.getName(), "Kalvix KXG");
  EXPECT_EQ(item.getSerialNumber(), 5678u);
  // Only the generator bit, 2, is set.
  EXPECT_EQ(item.getTypes(), 2u);
  EXPECT_FALSE(item.hasOscilloscope());
  EXPECT_FALSE(item.getOscilloscopeHardware());
}

TEST(DeviceListItem, RecordsItsSetUpError) {
  FakeItemSpec spec;
  spec.error = {4, 10005};
  FakeDeviceListItem item(spec);
  EXPECT_EQ(item.getErrorCode(), 4u);
  EXPECT_EQ(item.getErrorSubCode(), 10005u);
}

TEST(DeviceListItem, OpenedByNamesWhoHoldsTheType) {
  auto item = makeFakeItem(1, 0, true);
  EXPECT_EQ(item->openedBy(kScopeType), "");
  // An empty name still marks the type as open. It reads back as "Unknown", since an empty answer
  // means closed.
  item->markOpened(kGeneratorType, "");
  EXPECT_EQ(item->openedBy(kGeneratorType), "Unknown");
  item->markClosed(kGeneratorType);
  EXPECT_EQ(item->openedBy(kGeneratorType), "");
  item->markOpened(kGeneratorType, "lab-pc");
  EXPECT_EQ(item->openedBy(kGeneratorType), "lab-pc");
  // An opening through the item itself is held by "Local", while markOpened() records the name it
  // is given.
  ASSERT_TRUE(item->openOscilloscope(false));
  EXPECT_EQ(item->openedBy(kScopeType), "Local");
}

TEST(DeviceListItem, OpenAndCloseEdgesEmitCanOpenChanged) {
  auto item = makeFakeItem(1, 0, true);
  OpenEdges recorder(*item);
  EXPECT_EQ(item->openOscilloscope(false), item->getOscilloscopeHardware());
  EXPECT_TRUE(item->isOscilloscopeOpen());
  EXPECT_FALSE(item->openOscilloscope(false));
  // Forced, an open item is handed out again and counted twice.
  EXPECT_EQ(item->openOscilloscope(true), item->getOscilloscopeHardware());
  item->oscilloscopeClosed();
  EXPECT_TRUE(item->isOscilloscopeOpen());
  item->oscilloscopeClosed();
  EXPECT_FALSE(item->isOscilloscopeOpen());
  // The count goes 1, stays 1 for the refused opening, then 2, 1 and 0. Only the steps from 0 to 1
  // and from 1 to 0 are announced, which makes two edges for the five calls.
  EXPECT_EQ(recorder.edges, std::vector<OpenEdges::Edge>({{kScopeType, true}, {kScopeType, false}}));
}

TEST(DeviceListItem, AnOpenGeneratorIsNotHandedOutAgain) {
  auto item = makeFakeItem(1, 0, true);
  EXPECT_EQ(item->openGenerator(), item->generatorHardware());
  // Created after the first opening, so an empty record proves that the refused second attempt
  // announces nothing.
  OpenEdges recorder(*item);
  EXPECT_FALSE(item->openGenerator());
  EXPECT_TRUE(recorder.edges.empty());
  EXPECT_TRUE(item->isGeneratorOpen());
  EXPECT_FALSE(item->isOscilloscopeOpen());
  EXPECT_TRUE(item->isAnyOpen());
  item->generatorClosed();
  EXPECT_FALSE(item->isAnyOpen());
}

TEST(DeviceListItem, TypesTheItemLacksAreIgnored) {
  auto item = makeFakeItem(1);
  OpenEdges recorder(*item);
  item->markOpened(kGeneratorType, "x");
  item->markClosed(kGeneratorType);
  EXPECT_FALSE(item->isGeneratorOpen());
  EXPECT_EQ(item->openedBy(kGeneratorType), "");
  EXPECT_FALSE(item->openGenerator());
  // A value outside the two known types reads as closed.
  EXPECT_FALSE(item->isOpen(static_cast<DeviceType>(7)));
  EXPECT_TRUE(recorder.edges.empty());
}

TEST(DeviceListItem, ACloseWithoutOpenLeavesTheTypeClosed) {
  auto item = makeFakeItem(1);
  OpenEdges recorder(*item);
  // The count must not drop below zero. At -1 the next opening would only bring it back to 0, and
  // the type would look closed while in use.
  item->oscilloscopeClosed();
  EXPECT_FALSE(item->isOscilloscopeOpen());
  EXPECT_EQ(item->openedBy(kScopeType), "");
  EXPECT_TRUE(item->openOscilloscope(false));
  EXPECT_TRUE(item->isOscilloscopeOpen());
  item->oscilloscopeClosed();
  // The second close finds the type already closed and adds no edge.
  item->oscilloscopeClosed();
  EXPECT_FALSE(item->isOscilloscopeOpen());
  EXPECT_EQ(recorder.edges, std::vector<OpenEdges::Edge>({{kScopeType, true}, {kScopeType, false}}));
}

TEST(DeviceListItem, ConcurrentOpensHandTheHardwareOutOnce) {
  // Whether the threads really collide depends on scheduling, so the race is repeated with a fresh
  // item each time.
  for (int round = 0; round < 50; ++round) {
    auto item = makeFakeItem(1, 0, true);
    std::atomic<int> scopes{0};
    std::atomic<int> generators{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back([&] {
        // Without force, exactly one of the four threads may receive each piece of hardware; the
        // others get null.
        if (item->openOscilloscope(false))
          ++scopes;
        if (item->openGenerator())
          ++generators;
      });
    }
    for (std::thread& thread : threads)
      thread.join();
    EXPECT_EQ(scopes.load(), 1);
    EXPECT_EQ(generators.load(), 1);
  }
}

TEST(DeviceListItem, ReleasesItsHardwareWithIt) {
  auto item = makeFakeItem(1, 0, true);
  // Weak pointers observe without owning, so the item is the only owner left when it is reset.
  // Both expire only if nothing else kept a reference.
  std::weak_ptr<AbstractHardwareOscilloscope> scope = item->getOscilloscopeHardware();
  std::weak_ptr<AbstractHardwareGenerator> generator = item->generatorHardware();
  item.reset();
  EXPECT_TRUE(scope.expired());
  EXPECT_TRUE(generator.expired());
}

}  // namespace
