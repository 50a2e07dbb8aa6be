// The device base over a fake driver: identity, events, removal, object io
// and the lifetime rules when the caller lets go inside a callback.

#include "devices/abstract_device.h"
#include "hw/event_recorder.h"
#include "hw/fakes/fake_hardware_oscilloscope.h"
#include "support/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Adds nothing to the base but a constructor to create it with, so what the tests see is the
// base's own behaviour.
class TestDevice : public AbstractDevice {
public:
  explicit TestDevice(std::shared_ptr<AbstractHardware> hardware)
      : AbstractDevice(std::move(hardware)) {}
};

TEST(AbstractDevice, AnswersTheDriversIdentity) {
  auto scope = std::make_shared<FakeHardwareOscilloscope>(fakeCapabilities(), fakeIdentity());
  auto device = AbstractDevice::create<TestDevice>(scope);
  EXPECT_EQ(device->getSerialNumber(), 27182u);
  EXPECT_EQ(device->getName(), "Kalvix KXC");
  EXPECT_EQ(device->getShortName(), "KXC");
  EXPECT_EQ(device->getNameSuffix(), "-XMS");
  EXPECT_EQ(device->getCalibrationDate(), 0x07EA0C1Fu);
  EXPECT_EQ(device->getProductId(), 36u);
  EXPECT_EQ(device->getHardware(), scope);
}

TEST(AbstractDevice, PassesDriverEventsToTheCallback) {
  auto scope = std::make_shared<FakeHardwareOscilloscope>();
  auto device = AbstractDevice::create<TestDevice>(scope);
  scope->postDataReady();  // no callback yet: nothing, nothing queued
  // Lets the early event drain before a callback exists. Without this wait it could arrive after
  // the attach and be counted as a third event.
  scope->waitForEvents();
  EventRecorder events;
  events.attach(*device);
  scope->postEarthLockError(2);
  scope->postTriggered();
  // Events are delivered on the driver's loop, so the recorder is read only after that loop has
  // caught up.
  scope->waitForEvents();
  const auto received = events.received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[0].first, Event::EarthLockError);
  EXPECT_EQ(received[0].second, 2u);
  EXPECT_EQ(received[1].first, Event::Triggered);
}

TEST(AbstractDevice, ADoubleRemovalIsReportedOnce) {
  auto scope = std::make_shared<FakeHardwareOscilloscope>();
  auto device = AbstractDevice::create<TestDevice>(scope);
  EventRecorder events;
  events.attach(*device);
  scope->remove();
  // A second notice for the same removal; the recorder must still hold a single Removed event.
  scope->notifyRemoved();
  EXPECT_TRUE(device->isRemoved());
  const auto received = events.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].first, Event::Removed);
  // A removed device still answers from the driver's record.
  EXPECT_EQ(device->getSerialNumber(), 0u);
}

TEST(AbstractDevice, ADriverRemovedBeforeTheDeviceMakesItRemoved) {
  auto scope = std::make_shared<FakeHardwareOscilloscope>();
  // The removal happens before the device exists, so the device can't learn of it from a later
  // signal and has to pick up the state when it is created.
  scope->remove();
  auto device = AbstractDevice::create<TestDevice>(scope);
  EXPECT_TRUE(device->isRemoved());
}

TEST(AbstractDevice, ObjectIoReachesTheDriver) {
  HardwareInfo info;
  // A value that differs from the zero in the output byte, so reading 9 back proves that the
  // request reached this driver's record.
  info.ewarValue = 9;
  auto device = AbstractDevice::create<TestDevice>(
      std::make_shared<FakeHardwareOscilloscope>(fakeCapabilities(), info));
  uint8_t out = 0;
  uint32_t count = 1;
  EXPECT_EQ(device->io(0x40005, nullptr, 0, &out, &count), IoResult::Done);
  EXPECT_EQ(out, 9);
  EXPECT_EQ(device->io(0x12345, nullptr, 0, nullptr, nullptr), IoResult::UnknownCode);
}

TEST(AbstractDevice, DestructionCutsTheDriverLooseAndReleasesIt) {
  auto scope = std::make_shared<FakeHardwareOscilloscope>();
  std::weak_ptr<FakeHardwareOscilloscope> watched = scope;
  // Moving the pointer in leaves the device as the driver's only owner; the test itself watches
  // through a weak pointer.
  auto device = AbstractDevice::create<TestDevice>(std::move(scope));
  EXPECT_EQ(watched.lock()->eventSignal.num_slots(), 1u);
  // Holds the driver past the device's end so that its slot counts can still be read. Both must be
  // 0, or a later signal would call into a destroyed device.
  auto keep = watched.lock();
  device.reset();
  EXPECT_EQ(keep->eventSignal.num_slots(), 0u);
  EXPECT_EQ(keep->removed.num_slots(), 0u);
  // This was the last known share. If the driver survives it, the device's destruction left a
  // reference behind.
  keep.reset();
  EXPECT_TRUE(watched.expired());
}

TEST(AbstractDevice, ClosingInsideTheCallbackEndsAfterTheCallback) {
  auto scope = std::make_shared<FakeHardwareOscilloscope>();
  std::weak_ptr<FakeHardwareOscilloscope> watchedScope = scope;
  auto device = AbstractDevice::create<TestDevice>(std::move(scope));
  std::weak_ptr<TestDevice> watched = device;
  std::atomic<bool> aliveAfterRelease{false};
  Gate done;
  // The callback stored in the device captures holder, and holder owns the device. This ring keeps
  // the device alive until the callback itself empties holder.
  auto holder = std::make_shared<std::shared_ptr<TestDevice>>(std::move(device));
  (*holder)->setEventCallback([holder, &watched, &aliveAfterRelease, &done](Event, uint32_t) {
    // The caller's only reference goes here, as a handle closed in a callback.
    holder->reset();
    // The device must outlive the running callback even though its last outside reference has just
    // gone.
    aliveAfterRelease = !watched.expired();
    // Opened last, so that the flag is written before the test thread goes on to read it.
    done.open();
  });
  // The device now holds the driver's last share: its destruction must move
  // off the driver's loop, which the driver's destructor stops.
  watchedScope.lock()->postDataReady();
  done.wait();
  // The callback's end doesn't mean the device is gone yet; its destruction was handed elsewhere
  // and has to be waited for before the weak pointers are checked.
  AbstractDevice::waitForDeferredDestructions();
  // Polls for the driver's end for at most 500 times 10 ms, about 5 seconds, so a leak fails the
  // test instead of hanging it.
  for (int i = 0; i < 500 && !watchedScope.expired(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(aliveAfterRelease.load());
  EXPECT_TRUE(watched.expired());
  EXPECT_TRUE(watchedScope.expired());
}

TEST(AbstractDevice, ASlotInFlightKeepsTheDeviceUntilItReturns) {
  auto scope = std::make_shared<FakeHardwareOscilloscope>();
  auto device = AbstractDevice::create<TestDevice>(scope);
  std::weak_ptr<TestDevice> watched = device;
  // The first gate tells the test that the callback is running, the second holds it there until
  // the device has been let go.
  Gate entered;
  Gate release;
  std::atomic<bool> destroyedInside{false};
  device->setEventCallback([&](Event, uint32_t) {
    entered.open();
    release.wait();
    // Taken after the release gate, when the caller's reference is already gone: only the delivery
    // in progress can still keep the device alive.
    destroyedInside = watched.expired();
  });
  scope->postDataReady();
  entered.wait();
  // Another thread lets go while the callback blocks on the driver's loop.
  std::thread closer([&device] { device.reset(); });
  // The join must return while the callback is still blocked. If letting go waited for the
  // callback, this would deadlock, since the release gate opens only afterwards.
  closer.join();
  EXPECT_FALSE(watched.expired());
  release.open();
  // First the loop has to leave the callback, then the deferred destruction has to finish; only
  // then may the device be expected gone.
  scope->waitForEvents();
  AbstractDevice::waitForDeferredDestructions();
  EXPECT_FALSE(destroyedInside.load());
  EXPECT_TRUE(watched.expired());
  // Nothing reaches the gone device.
  scope->postDataReady();
  // The driver outlives the device here, so an event posted now would run into freed memory if a
  // slot were still connected.
  scope->waitForEvents();
}

}  // namespace
