// Trigger inputs and outputs of a device, over a device that makes its
// inputs usable in block mode only, as an oscilloscope does.

#include "devices/abstract_channel.h"
#include "devices/trigger_inputs.h"
#include "devices/trigger_outputs.h"
#include "hw/settings_test_values.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Keeps its descriptors and states in the object itself, beside logs of what the lists tell it, so
// the tests can see what was stored or passed on behind the public calls.
class ModeDevice : public TriggerInputs, public TriggerOutputs {
public:
  ModeDevice(std::vector<TriggerInputDescriptor> inputs,
             std::vector<TriggerOutputDescriptor> outputs)
      : inputDescriptors(std::move(inputs)), outputDescriptors(std::move(outputs)) {
    addInputs(inputDescriptors, inputStates);
    addOutputs(outputDescriptors, outputStates);
  }

  bool isAvailable(const TriggerInput& input) override { return isAvailableEx(input, mode); }
  bool isAvailableEx(const TriggerInput&, uint32_t measureMode) override {
    return measureMode == kBlock;
  }
  bool isTriggered(const TriggerInput& input) override { return input.getId() == triggeredId; }
  // Reads the event and enabled flag back from the output during the call, so a notification sent
  // before the new value was stored would log the old one.
  void outputChanged(const TriggerOutput& output) override {
    changes.push_back({output.getId(), output.isEnabled(), output.getEvent()});
  }
  bool trigger(uint32_t id) override {
    fired.push_back(id);
    return true;
  }

  struct Change {
    uint32_t id;
    bool enabled;
    uint32_t event;
    bool operator==(const Change&) const = default;
  };

  uint32_t mode = kBlock;
  uint32_t triggeredId = 0;
  std::vector<Change> changes;
  std::vector<uint32_t> fired;
  std::vector<TriggerInputDescriptor> inputDescriptors;
  std::vector<TriggerOutputDescriptor> outputDescriptors;
  std::vector<TriggerInputState> inputStates;
  std::vector<TriggerOutputState> outputStates;
};

// Returns a temporary that is built directly in the caller's variable, so nothing is copied or
// moved after the constructor has tied the lists to the member vectors.
ModeDevice makeDevice() {
  // Bit n of a mask offers kind or event n: 0b11 offers kinds 0 and 1, 0x20 event 5, 0b1010 events
  // 1 and 3. The empty masks and 0xF8000, whose lowest bit is 15, leave nothing valid to choose.
  return ModeDevice({{0x300100, "EXT 1", 0b11}, {0x300200, "EXT 2", 0}, {7, "HIGH", 0xF8000}},
                    {{0x300101, "OUT 1", 0x20}, {0x300201, "OUT 2", 0}, {9, "OUT 3", 0b1010}});
}

TEST(TriggerLists, InitialKindsAndEventsAreTheLowestOfTheirMasks) {
  ModeDevice device = makeDevice();
  ASSERT_EQ(device.TriggerInputs::getCount(), 3u);
  ASSERT_EQ(device.inputStates.size(), 3u);
  const std::vector<uint32_t> kinds{0, 15, 15};  // bits from 15 on are no kinds
  for (uint16_t i = 0; i < 3; ++i) {
    EXPECT_EQ(device.getInput(i)->getKind(), kinds[i]);
    EXPECT_FALSE(device.getInput(i)->isEnabled());
  }
  EXPECT_EQ(device.getInput(0)->getName(), "EXT 1");
  EXPECT_EQ(device.getInput(1)->getId(), 0x300200u);
  EXPECT_EQ(device.getInput(3), nullptr);
  // The lowest set bits of 0x20 and 0b1010 are 5 and 1; the empty mask between them falls back to
  // 6, where an input falls back to 15.
  const std::vector<uint32_t> events{5, 6, 1};
  for (uint16_t i = 0; i < 3; ++i) {
    EXPECT_EQ(device.getOutput(i)->getEvent(), events[i]);
    EXPECT_FALSE(device.getOutput(i)->isEnabled());
  }
  EXPECT_EQ(device.getOutput(3), nullptr);
  EXPECT_FALSE(device.getOutput(1)->trigger());
  EXPECT_TRUE(device.fired.empty());
}

TEST(TriggerLists, InputsOutsideBlockModeReadEmptyAndKeepTheirState) {
  ModeDevice device = makeDevice();
  TriggerInput& input = *device.getInput(0);
  input.setEnabled(true);
  input.setKind(1);
  device.mode = kStream;
  EXPECT_FALSE(input.isEnabled());
  EXPECT_EQ(input.getKinds(), 0u);
  EXPECT_EQ(input.getKind(), 15u);
  EXPECT_EQ(input.getKindsEx(kBlock), 0b11u);
  EXPECT_EQ(input.getKindsEx(kStream), 0u);
  EXPECT_EQ(input.getKindsEx(2), 0u);
  // Both setters must do nothing here: the stored state still says enabled, and kind 1 rather than
  // 0 comes back once the mode is block again.
  input.setEnabled(false);
  input.setKind(0);
  EXPECT_TRUE(device.inputStates[0].enabled);
  device.mode = kBlock;
  EXPECT_TRUE(input.isEnabled());
  EXPECT_EQ(input.getKind(), 1u);
  EXPECT_EQ(input.getKinds(), 0b11u);
}

TEST(TriggerLists, KindsOutsideTheMaskAreIgnored) {
  ModeDevice device = makeDevice();
  TriggerInput& input = *device.getInput(0);
  // 2 and 14 are absent from the mask, 15 is the value for no kind, and 64 and 0xFFFFFFFF exceed
  // the width of even a 64-bit mask, where an unchecked shift would be undefined.
  for (const uint32_t kind : {2u, 14u, 15u, 63u, 64u, 0xFFFFFFFFu}) {
    input.setKind(kind);
    EXPECT_EQ(input.getKind(), 0u) << kind;
  }
  input.setKind(1);
  EXPECT_EQ(input.getKind(), 1u);
}

TEST(TriggerLists, TriggeredAsksTheDevice) {
  ModeDevice device = makeDevice();
  device.triggeredId = 0x300200;
  EXPECT_FALSE(device.getInput(0)->isTriggered());
  EXPECT_TRUE(device.getInput(1)->isTriggered());
  EXPECT_TRUE(device.getInput(1)->isAvailableEx(kBlock));
  EXPECT_FALSE(device.getInput(1)->isAvailableEx(kStream));
}

TEST(TriggerLists, OutputChangesAreToldOnceAfterTheyAreStored) {
  ModeDevice device = makeDevice();
  TriggerOutput& output = *device.getOutput(2);
  output.setEnabled(false);
  EXPECT_TRUE(device.changes.empty());
  output.setEnabled(true);
  output.setEnabled(true);
  output.setEvent(1);  // the present event
  output.setEvent(0);  // not in the mask
  output.setEvent(6);
  // 35 is 3 modulo 32, so a shift that wraps in a 32-bit mask would take it for event 3, which
  // this mask does offer.
  output.setEvent(35);
  output.setEvent(3);
  EXPECT_EQ(device.changes, (std::vector<ModeDevice::Change>{{9, true, 1}, {9, true, 3}}));
}

TEST(TriggerLists, OnlyTheManualEventFiresByHand) {
  ModeDevice device = makeDevice();
  // Output 0 holds event 5, the only one its mask offers, and reaches the device; output 2 holds
  // event 1 and is refused before the device is asked.
  EXPECT_TRUE(device.getOutput(0)->trigger());
  EXPECT_FALSE(device.getOutput(2)->trigger());
  EXPECT_EQ(device.fired, std::vector<uint32_t>{0x300101});
}

TEST(TriggerLists, ADeviceWithoutTriggersHasEmptyLists) {
  ModeDevice device({}, {});
  EXPECT_EQ(device.TriggerInputs::getCount(), 0u);
  EXPECT_EQ(device.TriggerOutputs::getCount(), 0u);
  EXPECT_EQ(device.getInput(0), nullptr);
  EXPECT_EQ(device.getOutput(0), nullptr);
}

TEST(TriggerLists, BaseFormsAreAlwaysAvailableNeverTriggered) {
  // Overrides nothing, so the answers are the base classes' defaults. As isAvailable is true,
  // getKind gives the lowest bit of 0b100, which is 2, although isAvailableEx denies block mode.
  class Plain : public TriggerInputs, public TriggerOutputs {};
  Plain plain;
  std::vector<TriggerInputDescriptor> inputs{{1, "IN", 0b100}};
  std::vector<TriggerInputState> states;
  plain.addInputs(inputs, states);
  const TriggerInput& input = *plain.getInput(0);
  EXPECT_TRUE(input.isAvailable());
  EXPECT_FALSE(input.isAvailableEx(kBlock));
  EXPECT_FALSE(input.isTriggered());
  EXPECT_EQ(input.getKind(), 2u);
  EXPECT_FALSE(plain.TriggerOutputs::trigger(1));
}

TEST(AbstractChannel, KeepsItsIndex) {
  const AbstractChannel channel(3);
  EXPECT_EQ(channel.getIndex(), 3);
}

}  // namespace
