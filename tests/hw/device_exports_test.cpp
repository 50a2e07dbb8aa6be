// The device part of the C interface (identity, network peer, trigger
// inputs and outputs, wireless trigger module) on device objects over fake
// drivers, through the real library's handle list.

#include "combined/wireless_trigger_module.h"
#include "core/event_loop.h"
#include "core/handle_list.h"
#include "core/status.h"
#include "devices/generator.h"
#include "devices/oscilloscope.h"
#include "hw/exports_test_support.h"
#include "hw/fake_device.h"
#include "hw/fake_device_list_item.h"
#include "hw/fakes/fake_hardware_generator.h"
#include "hw/fakes/fake_hardware_oscilloscope.h"
#include "hw/fakes/fake_network_scope.h"
#include "library/library_context.h"
#include "list/device_list.h"
#include "support/gate.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <functional>
#include <future>
#include <string>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// A device without trigger lists.
class BareDevice : public AbstractDevice {
public:
  // BareDevice takes its driver and adds nothing to AbstractDevice, while FakeDevice, used by the
  // fixture's helpers, serves trigger lists. Tests that need the "no trigger lists" answers, or
  // only the identity and network calls, build on this one.
  explicit BareDevice(std::shared_ptr<AbstractHardware> hardware)
      : AbstractDevice(std::move(hardware)) {}
};

// The tests share one pattern: build a device over a fake driver, put it into the library's real
// handle list, call the C functions with the handle, and check the answer and then status(). The
// status has to be read before the next C call, because that call reports its own result in the
// same place, successes included.
class DeviceExports : public testing::Test {
protected:
  // The library context has to exist before handleOf can reach its handle list, so every test
  // starts with the library initialized and ends with zorvan_hw_fini in the destructor. A test
  // that shuts the library down itself must initialize it again before it returns.
  DeviceExports() { zorvan_hw_init(); }
  ~DeviceExports() override { zorvan_hw_fini(); }

  // Registers the object directly, without going through a device list or an open call. This lets
  // a test hand any reference-counted object to the C functions, including ones that are no
  // device.
  static uint32_t handleOf(const std::shared_ptr<AbstractRefCountObject>& object) {
    return get_library_context()->getHandleList().add(object);
  }

  // A device over a scope with these trigger descriptors, and its handle.
  uint32_t scopeDevice(std::vector<TriggerInputDescriptor> inputs,
                       std::vector<TriggerOutputDescriptor> outputs = {}) {
    // Starts from the common fake capabilities and replaces just the trigger lists, so the
    // remaining values stay the same in every test. Passing {} for the inputs gives a scope with
    // none.
    OscilloscopeCapabilities capabilities = fakeCapabilities();
    capabilities.triggerInputs = std::move(inputs);
    capabilities.triggerOutputs = std::move(outputs);
    m_scope = std::make_shared<FakeHardwareOscilloscope>(capabilities, fakeIdentity());
    // The device is built on the same driver object that m_scope keeps, so a test can change or
    // inspect the driver after the device exists. A second call replaces both members, which gives
    // a table-driven test a fresh pair for each row.
    m_device = AbstractDevice::create<FakeDevice>(m_scope);
    return handleOf(m_device);
  }

  // The generator counterpart of scopeDevice; it takes outputs only, and the inputs stay as the
  // common fake generator capabilities define them.
  uint32_t generatorDevice(std::vector<TriggerOutputDescriptor> outputs) {
    GeneratorCapabilities capabilities = fakeGeneratorCapabilities();
    capabilities.triggerOutputs = std::move(outputs);
    m_generator = std::make_shared<FakeHardwareGenerator>(capabilities, fakeIdentity());
    m_device = AbstractDevice::create<FakeDevice>(m_generator);
    return handleOf(m_device);
  }

  // Each helper sets only the driver member of its own kind, so the other one stays null unless a
  // test has called both. m_device is the device made by the latest helper call.
  std::shared_ptr<FakeHardwareOscilloscope> m_scope;
  std::shared_ptr<FakeHardwareGenerator> m_generator;
  std::shared_ptr<FakeDevice> m_device;
};

// --- Identity ---------------------------------------------------------------

TEST_F(DeviceExports, IdentityComesFromTheDriversRecord) {
  const uint32_t handle = scopeDevice({});
  EXPECT_EQ(zorvan_hw_device_get_product_id(handle), 36u);
  EXPECT_EQ(zorvan_hw_device_get_serial_number(handle), 27182u);
  // Day 31 in bits 31..24, month 12 in bits 23..16, the year below.
  EXPECT_EQ(zorvan_hw_device_get_calibration_date(handle), (31u << 24) | (12u << 16) | 2026u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);

  char buffer[32];
  // A null buffer of size 0 asks for the length alone. The answer counts the characters without
  // the terminator, so a caller needs 15 bytes for this name of 14.
  EXPECT_EQ(zorvan_hw_device_get_name(handle, nullptr, 0), 14u);
  EXPECT_EQ(zorvan_hw_device_get_name(handle, buffer, sizeof buffer), 14u);
  EXPECT_STREQ(buffer, "Kalvix KXC-XMS");
  // The fill byte shows how far the next call writes. With a size of 5 it stores four characters
  // and the terminator and leaves buffer[5] as 'x', yet still answers the full length of 14, which
  // is how a caller notices the cut.
  std::memset(buffer, 'x', sizeof buffer);
  EXPECT_EQ(zorvan_hw_device_get_name(handle, buffer, 5), 14u);
  // Both strings get an explicit length of 6 because the compared bytes contain a terminator in
  // the middle; without it the literal would end after "Kalv" and the untouched sixth byte would
  // go unchecked.
  EXPECT_EQ(std::string(buffer, 6), std::string("Kalv\0x", 6));
  EXPECT_EQ(zorvan_hw_device_get_name_short(handle, buffer, sizeof buffer), 7u);
  EXPECT_STREQ(buffer, "KXC-XMS");
  EXPECT_EQ(zorvan_hw_device_get_name_shortest(handle, buffer, sizeof buffer), 3u);
  EXPECT_STREQ(buffer, "KXC");
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);

  // A removed device answers as long as its handle resolves: here while
  // the library's loop, which erases the handle, is held.
  Gate held, release;
  // The posted task blocks the loop until release opens. Waiting on held first makes sure the loop
  // is really inside this task before the driver is removed; otherwise the handle could be erased
  // before the serial number is read.
  get_library_context()->getEventLoop().post([&] {
    held.open();
    release.wait();
  });
  held.wait();
  m_scope->remove();
  EXPECT_EQ(zorvan_hw_device_get_serial_number(handle), 27182u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  release.open();
  // The gates stay until the loop has left them.
  std::promise<void> drained;
  // held and release are locals that the first task uses by reference, so the test must not return
  // while that task may still be inside release.wait(). This second task runs after it, and its
  // promise tells the test that the loop has moved on.
  get_library_context()->getEventLoop().post([&] { drained.set_value(); });
  drained.get_future().wait();
}

TEST_F(DeviceExports, AnEmptySuffixMakesShortAndShortestAlike) {
  HardwareInfo info = fakeIdentity();
  info.nameSuffix.clear();
  const uint32_t handle = handleOf(AbstractDevice::create<BareDevice>(
      std::make_shared<FakeHardwareOscilloscope>(fakeCapabilities(), info)));
  // Both arrays start zeroed because the comparison below covers all 16 bytes, not just the text.
  // Uninitialized bytes behind the terminator could make two equal names differ.
  std::array<char, 16> shortName{}, shortest{};
  EXPECT_EQ(zorvan_hw_device_get_name_short(handle, shortName.data(), shortName.size()), 3u);
  EXPECT_EQ(zorvan_hw_device_get_name_shortest(handle, shortest.data(), shortest.size()), 3u);
  EXPECT_EQ(shortName, shortest);
}

TEST_F(DeviceExports, FieldsTheInstrumentDidNotGiveAreNotSupported) {
  // HardwareInfo{} leaves every identity field at its default, and the driver is a plain fake
  // scope instead of a FakeNetworkScope, so the address and port calls have no peer to report
  // either.
  const uint32_t handle = handleOf(AbstractDevice::create<BareDevice>(
      std::make_shared<FakeHardwareOscilloscope>(fakeCapabilities(), HardwareInfo{})));
  char buffer[4] = "abc";
  const std::function<uint32_t()> calls[] = {
      [&] { return zorvan_hw_device_get_product_id(handle); },
      [&] { return zorvan_hw_device_get_serial_number(handle); },
      [&] { return zorvan_hw_device_get_calibration_date(handle); },
      [&] { return zorvan_hw_device_get_name(handle, buffer, sizeof buffer); },
      [&] { return zorvan_hw_device_get_name_short(handle, buffer, sizeof buffer); },
      [&] { return zorvan_hw_device_get_name_shortest(handle, buffer, sizeof buffer); },
      [&] { return zorvan_hw_device_get_ip_address(handle, buffer, sizeof buffer); },
      [&] { return uint32_t{zorvan_hw_device_get_ip_port(handle)}; },
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    // Clearing the status before each call proves that this very call reported NOT_SUPPORTED.
    // Without it, a function that forgot to set a status would pass on the value left by the row
    // before.
    set_status(ZORVAN_HW_STATUS_SUCCESS);
    EXPECT_EQ(calls[i](), 0u) << "call " << i;
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED) << "call " << i;
  }
  // The three name calls and the address call were all given this buffer; a call that answers 0
  // must leave the caller's text as it was, without even writing a terminator.
  EXPECT_STREQ(buffer, "abc");
}

TEST_F(DeviceExports, HandlesOfOtherObjectsAndNoLibrary) {
  // An EventObject is a valid entry of the handle list but no device, so it tests the type check,
  // whereas 0 and 0xBAD test the lookup itself. All three must end in the same status.
  const uint32_t item = handleOf(std::make_shared<EventObject>());
  char buffer[8] = "abcdefg";
  const std::function<uint32_t(uint32_t)> calls[] = {
      [](uint32_t h) { return zorvan_hw_device_get_product_id(h); },
      [](uint32_t h) { return zorvan_hw_device_get_calibration_date(h); },
      [&](uint32_t h) { return zorvan_hw_device_get_name(h, buffer, sizeof buffer); },
      [&](uint32_t h) { return zorvan_hw_device_get_ip_address(h, buffer, sizeof buffer); },
      [](uint32_t h) { return uint32_t{zorvan_hw_device_get_ip_port(h)}; },
      [](uint32_t h) { return uint32_t{zorvan_hw_device_trigger_get_input_count(h)}; },
      [](uint32_t h) { return uint32_t{zorvan_hw_device_trigger_output_get_enabled(h, 0)}; },
      [](uint32_t h) { return uint32_t{zorvan_hw_device_has_wireless_trigger_module(h)}; },
  };
  for (const uint32_t handle : {0u, item, 0xBADu}) {
    for (size_t i = 0; i < std::size(calls); ++i) {
      EXPECT_EQ(calls[i](handle), 0u) << "call " << i;
      EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE) << "call " << i;
    }
  }
  // After the shutdown the same calls answer LIBRARY_NOT_INITIALIZED even for item, which was
  // registered a moment ago, so the library check takes precedence over the handle check.
  zorvan_hw_fini();
  for (size_t i = 0; i < std::size(calls); ++i) {
    EXPECT_EQ(calls[i](item), 0u) << "call " << i;
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED) << "call " << i;
  }
  EXPECT_STREQ(buffer, "abcdefg");
  // Balances the zorvan_hw_fini above, so that the fixture's destructor again has an initialized
  // library to shut down.
  zorvan_hw_init();
}

TEST_F(DeviceExports, AddressAndPortOfANetworkInstrument) {
  auto scope = std::make_shared<FakeNetworkScope>(fakeCapabilities(), fakeIdentity());
  const uint32_t handle = handleOf(AbstractDevice::create<BareDevice>(scope));
  char buffer[32];
  // Address and port are judged separately. In the last row the port query fails and answers 0
  // with UNSUCCESSFUL, while the address is still delivered. An empty address or a port of 0
  // counts as not given and becomes NOT_SUPPORTED.
  struct Case {
    const char* address;
    uint16_t port;
    bool portFails;
    uint32_t addressLength;
    int32_t addressStatus;
    uint16_t answeredPort;
    int32_t portStatus;
  };
  const Case cases[] = {
      {"192.0.2.7", 5025, false, 9, ZORVAN_HW_STATUS_SUCCESS, 5025, ZORVAN_HW_STATUS_SUCCESS},
      {"", 0, false, 0, ZORVAN_HW_STATUS_NOT_SUPPORTED, 0, ZORVAN_HW_STATUS_NOT_SUPPORTED},
      {"::1", 1, true, 3, ZORVAN_HW_STATUS_SUCCESS, 0, ZORVAN_HW_STATUS_UNSUCCESSFUL},
  };
  for (const Case& c : cases) {
    // Read afresh at every call.
    scope->setPeer(c.address, c.port, c.portFails);
    // Reset in every row so that a failing address call can be told from one that writes an empty
    // string: with an addressLength of 0 the buffer must still read "old".
    std::strcpy(buffer, "old");
    EXPECT_EQ(zorvan_hw_device_get_ip_address(handle, buffer, sizeof buffer), c.addressLength);
    EXPECT_EQ(status(), c.addressStatus) << c.address;
    EXPECT_STREQ(buffer, c.addressLength != 0 ? c.address : "old");
    EXPECT_EQ(zorvan_hw_device_get_ip_port(handle), c.answeredPort);
    EXPECT_EQ(status(), c.portStatus) << c.address;
  }
}

// --- Trigger inputs -----------------------------------------------------------

const std::vector<TriggerInputDescriptor> kInputs = {
    {0x300100, "EXT 1", 0b11},          // kinds 0 and 1
    {0x300200, "EXT 2", 0x8000},        // no kind below 15
    {0x300300, "", 0},                  // no kind, no name
};

TEST_F(DeviceExports, InputsAreListedAndFoundById) {
  const uint32_t handle = scopeDevice(kInputs);
  EXPECT_EQ(zorvan_hw_device_trigger_get_input_count(handle), 3u);
  struct Case {
    uint32_t id;
    uint16_t index;
    int32_t status;
  };
  // An id that matches no input is a valid question with the answer 0xFFFF and a success status;
  // only id 0 is rejected as a value. Callers therefore have to test the index as well as the
  // status.
  const Case cases[] = {
      {0x300200, 1, ZORVAN_HW_STATUS_SUCCESS},
      {0x300300, 2, ZORVAN_HW_STATUS_SUCCESS},
      {0x123456, 0xFFFF, ZORVAN_HW_STATUS_SUCCESS},
      {0, 0xFFFF, ZORVAN_HW_STATUS_INVALID_VALUE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zorvan_hw_device_trigger_get_input_index_by_id(handle, c.id), c.index) << c.id;
    EXPECT_EQ(status(), c.status) << c.id;
  }
  EXPECT_EQ(zorvan_hw_device_trigger_input_get_id(handle, 1), 0x300200u);
  char name[8];
  EXPECT_EQ(zorvan_hw_device_trigger_input_get_name(handle, 0, name, sizeof name), 5u);
  EXPECT_STREQ(name, "EXT 1");
  EXPECT_EQ(zorvan_hw_device_trigger_input_get_name(handle, 2, name, sizeof name), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  // With three inputs the valid indexes are 0 to 2, so 3 is the first one outside. It is reported
  // as INVALID_INPUT, distinct from the NOT_SUPPORTED of an input that exists but lacks the
  // property.
  EXPECT_EQ(zorvan_hw_device_trigger_input_get_id(handle, 3), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_INPUT);
}

TEST_F(DeviceExports, SetKindTakesOneSupportedKind) {
  const uint32_t handle = scopeDevice(kInputs);
  // get_kinds answers the whole mask, get_kind the single bit in effect. Before any choice that is
  // the lowest supported one: 0x1 out of 0b11.
  EXPECT_EQ(zorvan_hw_device_trigger_input_get_kinds(handle, 0), 0b11u);
  EXPECT_EQ(zorvan_hw_device_trigger_input_get_kind(handle, 0), 1u);
  struct Case {
    uint64_t requested;
    uint64_t answer;
    int32_t status;
  };
  // The rows build on each other and must keep their order. The first selects 0x2; the five
  // refused requests after it then answer 0x2, the kind still in effect, and the last row proves
  // that a valid change still works after the refusals.
  const Case cases[] = {
      {0x2, 0x2, ZORVAN_HW_STATUS_SUCCESS},
      {0x4, 0x2, ZORVAN_HW_STATUS_INVALID_VALUE},     // not a kind of the input
      {0x6, 0x2, ZORVAN_HW_STATUS_INVALID_VALUE},     // two bits
      {0x8000, 0x2, ZORVAN_HW_STATUS_INVALID_VALUE},  // bit 15 is no kind
      {0, 0x2, ZORVAN_HW_STATUS_INVALID_VALUE},
      {uint64_t{1} << 40, 0x2, ZORVAN_HW_STATUS_INVALID_VALUE},
      {0x1, 0x1, ZORVAN_HW_STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zorvan_hw_device_trigger_input_set_kind(handle, 0, c.requested), c.answer)
        << c.requested;
    EXPECT_EQ(status(), c.status) << c.requested;
  }
  // Only bits above 14: kind 15, read as bit 15; nothing can be set.
  EXPECT_EQ(zorvan_hw_device_trigger_input_get_kind(handle, 1), 0x8000u);
  EXPECT_EQ(zorvan_hw_device_trigger_input_set_kind(handle, 1, 0x1), 0x8000u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  // No kind at all.
  EXPECT_EQ(zorvan_hw_device_trigger_input_get_kind(handle, 2), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  // Getter and setter differ for an input without kinds: the getter above answers 0, whereas the
  // setter answers 0x8000. The status is NOT_SUPPORTED for both, so it is the reliable sign.
  EXPECT_EQ(zorvan_hw_device_trigger_input_set_kind(handle, 2, 0x1), 0x8000u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
}

TEST_F(DeviceExports, InputsOutsideBlockModeAreNotAvailableAndKeepTheirState) {
  const uint32_t handle = scopeDevice(kInputs);
  // Kind 0x2 differs from the initial 0x1, and the rows below try to disable the input and to set
  // 0x1 while it is unavailable. If one of those refused calls were stored after all, the checks
  // at the end would see it.
  EXPECT_TRUE(zorvan_hw_device_trigger_input_set_enabled(handle, 0, true));
  EXPECT_EQ(zorvan_hw_device_trigger_input_set_kind(handle, 0, 0x2), 0x2u);
  m_device->measureMode = FakeDevice::kStream;

  const std::function<uint64_t()> rows[] = {
      [&] { return uint64_t{zorvan_hw_device_trigger_input_get_enabled(handle, 0)}; },
      [&] { return uint64_t{zorvan_hw_device_trigger_input_set_enabled(handle, 0, false)}; },
      [&] { return zorvan_hw_device_trigger_input_get_kinds(handle, 0); },
      [&] { return zorvan_hw_device_trigger_input_get_kind(handle, 0); },
      [&] { return zorvan_hw_device_trigger_input_set_kind(handle, 0, 0x1); },
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(rows[i](), 0u) << "row " << i;
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_AVAILABLE) << "row " << i;
  }
  // The rows without the availability step still answer.
  EXPECT_FALSE(zorvan_hw_device_trigger_input_is_available(handle, 0));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_hw_device_trigger_input_get_id(handle, 0), 0x300100u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);

  // Back in block mode the stored choice is there again.
  m_device->measureMode = FakeDevice::kBlock;
  EXPECT_TRUE(zorvan_hw_device_trigger_input_is_available(handle, 0));
  EXPECT_TRUE(zorvan_hw_device_trigger_input_get_enabled(handle, 0));
  EXPECT_EQ(zorvan_hw_device_trigger_input_get_kind(handle, 0), 0x2u);
}

TEST_F(DeviceExports, ADeviceWithoutTriggerListsDoesNotSupportThem) {
  const uint32_t handle = handleOf(
      AbstractDevice::create<BareDevice>(std::make_shared<FakeHardwareOscilloscope>()));
  const std::function<uint64_t()> calls[] = {
      [&] { return uint64_t{zorvan_hw_device_trigger_get_input_count(handle)}; },
      [&] { return uint64_t{zorvan_hw_device_trigger_get_output_count(handle)}; },
      [&] { return uint64_t{zorvan_hw_device_trigger_input_get_enabled(handle, 0)}; },
      [&] { return uint64_t{zorvan_hw_device_trigger_output_get_event(handle, 0)}; },
  };
  for (size_t i = 0; i < std::size(calls); ++i) {
    EXPECT_EQ(calls[i](), 0u) << "call " << i;
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED) << "call " << i;
  }
  // Index lookups fail with 0xFFFF instead of 0, because 0 is the index of a real input.
  EXPECT_EQ(zorvan_hw_device_trigger_get_input_index_by_id(handle, 1), 0xFFFF);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
}

// --- Trigger outputs ----------------------------------------------------------

const std::vector<TriggerOutputDescriptor> kOutputs = {
    {0x300101, "EXT OUT", 0b100011},  // events 0, 1 and 5 (manual)
    {0x300102, "", 0},                // no event
};

TEST_F(DeviceExports, OutputEventsAndIndexes) {
  const uint32_t handle = generatorDevice(kOutputs);
  EXPECT_EQ(zorvan_hw_device_trigger_get_output_count(handle), 2u);
  EXPECT_EQ(zorvan_hw_device_trigger_get_output_index_by_id(handle, 0x300102), 1u);
  EXPECT_EQ(zorvan_hw_device_trigger_get_output_index_by_id(handle, 0), 0xFFFF);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  // An index past the last output is reported like an input's.
  EXPECT_EQ(zorvan_hw_device_trigger_output_get_id(handle, 2), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_INPUT);

  EXPECT_EQ(zorvan_hw_device_trigger_output_get_events(handle, 0), 0b100011u);
  EXPECT_EQ(zorvan_hw_device_trigger_output_get_event(handle, 0), 0x1u);
  // An output without events reads as the bit just above the highest event, 1 << 6 = 0x40,
  // comparable to the 0x8000 of an input without a usable kind. That bit can be read but never
  // selected, as the table below checks.
  EXPECT_EQ(zorvan_hw_device_trigger_output_get_event(handle, 1), 0x40u);  // event 6: none
  struct Case {
    uint64_t requested;
    uint64_t answer;
    int32_t status;
  };
  // The order matters here too: 0x2 is selected first, the four refused requests answer it
  // unchanged, and 0x20, the manual event 5, replaces it at the end.
  const Case cases[] = {
      {0x2, 0x2, ZORVAN_HW_STATUS_SUCCESS},
      {0x4, 0x2, ZORVAN_HW_STATUS_INVALID_VALUE},   // not an event of the output
      {0x3, 0x2, ZORVAN_HW_STATUS_INVALID_VALUE},   // two bits
      {0x40, 0x2, ZORVAN_HW_STATUS_INVALID_VALUE},  // bit 6 is no event
      {0, 0x2, ZORVAN_HW_STATUS_INVALID_VALUE},
      {0x20, 0x20, ZORVAN_HW_STATUS_SUCCESS},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zorvan_hw_device_trigger_output_set_event(handle, 0, c.requested), c.answer)
        << c.requested;
    EXPECT_EQ(status(), c.status) << c.requested;
  }
  // Eight bytes hold the seven characters of "EXT OUT" and the terminator exactly, so this is also
  // the smallest buffer that takes the name uncut.
  char name[8];
  EXPECT_EQ(zorvan_hw_device_trigger_output_get_name(handle, 0, name, sizeof name), 7u);
  EXPECT_STREQ(name, "EXT OUT");
  EXPECT_EQ(zorvan_hw_device_trigger_output_get_name(handle, 1, name, sizeof name), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
}

TEST_F(DeviceExports, OutputChangesReachTheDeviceOnlyWhenTheyChangeSomething) {
  const uint32_t handle = generatorDevice(kOutputs);
  EXPECT_FALSE(zorvan_hw_device_trigger_output_set_enabled(handle, 0, false));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  // The fake driver logs calls as text with the output's id in decimal: 3145985 is 0x300101, the
  // first output. Disabling an output that is already off succeeds without a driver call, so the
  // count stays 0 until the enabling below.
  EXPECT_EQ(m_generator->countCalls("setTriggerOutput(3145985)"), 0u);
  EXPECT_TRUE(zorvan_hw_device_trigger_output_set_enabled(handle, 0, true));
  EXPECT_TRUE(zorvan_hw_device_trigger_output_get_enabled(handle, 0));
  EXPECT_EQ(m_generator->countCalls("setTriggerOutput(3145985)"), 1u);
}

TEST_F(DeviceExports, OnlyTheManualEventFiresAnOutput) {
  const uint32_t handle = generatorDevice(kOutputs);
  // Event 0: refused without asking the device.
  EXPECT_FALSE(zorvan_hw_device_trigger_output_trigger(handle, 0));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(m_generator->countCalls("triggerOutput(3145985)"), 0u);

  // 0x20 is 1 << 5, the manual event. Only with it selected does the trigger request get through
  // to the driver, which the call count of 1 confirms.
  zorvan_hw_device_trigger_output_set_event(handle, 0, 0x20);
  EXPECT_TRUE(zorvan_hw_device_trigger_output_trigger(handle, 0));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(m_generator->countCalls("triggerOutput(3145985)"), 1u);

  // The driver now refuses to fire. That is reported as UNSUCCESSFUL, which keeps a failed attempt
  // apart from NOT_SUPPORTED, the answer when the selected event does not allow firing at all.
  m_generator->setTriggerOutputResult(false);
  EXPECT_FALSE(zorvan_hw_device_trigger_output_trigger(handle, 0));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);

  // No event at all.
  EXPECT_FALSE(zorvan_hw_device_trigger_output_trigger(handle, 1));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
}

// --- An oscilloscope opened through the interface -----------------------------

class OscilloscopeExports : public DeviceExports {
protected:
  // Opens a listed fake scope with the two external inputs 0x300100 and
  // 0x300200 (kinds 0 and 1) through the interface.
  uint32_t openScope() {
    m_scope = std::make_shared<FakeHardwareOscilloscope>(fakeCapabilities(), fakeIdentity());
    FakeItemSpec spec;
    spec.oscilloscopeHardware = m_scope;
    auto item = std::make_shared<FakeDeviceListItem>(spec);
    // The item goes into the library's device list and also gets a handle, since the open function
    // takes the handle of a list item and answers with the handle of the opened device.
    get_library_context()->getDeviceList().add(item);
    const uint32_t handle = zorvan_hw_devicelistitem_open_oscilloscope(handleOf(item));
    // Fetches the Oscilloscope object behind the new handle, so that tests can drive what they do
    // not do through the C functions, such as starting it or changing its measure mode.
    m_oscilloscope = std::dynamic_pointer_cast<Oscilloscope>(
        *get_library_context()->getHandleList().get(handle));
    return handle;
  }

  std::shared_ptr<Oscilloscope> m_oscilloscope;
};

TEST_F(OscilloscopeExports, StreamModeMakesTheInputsUnavailable) {
  const uint32_t handle = openScope();
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(zorvan_hw_device_get_type(handle), 1u);
  // The answer is a bit mask: 3 is 1 | 2. The tests further down get 1 for a device of neither
  // class and 5, that is 1 | 4, for a generator, so bit 0 is common and the class adds its own
  // bit.
  EXPECT_EQ(zorvan_hw_object_get_interfaces(handle), 3u);
  EXPECT_EQ(zorvan_hw_device_get_serial_number(handle), 27182u);

  ASSERT_TRUE(zorvan_hw_device_trigger_input_set_enabled(handle, 1, true));
  ASSERT_EQ(zorvan_hw_device_trigger_input_set_kind(handle, 1, 0x2), 0x2u);
  // The C++ setter counts modes from 0, whereas the C functions take one bit per mode: stream is 0
  // here but 1 in the table below, and block is 1 here but 2 there.
  m_oscilloscope->setMeasureMode(0);
  const std::function<uint64_t()> rows[] = {
      [&] { return uint64_t{zorvan_hw_device_trigger_input_get_enabled(handle, 1)}; },
      [&] { return uint64_t{zorvan_hw_device_trigger_input_set_enabled(handle, 1, false)}; },
      [&] { return zorvan_hw_device_trigger_input_get_kinds(handle, 1); },
      [&] { return zorvan_hw_device_trigger_input_get_kind(handle, 1); },
      [&] { return zorvan_hw_device_trigger_input_set_kind(handle, 1, 0x1); },
      [&] { return uint64_t{zorvan_hw_oscilloscope_trigger_input_is_triggered(handle, 1)}; },
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    EXPECT_EQ(rows[i](), 0u) << "row " << i;
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_AVAILABLE) << "row " << i;
  }
  EXPECT_FALSE(zorvan_hw_device_trigger_input_is_available(handle, 1));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);

  // For a mode given: block has the full kinds, stream none, two modes are
  // no mode.
  struct Case {
    uint32_t mode;
    uint64_t kinds;
    bool available;
    int32_t status;
  };
  // The scope is still in stream mode here, so the block row shows that the _ex functions judge
  // the mode passed in and not the current one. Stream and the invalid modes answer alike, 0 and
  // false; just the status tells "none in this mode" from "no such mode".
  const Case cases[] = {
      {2, 0b11, true, ZORVAN_HW_STATUS_SUCCESS},
      {1, 0, false, ZORVAN_HW_STATUS_SUCCESS},
      {3, 0, false, ZORVAN_HW_STATUS_INVALID_VALUE},
      {4, 0, false, ZORVAN_HW_STATUS_INVALID_VALUE},
      {0, 0, false, ZORVAN_HW_STATUS_INVALID_VALUE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zorvan_hw_oscilloscope_trigger_input_get_kinds_ex(handle, 1, c.mode), c.kinds)
        << c.mode;
    EXPECT_EQ(status(), c.status) << c.mode;
    EXPECT_EQ(zorvan_hw_oscilloscope_trigger_input_is_available_ex(handle, 1, c.mode),
              c.available)
        << c.mode;
    EXPECT_EQ(status(), c.status) << c.mode;
  }

  // Back in block mode the stored choice is there again.
  m_oscilloscope->setMeasureMode(1);
  EXPECT_TRUE(zorvan_hw_device_trigger_input_get_enabled(handle, 1));
  EXPECT_EQ(zorvan_hw_device_trigger_input_get_kind(handle, 1), 0x2u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
}

TEST_F(OscilloscopeExports, IsTriggeredAsksTheDriverForThatInput) {
  const uint32_t handle = openScope();
  ASSERT_NE(handle, 0u);
  FakeTriggerCause cause;
  // The cause names only the second input, 0x300200. After the trigger, index 1 must therefore
  // answer true and index 0 false, both with a success status.
  cause.inputs = {0x300200};
  m_scope->setTriggerCause(cause);
  // Not triggered yet: the driver's answer does not count.
  EXPECT_FALSE(zorvan_hw_oscilloscope_trigger_input_is_triggered(handle, 1));
  m_oscilloscope->start();
  m_scope->postTriggered();
  // The trigger event has to be handled before the question below makes sense; asking right after
  // postTriggered could still find the scope not triggered.
  m_scope->waitForEvents();
  EXPECT_TRUE(zorvan_hw_oscilloscope_trigger_input_is_triggered(handle, 1));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_FALSE(zorvan_hw_oscilloscope_trigger_input_is_triggered(handle, 0));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
}

TEST_F(OscilloscopeExports, OscilloscopeInputFunctionsRefuseOtherDevices) {
  const uint32_t generator =
      handleOf(AbstractDevice::create<Generator>(std::make_shared<FakeHardwareGenerator>()));
  // This device sits on an oscilloscope driver and has trigger inputs, but its object is a
  // FakeDevice and not an Oscilloscope. The refusal thus depends on the class of the device behind
  // the handle, not on its driver or its lists.
  const uint32_t plain = scopeDevice(kInputs);
  for (const uint32_t handle : {generator, plain}) {
    EXPECT_FALSE(zorvan_hw_oscilloscope_trigger_input_is_available_ex(handle, 0, 2));
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
    EXPECT_EQ(zorvan_hw_oscilloscope_trigger_input_get_kinds_ex(handle, 0, 2), 0u);
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
    EXPECT_FALSE(zorvan_hw_oscilloscope_trigger_input_is_triggered(handle, 0));
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
  }
}

// --- A generator opened through the interface --------------------------------

TEST_F(DeviceExports, AGeneratorsTriggerOutputReachesItsDriver) {
  auto generator = std::make_shared<FakeHardwareGenerator>(fakeGeneratorCapabilities(),
                                                           fakeIdentity());
  FakeItemSpec spec;
  spec.generatorHardware = generator;
  auto item = std::make_shared<FakeDeviceListItem>(spec);
  get_library_context()->getDeviceList().add(item);
  const uint32_t handle = zorvan_hw_devicelistitem_open_generator(handleOf(item));
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(zorvan_hw_device_get_type(handle), 2u);
  EXPECT_EQ(zorvan_hw_object_get_interfaces(handle), 5u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);

  // Generator inputs are always usable.
  EXPECT_TRUE(zorvan_hw_device_trigger_input_set_enabled(handle, 0, true));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);

  const std::string fire = "triggerOutput(3145985)";
  // The output starts with an event other than the manual one, so the first attempt is refused
  // before the driver is asked, and the count stays 0.
  EXPECT_FALSE(zorvan_hw_device_trigger_output_trigger(handle, 0));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(generator->countCalls(fire), 0u);
  EXPECT_EQ(zorvan_hw_device_trigger_output_set_event(handle, 0, 0x20), 0x20u);
  EXPECT_TRUE(zorvan_hw_device_trigger_output_trigger(handle, 0));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(generator->countCalls(fire), 1u);

  // A driver that restores the state refuses the change.
  generator->refuseTriggerOutputs(true);
  // The setter answers the state that holds afterwards, not whether the request was accepted:
  // false here means that the output is still off, which the getter confirms.
  EXPECT_FALSE(zorvan_hw_device_trigger_output_set_enabled(handle, 0, true));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  EXPECT_FALSE(zorvan_hw_device_trigger_output_get_enabled(handle, 0));
  generator->refuseTriggerOutputs(false);
  EXPECT_TRUE(zorvan_hw_device_trigger_output_set_enabled(handle, 0, true));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
}

TEST_F(DeviceExports, ADeviceOfNeitherClassHasNoType) {
  const uint32_t handle = scopeDevice({});
  EXPECT_EQ(zorvan_hw_device_get_type(handle), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  // Unlike the type, the interface mask has a valid answer for such a device: the common bit
  // alone, with a success status.
  EXPECT_EQ(zorvan_hw_object_get_interfaces(handle), 1u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
}

// --- Wireless trigger module --------------------------------------------------

// Register reads: {device, register} in, the value's bytes out.
void answerRegisters(FakeHardwareOscilloscope& scope, uint32_t mcu54, uint32_t mcu55,
                     uint8_t band, std::function<uint32_t()> result = [] { return 0u; }) {
  // The handler captures by value because it stays installed in the scope after this function has
  // returned. Scopes without it serve as drivers that do not know the code at all.
  scope.onIo(0x4000C, [=](const uint8_t* in, uint32_t inLength, uint8_t* out,
                          uint32_t* outLength) -> uint32_t {
    if (inLength != 2 || out == nullptr || outLength == nullptr)
      return IoResult::WrongInput;
    // result runs before any register is looked at, so a case can make every well-formed read fail
    // or throw, whatever register it asks for.
    const uint32_t answer = result();
    if (answer != IoResult::Done)
      return answer;
    if (in[0] == 56 && in[1] == 15 && *outLength == 1) {
      out[0] = band;
      return IoResult::Done;
    }
    // Register 0 of devices 54 and 55 is four bytes wide, while the band register above is one
    // byte. A read of another register or with another length is answered as wrong input, so a
    // detection that asks wrongly finds no module.
    if (in[1] == 0 && *outLength == 4 && (in[0] == 54 || in[0] == 55)) {
      const uint32_t value = in[0] == 54 ? mcu54 : mcu55;
      std::memcpy(out, &value, 4);
      return IoResult::Done;
    }
    return IoResult::WrongInput;
  });
}

TEST_F(DeviceExports, WirelessTriggerModulePresence) {
  struct Case {
    const char* name;
    uint32_t mcu54;
    uint32_t mcu55;
    uint8_t bandByte;
    std::function<uint32_t()> result;
    bool present;
    uint32_t band;  // 0 with any failure
  };
  const auto done = [] { return uint32_t{IoResult::Done}; };
  // Both words must agree and be 0 or 3 for a module to be present; 0 with 3 and a pair of 1 are
  // not enough. The band bytes 3, 1 and 0 give the bands 0, 1 and 2. Byte 2 is unknown and turns
  // even a matching pair of 0 into "absent".
  const Case cases[] = {
      {"both 0", 0, 0, 3, done, true, 0},
      {"both 3", 3, 3, 1, done, true, 1},
      {"0 and 3", 0, 3, 0, done, false, 2},
      {"both 1", 1, 1, 0, done, false, 2},
      {"unknown band byte", 0, 0, 2, done, false, 0},
      {"failed read", 0, 0, 0, [] { return uint32_t{IoResult::Failed}; }, false, 0},
      {"io throws", 0, 0, 0, []() -> uint32_t { throw std::runtime_error("gone"); }, false, 0},
  };
  // Each row gets its own scope and device, so no handler or result is carried over. An absent
  // module, a failed read and even an exception from the driver all end as a plain false with a
  // success status; the exception must not cross the C interface.
  for (const Case& c : cases) {
    const uint32_t handle = scopeDevice({});
    answerRegisters(*m_scope, c.mcu54, c.mcu55, c.bandByte, c.result);
    EXPECT_EQ(zorvan_hw_device_has_wireless_trigger_module(handle), c.present) << c.name;
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS) << c.name;
    // The C function tells only whether a module is there, so the band is checked by running the
    // detection again directly on the driver.
    EXPECT_EQ(detectWirelessTriggerModule(*m_scope).band, c.band) << c.name;
  }
  // A driver without the register codes has no module.
  const uint32_t handle = scopeDevice({});
  EXPECT_FALSE(zorvan_hw_device_has_wireless_trigger_module(handle));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
}

}  // namespace
