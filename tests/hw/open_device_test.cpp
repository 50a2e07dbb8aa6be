// Opening device-list items: the open exports and the open routine over
// fake items in the real library's device list, the open count that the
// device object gives back, and the device's lifetime around removal and
// callbacks.

#include "api/open_device.h"
#include "core/event_loop.h"
#include "core/handle_list.h"
#include "core/status.h"
#include "devices/hardware_oscilloscope_virtual_block_mode.h"
#include "devices/oscilloscope.h"
#include "hw/exports_test_support.h"
#include "hw/fake_device.h"
#include "hw/fake_device_list_item.h"
#include "library/library_context.h"
#include "list/device_list.h"
#include "network/zvip_error_exception.h"
#include "support/gate.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Builds the fake device over whichever hardware the item handed out.
std::shared_ptr<AbstractDevice> buildFake(const AbstractDeviceListItem::Hardware& hardware,
                                          DeviceType type, bool /*ignoreHardwareEvents*/) {
  // Anything that is not an oscilloscope takes the generator pointer, so a further device type
  // would need a branch of its own here.
  if (type == DeviceType::Oscilloscope)
    return AbstractDevice::create<FakeDevice>(hardware.oscilloscope);
  return AbstractDevice::create<FakeDevice>(hardware.generator);
}

// Each test runs against a freshly initialised library. Exports work on a handle, so their items
// go through listed() first, while open() calls the routine directly and also takes an item that
// is in no list.
class OpenDevice : public testing::Test {
protected:
  OpenDevice() { zorvan_hw_init(); }
  // The body's local variables are destroyed before this runs, so items and pointers held by a
  // test are let go while the library is still up.
  ~OpenDevice() override { zorvan_hw_fini(); }

  // The pointer is dereferenced unchecked, so the helpers built on it belong between an init and
  // its fini.
  static LibraryContext& context() { return *get_library_context(); }

  // Lists the item and hands out its handle.
  static uint32_t listed(const std::shared_ptr<AbstractDeviceListItem>& item) {
    // Tests pass temporaries such as makeFakeItem(14) to this helper, so the library's lists have
    // to keep the item alive from here on.
    context().getDeviceList().add(item);
    return context().getHandleList().add(item);
  }

  static uint32_t open(const std::shared_ptr<AbstractDeviceListItem>& item,
                       DeviceType type = DeviceType::Oscilloscope, bool force = false,
                       const DeviceBuilder& build = buildFake) {
    // A status left by an earlier refused call would otherwise still be there when a test expects
    // success after this open.
    set_status(ZORVAN_HW_STATUS_SUCCESS);
    return open_device_list_item(item, type, force, build);
  }

  template <typename T = AbstractRefCountObject>
  static std::shared_ptr<T> objectOf(uint32_t handle) {
    // A handle without an object and an object of another type both give null. A result that is
    // stored keeps the device alive beyond the close of its handle, so tests of the lifetime hold
    // a weak pointer instead or drop the result in time.
    auto object = context().getHandleList().get(handle);
    return object ? std::dynamic_pointer_cast<T>(*object) : nullptr;
  }

  // The marker runs after everything queued before it, so the return means that earlier tasks are
  // done. Calling this from a task of the loop would leave the loop waiting for itself.
  static void drainLoop() {
    std::promise<void> done;
    context().getEventLoop().post([&] { done.set_value(); });
    done.get_future().wait();
  }
};

TEST_F(OpenDevice, MasksOtherThanOneTypeAreRefusedWithTheItemUntouched) {
  auto item = makeFakeItem(11, 0, true);
  const uint32_t handle = listed(item);
  // The masks cover no type at all (0), both types at once (3 = 1 | 2), and single bits that stand
  // for neither type (4 and the top bit).
  for (const uint32_t mask : {0u, 3u, 4u, 0x80000000u}) {
    EXPECT_EQ(zorvan_hw_devicelistitem_open_device(handle, mask), 0u) << mask;
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_DEVICE_TYPE) << mask;
  }
  // A refused mask must not take an open count, not even for one of the two types that mask 3
  // names.
  EXPECT_FALSE(item->isAnyOpen());
  EXPECT_TRUE(zorvan_hw_devicelistitem_can_open(handle, kScope));
  EXPECT_TRUE(zorvan_hw_devicelistitem_can_open(handle, kGenerator));
}

TEST_F(OpenDevice, OnlyOpenDeviceExplainsAMissingTypeByTheItemsError) {
  // Both exports are asked for the same missing type. openDevice is the status expected of the one
  // that takes a mask, openByType that of the export made for the type.
  struct Case {
    const char* name;
    AbstractDeviceListItem::Error error;
    bool hasScope;
    uint32_t mask;
    int32_t openDevice;
    int32_t openByType;
  };
  // A non-zero second number of the error is negated into the status: {4, 10003} gives -10003.
  // With 0 there, the first number decides. In the last row the item has no error to explain the
  // missing generator, so both exports give the plain invalid value.
  const Case cases[] = {
      {"own failure code", {4, 10003}, false, kScope, -10003, ZORVAN_HW_STATUS_INVALID_VALUE},
      {"initialisation", {4, 0}, false, kScope, ZORVAN_HW_STATUS_INITIALIZATION_FAILED,
       ZORVAN_HW_STATUS_INVALID_VALUE},
      {"firmware", {1, 0}, false, kScope, ZORVAN_HW_STATUS_INVALID_FIRMWARE,
       ZORVAN_HW_STATUS_INVALID_VALUE},
      {"eeprom", {2, 0}, false, kGenerator, ZORVAN_HW_STATUS_INVALID_EEPROM,
       ZORVAN_HW_STATUS_INVALID_VALUE},
      {"generator of a scope", {0, 0}, true, kGenerator, ZORVAN_HW_STATUS_INVALID_VALUE,
       ZORVAN_HW_STATUS_INVALID_VALUE},
  };
  for (const Case& c : cases) {
    FakeItemSpec spec;
    if (c.hasScope)
      spec.oscilloscope = fakeInfo(20);
    spec.error = c.error;
    auto item = std::make_shared<FakeDeviceListItem>(spec);
    const uint32_t handle = listed(item);
    EXPECT_EQ(zorvan_hw_devicelistitem_open_device(handle, c.mask), 0u) << c.name;
    EXPECT_EQ(status(), c.openDevice) << c.name;
    // The mask chooses the export, so a new row with any mask other than kScope is asked as a
    // generator.
    const uint32_t byType = c.mask == kScope ? zorvan_hw_devicelistitem_open_oscilloscope(handle)
                                             : zorvan_hw_devicelistitem_open_generator(handle);
    EXPECT_EQ(byType, 0u) << c.name;
    EXPECT_EQ(status(), c.openByType) << c.name;
    EXPECT_FALSE(item->isAnyOpen()) << c.name;
  }
}

TEST_F(OpenDevice, HandlesThatNameNoItemAreRefused) {
  auto item = makeFakeItem(12);
  // This gives a handle that is valid but leads to a device, which has to be refused just like 0
  // and a number that was never handed out.
  const uint32_t device = open(item);
  ASSERT_NE(device, 0u);
  for (const uint32_t handle : {0u, device, 0xBADu}) {
    EXPECT_EQ(zorvan_hw_devicelistitem_open_oscilloscope(handle), 0u);
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
    EXPECT_EQ(zorvan_hw_devicelistitem_open_device(handle, kScope), 0u);
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
  }
  // The library goes down in the middle of the test. The item itself is still good, so the
  // refusals that follow can only come from the state of the library.
  zorvan_hw_fini();
  EXPECT_EQ(zorvan_hw_devicelistitem_open_generator(1), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(open_device_list_item(item, DeviceType::Oscilloscope, false, buildFake), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
  // Restores the init that the fixture's destructor pairs with its fini.
  zorvan_hw_init();
}

TEST_F(OpenDevice, AnItemOpensOnceUntilItsDeviceIsGone) {
  auto item = makeFakeItem(13, 0, true);
  const uint32_t itemHandle = listed(item);
  // Both types go through the same item, so the second round also needs the first to have left
  // nothing open.
  for (const DeviceType type : {DeviceType::Oscilloscope, DeviceType::Generator}) {
    // The enum's values serve as bit positions of the mask, so renumbering DeviceType would break
    // the match with the exports.
    const uint32_t mask = 1u << static_cast<uint32_t>(type);
    const uint32_t first = open(item, type);
    ASSERT_NE(first, 0u);
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
    // This extra reference keeps the device object alive when its handle is closed below.
    auto firstDevice = objectOf(first);
    EXPECT_FALSE(zorvan_hw_devicelistitem_can_open(itemHandle, mask));
    // Room for "Local" and its terminator, 6 of the 8 bytes.
    char by[8];
    zorvan_hw_devicelistitem_opened_by(itemHandle, mask, by, sizeof by);
    EXPECT_STREQ(by, "Local");

    EXPECT_EQ(open(item, type), 0u);
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);

    // The handle's close alone does not release the item while the device
    // object lives on.
    zorvan_hw_object_close(first);
    EXPECT_FALSE(zorvan_hw_devicelistitem_can_open(itemHandle, mask));
    // The last reference goes here, and the destruction of the device gives the open count back.
    firstDevice.reset();
    EXPECT_TRUE(zorvan_hw_devicelistitem_can_open(itemHandle, mask));

    const uint32_t again = open(item, type);
    ASSERT_NE(again, 0u);
    // The pointer is only a temporary, so the close on the next line drops the last reference and
    // frees the item at once.
    EXPECT_NE(objectOf(again), nullptr);
    zorvan_hw_object_close(again);
    EXPECT_TRUE(zorvan_hw_devicelistitem_can_open(itemHandle, mask));
  }
}

TEST_F(OpenDevice, AGeneratorOpensThroughTheExports) {
  auto item = makeFakeItem(21, 0, true);
  const uint32_t itemHandle = listed(item);
  // The exports take no builder, so unlike open() they build a real device over the fake hardware.
  // Its serial number 21 comes from the item's fake info.
  const uint32_t first = zorvan_hw_devicelistitem_open_device(itemHandle, kGenerator);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_hw_device_get_serial_number(first), 21u);
  // The device was opened by mask and is now asked for by type: both exports have to respect the
  // same open count.
  EXPECT_EQ(zorvan_hw_devicelistitem_open_generator(itemHandle), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  EXPECT_FALSE(zorvan_hw_devicelistitem_can_open(itemHandle, kGenerator));
  zorvan_hw_object_close(first);
  EXPECT_TRUE(zorvan_hw_devicelistitem_can_open(itemHandle, kGenerator));
  const uint32_t second = zorvan_hw_devicelistitem_open_generator(itemHandle);
  EXPECT_NE(second, 0u);
  EXPECT_EQ(zorvan_hw_device_get_type(second), 2u);
}

TEST_F(OpenDevice, AnOscilloscopeOpensThroughTheExports) {
  const uint32_t itemHandle = listed(makeFakeItem(23));
  const uint32_t first = zorvan_hw_devicelistitem_open_device(itemHandle, kScope);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(zorvan_hw_device_get_type(first), 1u);
  EXPECT_EQ(zorvan_hw_devicelistitem_open_oscilloscope(itemHandle), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  EXPECT_FALSE(zorvan_hw_devicelistitem_can_open(itemHandle, kScope));
  // A weak pointer watches the object without prolonging its life, which a stored objectOf()
  // result would do.
  const std::weak_ptr<AbstractRefCountObject> firstObject = objectOf(first);
  zorvan_hw_object_close(first);
  // With no callback running, the close destroys the device before it returns; no wait is needed
  // here.
  EXPECT_TRUE(firstObject.expired());
  EXPECT_TRUE(zorvan_hw_devicelistitem_can_open(itemHandle, kScope));
  const uint32_t second = zorvan_hw_devicelistitem_open_oscilloscope(itemHandle);
  ASSERT_NE(second, 0u);
  // The first object is gone, so lock() gives null and the comparison asks whether the second
  // handle leads to a live object.
  EXPECT_NE(objectOf(second), firstObject.lock());
}

TEST_F(OpenDevice, AnOscilloscopeThatCannotBeBuiltLeavesTheItemClosed) {
  auto scope = std::make_shared<FakeHardwareOscilloscope>(fakeCapabilities(), fakeInfo(24));
  // Kept so that the same hardware can be made usable again for the second attempt.
  const auto verify = scope->getVerify();
  scope->setVerify(nullptr);  // the constructor needs it
  FakeItemSpec spec;
  spec.oscilloscopeHardware = scope;
  const uint32_t itemHandle = listed(std::make_shared<FakeDeviceListItem>(spec));
  EXPECT_EQ(zorvan_hw_devicelistitem_open_oscilloscope(itemHandle), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(zorvan_hw_devicelistitem_can_open(itemHandle, kScope));
  // Item and hardware stay the same, so a success now shows that the failed attempt left no open
  // count behind.
  scope->setVerify(verify);
  EXPECT_NE(zorvan_hw_devicelistitem_open_oscilloscope(itemHandle), 0u);
}

TEST_F(OpenDevice, AGeneratorThatCannotBeBuiltLeavesTheItemClosed) {
  auto generator = std::make_shared<FakeHardwareGenerator>(fakeGeneratorCapabilities(),
                                                           fakeInfo(22));
  const auto verify = generator->getVerify();
  generator->setVerify(nullptr);  // the constructor needs it
  FakeItemSpec spec;
  // Only generator hardware is set, so the failure and the later success both concern the
  // generator's own count.
  spec.generatorHardware = generator;
  const uint32_t itemHandle = listed(std::make_shared<FakeDeviceListItem>(spec));
  EXPECT_EQ(zorvan_hw_devicelistitem_open_generator(itemHandle), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(zorvan_hw_devicelistitem_can_open(itemHandle, kGenerator));
  generator->setVerify(verify);
  EXPECT_NE(zorvan_hw_devicelistitem_open_generator(itemHandle), 0u);
  EXPECT_FALSE(zorvan_hw_devicelistitem_can_open(itemHandle, kGenerator));
}

TEST_F(OpenDevice, RacingOpensGetExactlyOneHandle) {
  const uint32_t itemHandle = listed(makeFakeItem(14));
  constexpr int kThreads = 8;
  // Every thread writes its own element, so the vector needs no lock; it is read only after all
  // joins.
  std::vector<uint32_t> handles(kThreads);
  Gate start;
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      // The gate holds the early threads back until all eight exist, which makes their opens
      // overlap as far as possible.
      start.wait();
      handles[i] = zorvan_hw_devicelistitem_open_oscilloscope(itemHandle);
    });
  }
  start.open();
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(std::count_if(handles.begin(), handles.end(), [](uint32_t h) { return h != 0; }), 1);
}

TEST_F(OpenDevice, AFailedBuildGivesTheOpenCountBackOnce) {
  auto item = makeFakeItem(15);
  const uint32_t itemHandle = listed(item);
  struct Case {
    const char* name;
    std::function<void()> fail;
    int32_t status;
  };
  // An item error with a code is passed on negated, 10005 as -10005, and one without a code
  // becomes the general failure. Of the two server errors, 5 turns into "object gone" and 7 into
  // the general failure.
  const Case cases[] = {
      {"standard exception", [] { throw std::runtime_error("constructor"); },
       ZORVAN_HW_STATUS_UNSUCCESSFUL},
      {"item error", [] { throw AbstractDeviceListItem::Error{4, 10005}; }, -10005},
      {"item error without a code", [] { throw AbstractDeviceListItem::Error{}; },
       ZORVAN_HW_STATUS_UNSUCCESSFUL},
      {"server: object gone", [] { throw ZVIP::ErrorException(5); },
       ZORVAN_HW_STATUS_OBJECT_GONE},
      {"server: other", [] { throw ZVIP::ErrorException(7); }, ZORVAN_HW_STATUS_UNSUCCESSFUL},
  };
  for (const Case& c : cases) {
    // Each case throws from fail(), so the return only satisfies the signature.
    const auto failing = [&c](const AbstractDeviceListItem::Hardware&, DeviceType,
                              bool) -> std::shared_ptr<AbstractDevice> {
      c.fail();
      return nullptr;
    };
    // One item serves all cases, so a count that stayed behind after one failure would also refuse
    // the opens after it.
    EXPECT_EQ(open(item, DeviceType::Oscilloscope, false, failing), 0u) << c.name;
    EXPECT_EQ(status(), c.status) << c.name;
    EXPECT_TRUE(zorvan_hw_devicelistitem_can_open(itemHandle, kScope)) << c.name;
  }
  // No device object at all is a failure too.
  EXPECT_EQ(open(item, DeviceType::Oscilloscope, false,
                 [](const auto&, DeviceType, bool) { return std::shared_ptr<AbstractDevice>(); }),
            0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);

  // Given back exactly once: a forced second view that fails leaves the
  // first opener's count alone.
  const uint32_t first = open(item);
  ASSERT_NE(first, 0u);
  // Forcing gets past the refusal of a second open. The count goes from 1 to 2 and, when the build
  // throws, back to 1; giving it back twice would make it 0 and the item would look free while the
  // first device is in use.
  EXPECT_EQ(open(item, DeviceType::Oscilloscope, true,
                 [](const auto&, DeviceType, bool) -> std::shared_ptr<AbstractDevice> {
                   throw std::bad_alloc();
                 }),
            0u);
  EXPECT_FALSE(zorvan_hw_devicelistitem_can_open(itemHandle, kScope));
  zorvan_hw_object_close(first);
  EXPECT_TRUE(zorvan_hw_devicelistitem_can_open(itemHandle, kScope));
}

TEST_F(OpenDevice, OnlyAStreamOnlyScopeIsOpenedInTheVirtualBlockMode) {
  for (const bool streamOnly : {false, true}) {
    FakeItemSpec spec;
    if (streamOnly)
      spec.oscilloscopeHardware = std::make_shared<FakeStreamScope>(2, fakeInfo(18));
    else
      spec.oscilloscopeHardware = std::make_shared<FakeHardwareOscilloscope>(fakeCapabilities(),
                                                                             fakeInfo(18));
    auto item = std::make_shared<FakeDeviceListItem>(spec);
    const uint32_t handle = zorvan_hw_devicelistitem_open_oscilloscope(listed(item));
    ASSERT_NE(handle, 0u) << streamOnly;
    // The reference stays valid after the temporary pointer is gone because the open handle keeps
    // the device, and with it the hardware.
    AbstractHardwareOscilloscope& built = objectOf<Oscilloscope>(handle)->getOscilloscopeHardware();
    const auto* wrapper = dynamic_cast<HardwareOscilloscopeVirtualBlockMode*>(&built);
    if (!streamOnly) {
      // Hardware with a block mode of its own has to be used as it is, without a wrapper.
      EXPECT_EQ(&built, spec.oscilloscopeHardware.get());
      continue;
    }
    ASSERT_NE(wrapper, nullptr);
    EXPECT_EQ(wrapper->getInner(), spec.oscilloscopeHardware);
    // Both mode bits are set: 1 for stream, 2 for block, which the wrapper adds.
    EXPECT_EQ(wrapper->getCapabilities().measureModes, 0b11u);
    EXPECT_EQ(wrapper->getInfo().serialNumber, 18u);
    EXPECT_EQ(zorvan_hw_device_get_serial_number(handle), 18u);
  }
}

TEST_F(OpenDevice, TheDeviceLivesUntilItsErasedHandleLetsGo) {
  auto scope = std::make_shared<FakeHardwareOscilloscope>(fakeCapabilities(), fakeInfo(17));
  FakeItemSpec spec;
  spec.oscilloscopeHardware = scope;
  const uint32_t itemHandle = listed(std::make_shared<FakeDeviceListItem>(spec));
  const uint32_t handle = zorvan_hw_devicelistitem_open_device(itemHandle, kScope);
  ASSERT_NE(handle, 0u);
  std::atomic<int> removedEvents{0};
  objectOf<EventObject>(handle)->setEventCallback([&](Event event, uint32_t) {
    if (event == Event::Removed)
      ++removedEvents;
  });

  Gate held, release;
  // This task occupies the event loop until release opens, so anything posted meanwhile has to
  // queue behind it.
  context().getEventLoop().post([&] {
    held.open();
    release.wait();
  });
  // Without this wait the removal could be posted and carried out before the loop is blocked.
  held.wait();
  scope->remove();
  scope->notifyRemoved();
  // The loop is still blocked, so the event must have been raised directly by the notification and
  // not by a loop task.
  EXPECT_EQ(removedEvents.load(), 1);
  // The erasure waits for the loop: the device still answers.
  EXPECT_EQ(zorvan_hw_device_get_serial_number(handle), 17u);
  EXPECT_FALSE(zorvan_hw_object_is_removed(handle));
  EXPECT_FALSE(zorvan_hw_devicelistitem_can_open(itemHandle, kScope));
  // The gate must open before drainLoop(), whose marker is queued behind the blocked task and
  // would never run otherwise.
  release.open();
  drainLoop();
  EXPECT_EQ(zorvan_hw_device_get_serial_number(handle), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
  EXPECT_TRUE(zorvan_hw_devicelistitem_can_open(itemHandle, kScope));
  // The erasure of the handle must not raise the event a second time.
  EXPECT_EQ(removedEvents.load(), 1);
}

// What a callback sees of its own device.
struct CallbackState {
  // Must be filled in before the callback is installed, since the callback closes whatever handle
  // it finds here.
  uint32_t handle = 0;
  std::atomic<int> calls{0};
  Gate entered;
  Gate release;
  bool blocks = false;
};

void closingCallback(void* data, uint32_t /*event*/, uint32_t /*value*/) {
  auto* state = static_cast<CallbackState*>(data);
  ++state->calls;
  // In the blocking form the callback only reports that it has begun and waits, and the test
  // closes the handle from another thread. Otherwise the callback closes its own device while it
  // is running on it.
  if (state->blocks) {
    state->entered.open();
    state->release.wait();
  } else {
    zorvan_hw_object_close(state->handle);
  }
}

TEST_F(OpenDevice, ClosingFromTheCallbackOrDuringItEndsTheDeviceAfterIt) {
  for (const bool fromAnotherThread : {false, true}) {
    auto scope = std::make_shared<FakeHardwareOscilloscope>(fakeCapabilities(), fakeInfo(18));
    FakeItemSpec spec;
    spec.oscilloscopeHardware = scope;
    const uint32_t itemHandle = listed(std::make_shared<FakeDeviceListItem>(spec));
    // The callback gets a bare pointer to this state, so no callback may still be running when the
    // round ends; waitForEvents() below sees to that.
    CallbackState state;
    state.handle = zorvan_hw_devicelistitem_open_oscilloscope(itemHandle);
    state.blocks = fromAnotherThread;
    std::weak_ptr<AbstractRefCountObject> watched = objectOf(state.handle);
    zorvan_hw_object_set_event_callback(state.handle, closingCallback, &state);
    scope->postEarthLockError(0);
    if (fromAnotherThread) {
      state.entered.wait();
      // The join also shows that a close does not wait for a running callback: release opens only
      // later, so a close that waited would hang the test here.
      std::thread([&] { zorvan_hw_object_close(state.handle); }).join();
      EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
      // The running callback still holds its device.
      EXPECT_FALSE(watched.expired());
      state.release.open();
    }
    // The second event comes when the handle is closed or about to be. It must not reach the
    // callback, which is why the count stays at 1.
    scope->postEarthLockError(1);
    scope->waitForEvents();
    // No callback began once the device was let go.
    EXPECT_EQ(state.calls.load(), 1);
    // The last reference may be dropped inside the device's own callback, in which case the
    // destruction is put off. The object and the item's count can be checked only after that has
    // finished.
    AbstractDevice::waitForDeferredDestructions();
    EXPECT_TRUE(watched.expired());
    EXPECT_TRUE(zorvan_hw_devicelistitem_can_open(itemHandle, kScope));
  }
}

TEST_F(OpenDevice, ADeviceOutlivingItsItemReleasesNothing) {
  // The item is deliberately not listed: a list would keep it alive and the reset below would not
  // destroy it.
  auto item = makeFakeItem(19);
  const uint32_t handle = open(item);
  ASSERT_NE(handle, 0u);
  std::weak_ptr<AbstractDeviceListItem> watched = item;
  item.reset();
  // Shows that an open device does not own its item, so its destruction has to cope with an item
  // that is already gone.
  EXPECT_TRUE(watched.expired());
  zorvan_hw_object_close(handle);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
}

}  // namespace
