#include "hw/remote_scope_fixture.h"
#include "list/abstract_device_list_item.h"
#include "list/device_list.h"
#include "network/hardware_oscilloscope_zviss.h"
#include "network/zvip_error_exception.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

constexpr uint32_t kAvc = 35;  // a battery model

class RemoteOpen : public RemoteScopeFixture {
protected:
  // Only the server connection is left.
  bool noInstrumentConnectionLeft() {
    return eventually([&] { return m_simulated->connectionCount() == 1; });
  }

  std::shared_ptr<HardwareOscilloscopeZVISS> openDirectly(uint32_t serial) {
    return std::dynamic_pointer_cast<HardwareOscilloscopeZVISS>(
        m_server->openOscilloscope(serial));
  }
};

struct EventLog {
  std::atomic<int> removed{0};
  std::atomic<int> battery{0};
};

void recordEvent(void* data, uint32_t event, uint32_t) {
  auto* log = static_cast<EventLog*>(data);
  if (event == 1)
    ++log->removed;
  if (event == 11)
    ++log->battery;
}

TEST_F(RemoteOpen, RefusalsReachTheCallerAndLeaveNoConnection) {
  const uint32_t itemHandle = shareRemote(kKxf);
  struct Case {
    int16_t code;
    int32_t status;
  };
  for (const Case c : {Case{5, ZORVAN_HW_STATUS_OBJECT_GONE},
                       Case{3, ZORVAN_HW_STATUS_UNSUCCESSFUL},
                       Case{6, ZORVAN_HW_STATUS_UNSUCCESSFUL}}) {
    m_simulated->respondWithError(0x102, c.code);
    EXPECT_EQ(zorvan_hw_devicelistitem_open_oscilloscope(itemHandle), 0u);
    EXPECT_EQ(zorvan_hw_get_last_status(), c.status) << c.code;
    EXPECT_TRUE(noInstrumentConnectionLeft()) << c.code;
  }
  m_simulated->answerNormally(0x102);
  // An error to the description fails the open without reading it.
  m_simulated->respondWithError(0x400, 1);
  EXPECT_EQ(zorvan_hw_devicelistitem_open_oscilloscope(itemHandle), 0u);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  EXPECT_TRUE(noInstrumentConnectionLeft());
  m_simulated->answerNormally(0x400);
  // The server knows no such instrument.
  try {
    m_server->openOscilloscope(0x7FFFFFF0);
    ADD_FAILURE() << "no refusal";
  } catch (const ZVIP::ErrorException& error) {
    EXPECT_EQ(error.getCode(), 5);
  }
  EXPECT_TRUE(noInstrumentConnectionLeft());
  EXPECT_NE(open(itemHandle), 0u) << "the instrument itself still opens";
}

TEST_F(RemoteOpen, OneOpenPerItemUnlessForcedAndAGoneDeviceIsAskedForAgain) {
  uint32_t serial = 0;
  const uint32_t itemHandle = shareRemote(kKxf, &serial);
  const uint32_t first = zorvan_hw_devicelistitem_open_oscilloscope(itemHandle);
  ASSERT_NE(first, 0u);
  EXPECT_EQ(zorvan_hw_devicelistitem_open_oscilloscope(itemHandle), 0u);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  uint32_t forced = 0;
  uint32_t length = sizeof forced;
  ASSERT_TRUE(zorvan_hw_object_io(0, 80, &serial, sizeof serial, &forced, &length));
  ASSERT_NE(forced, 0u);
  EXPECT_EQ(m_simulated->requestCount(0x102), 1u) << "force shares the open hardware";
  const auto listed = list().getBySerialNumber(serial);
  zorvan_hw_object_close(first);
  drain();
  EXPECT_TRUE(listed->isOscilloscopeOpen()) << "counted twice";
  zorvan_hw_object_close(forced);
  drain();
  EXPECT_FALSE(listed->isOscilloscopeOpen());
  AbstractHardwareZVISS::waitForDeferredDestructions();

  EXPECT_NE(open(itemHandle), 0u);
  EXPECT_EQ(m_simulated->requestCount(0x102), 2u) << "the server was asked again";
}

TEST_F(RemoteOpen, TwoThreadsOpeningAtOnceMakeOneConnection) {
  const uint32_t itemHandle = shareRemote(kKxf);
  m_simulated->delay(0x400, std::chrono::milliseconds(100));
  uint32_t handles[2] = {};
  std::vector<std::thread> threads;
  for (uint32_t& handle : handles)
    threads.emplace_back([&handle, itemHandle] {
      handle = zorvan_hw_devicelistitem_open_oscilloscope(itemHandle);
    });
  for (std::thread& thread : threads)
    thread.join();
  for (const uint32_t handle : handles)
    remember(handle);
  EXPECT_NE(handles[0] == 0, handles[1] == 0) << "one open, one refusal";
  EXPECT_EQ(m_simulated->requestCount(0x102), 1u);
  EXPECT_EQ(m_simulated->instrumentConnectionCount(), 1u);
}

TEST_F(RemoteOpen, AServerWithAnOpenDeviceIsOnlyLetGoByForce) {
  const uint32_t scope = open(shareRemote(kKxf));
  ASSERT_NE(scope, 0u);
  EXPECT_FALSE(m_server->disconnect(false));
  EXPECT_FALSE(m_server->remove(false));
  EXPECT_TRUE(m_server->disconnect(true));
  EXPECT_EQ(m_server->getStatus(), 0u);
}

TEST_F(RemoteOpen, AClosedInstrumentConnectionRemovesTheDeviceOnItsOwnLoop) {
  uint32_t serial = 0;
  const uint32_t itemHandle = shareRemote(kKxf, &serial);
  const uint32_t scope = open(itemHandle);
  ASSERT_NE(scope, 0u);
  EventLog log;
  zorvan_hw_object_set_event_callback(scope, recordEvent, &log);

  const auto hardware = openDirectly(serial);
  ASSERT_TRUE(hardware);
  // The flag is set before the signal runs its slots, and the caller's event
  // comes from a slot before this one: only the slot itself tells it ran.
  enum SlotThread { NotYet, OnTheLoop, Elsewhere };
  std::atomic<SlotThread> slotThread{NotYet};
  hardware->removed.connect(
    [&] { slotThread = hardware->isEventLoopThread() ? OnTheLoop : Elsewhere; });

  m_simulated->closeInstrumentConnections(serial);
  ASSERT_TRUE(eventually([&] { return log.removed.load() == 1; })) << "no event 1";
  ASSERT_TRUE(eventually([&] { return hardware->isRemoved(); }));
  ASSERT_TRUE(eventually([&] { return slotThread.load() != NotYet; })) << "no removed signal";
  EXPECT_EQ(slotThread.load(), OnTheLoop);
  // The handle goes once the library's loop has run the erasure.
  EXPECT_TRUE(eventually([&] {
    drain();
    return zorvan_hw_oscilloscope_verify_sample_rate_ex(scope, 1e6, 2, 8, nullptr, 0) == 0.0;
  }));
  EXPECT_NE(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
  uint32_t word = 0;
  uint32_t length = sizeof word;
  EXPECT_EQ(hardware->io(0x12345, nullptr, 0, reinterpret_cast<uint8_t*>(&word), &length), 1u);
}

TEST_F(RemoteOpen, ATwinOutlivingItsInstrumentGivesTheDefaults) {
  m_simulated->raiseVerifyVersion(true);
  uint32_t serial = 0;
  shareRemote(kKxf, &serial);
  auto hardware = openDirectly(serial);
  ASSERT_TRUE(hardware);
  const auto twin =
      std::dynamic_pointer_cast<AbstractHardwareOscilloscopeVerify>(hardware->getVerify());
  ASSERT_TRUE(twin);
  const std::vector<bool> one{true, false, false, false};
  EXPECT_GT(twin->verifySampleRate(1, 8, one, 1e6), 0.0) << "asked while the instrument lives";
  hardware.reset();
  AbstractHardwareZVISS::waitForDeferredDestructions();
  const uint64_t asked = m_simulated->requestCount(0x403);
  EXPECT_EQ(twin->verifySampleRate(1, 8, one, 1e6), 0.0);
  EXPECT_FALSE(twin->isChannelAvailable(0, 1, 8, one, 1e6));
  EXPECT_EQ(m_simulated->requestCount(0x403), asked) << "nothing is sent for a gone instrument";
}

TEST_F(RemoteOpen, AServerDisconnectRemovesItsItemsAndTheirOpenDevices) {
  uint32_t serial = 0;
  const uint32_t scope = open(shareRemote(kKxf, &serial));
  ASSERT_NE(scope, 0u);
  EventLog log;
  zorvan_hw_object_set_event_callback(scope, recordEvent, &log);
  m_simulated->closeConnections();
  ASSERT_TRUE(eventually([&] { return log.removed.load() == 1; })) << "no event 1";
  ASSERT_TRUE(eventually([&] {
    drain();
    return item(serial) == 0;
  }));
}

TEST_F(RemoteOpen, BatteryRecordsChangeTheFieldsAndRaiseEventElevenOnChangeOnly) {
  uint32_t serial = 0;
  shareRemote(kAvc, &serial);
  const auto hardware = openDirectly(serial);
  ASSERT_TRUE(hardware);
  // The battery model's state was pushed before the description came.
  ASSERT_TRUE(eventually([&] { return hardware->hasBattery.load(); }));
  std::atomic<int> changes{0};
  hardware->eventSignal.connect([&](Event event, uint32_t) {
    if (event == Event::BatteryStatusChanged)
      ++changes;
  });
  const auto record = [&](uint8_t charger, size_t size = 13) {
    std::vector<uint8_t> bytes = {1, 42, 0x10, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, charger};
    bytes.resize(size);
    return bytes;
  };
  // The first differs from the pushed state; the second equals it; the
  // third changes byte 12 only; the fourth is a byte short.
  for (const auto& bytes : {record(0), record(0), record(1), record(0, 12)})
    ASSERT_TRUE(m_simulated->pushEvent(serial, 0x302, bytes));
  // A marker: once it is handled, every record before it was.
  ASSERT_TRUE(m_simulated->pushEvent(serial, 0x302, record(0)));
  ASSERT_TRUE(eventually([&] { return changes.load() == 3; }));
  EXPECT_EQ(hardware->batteryCharge.load(), 42);
  EXPECT_EQ(hardware->batteryTimeToEmpty.load(), 16);
  EXPECT_EQ(hardware->batteryTimeToFull.load(), -1);
  EXPECT_TRUE(hardware->batteryCharging.load());
  EXPECT_FALSE(hardware->batteryChargerConnected.load());
}

TEST_F(RemoteOpen, EventsSentBeforeTheDescriptionArriveAfterConstructionInOrder) {
  uint32_t serial = 0;
  shareRemote(kKxf, &serial);
  m_simulated->delay(0x400, std::chrono::milliseconds(300));
  std::shared_ptr<HardwareOscilloscopeZVISS> hardware;
  std::thread opener([&] { hardware = openDirectly(serial); });
  ASSERT_TRUE(eventually([&] { return m_simulated->requestCount(0x400) == 1; }));
  for (const uint8_t charge : {10, 20, 30})
    m_simulated->pushEvent(serial, 0x302, {1, charge, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0});
  opener.join();
  ASSERT_TRUE(hardware);
  EXPECT_TRUE(eventually([&] { return hardware->batteryCharge.load() == 30; }));
}

TEST_F(RemoteOpen, GenericCallResultsFollowTheServersErrorCodes) {
  uint32_t serial = 0;
  const uint32_t scope = open(shareRemote(kKxf, &serial));
  ASSERT_NE(scope, 0u);
  // The demo driver answers 2 for a code it does not know.
  uint8_t out[16] = {};
  uint32_t length = sizeof out;
  EXPECT_FALSE(zorvan_hw_object_io(scope, 0x7654321, nullptr, 0, out, &length));
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  // The construction byte needs a channel: the demo answers "bad input".
  length = 1;
  EXPECT_FALSE(zorvan_hw_object_io(scope, 0x50001, nullptr, 0, out, &length));
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  // With one, the KXF demo's byte comes back.
  const uint16_t channel = 0;
  length = 1;
  ASSERT_TRUE(zorvan_hw_object_io(scope, 0x50001, &channel, sizeof channel, out, &length));
  EXPECT_EQ(length, 1u);
  EXPECT_EQ(out[0], 1);
  // No output asked for: the server is told a capacity of 0.
  const uint8_t end = 0;
  EXPECT_TRUE(zorvan_hw_object_io(scope, 0x1090001, &end, 1, nullptr, nullptr));
}

}  // namespace
