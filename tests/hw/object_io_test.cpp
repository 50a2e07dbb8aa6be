// Object I/O to devices, servers and the library itself, and the pointer
// arrays, through the real library.

#include "core/alternative_firmware.h"
#include "core/handle_list.h"
#include "core/status.h"
#include "hw/built_library_python.h"
#include "hw/exports_test_support.h"
#include "hw/fake_device.h"
#include "hw/fake_device_list_item.h"
#include "library/library_context.h"
#include "list/device_list.h"
#include "hw/fakes/fake_server.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <string>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// The one code that the scripted driver and AnsweringServer know; the tests send other codes to
// get the answer for an unknown one.
constexpr uint32_t kScriptedCode = 0x7777;

// A server that accepts the scripted code without touching the buffers, so that only the
// translation of its answer into a status is tested.
class AnsweringServer : public FakeServer {
public:
  uint32_t io(uint32_t code, const void*, uint32_t, void*, uint32_t*) override {
    return code == kScriptedCode ? IoResult::Done : IoResult::UnknownCode;
  }
};

class ObjectIo : public testing::Test {
protected:
  ObjectIo() { zorvan_hw_init(); }
  // Runs before the members below are destroyed, so the handler that scriptedDevice installs still
  // finds m_asked and m_answer while the library shuts down.
  ~ObjectIo() override { zorvan_hw_fini(); }

  // Each call counts a use of the handle, which the tests leave to zorvan_hw_fini unless they
  // close it.
  static uint32_t handleOf(const std::shared_ptr<AbstractRefCountObject>& object) {
    return get_library_context()->getHandleList().add(object);
  }

  // A device whose driver answers the scripted code with the given answer
  // and counts how often it was asked.
  uint32_t scriptedDevice() {
    m_scope = std::make_shared<FakeHardwareOscilloscope>();
    m_scope->onIo(kScriptedCode, [this](const uint8_t*, uint32_t, uint8_t*, uint32_t*) {
      ++m_asked;
      return m_answer.load();
    });
    return handleOf(AbstractDevice::create<FakeDevice>(m_scope));
  }

  // Kept here as well as in the device, so the fake driver lives as long as the fixture.
  std::shared_ptr<FakeHardwareOscilloscope> m_scope;
  // Atomic, as is m_asked, so that the handler may run on another thread than the test that sets
  // the answer and reads the count.
  std::atomic<uint32_t> m_answer{0};
  std::atomic<int> m_asked{0};
};

TEST_F(ObjectIo, AnswersBecomeStatuses) {
  const uint32_t handle = scriptedDevice();
  struct Case {
    uint32_t answer;
    bool result;
    int32_t status;
  };
  // Several driver answers share a status: 3, 4 and 5 all become INVALID_VALUE, and 7 is reported
  // like 1 as UNSUCCESSFUL. Only answer 0 makes the call return true.
  const Case cases[] = {
      {0, true, ZORVAN_HW_STATUS_SUCCESS},        {1, false, ZORVAN_HW_STATUS_UNSUCCESSFUL},
      {2, false, ZORVAN_HW_STATUS_NOT_SUPPORTED}, {3, false, ZORVAN_HW_STATUS_INVALID_VALUE},
      {4, false, ZORVAN_HW_STATUS_INVALID_VALUE}, {5, false, ZORVAN_HW_STATUS_INVALID_VALUE},
      {7, false, ZORVAN_HW_STATUS_UNSUCCESSFUL},
  };
  for (const Case& c : cases) {
    // The handler reads the answer at each call, so one device serves all cases.
    m_answer = c.answer;
    EXPECT_EQ(zorvan_hw_object_io(handle, kScriptedCode, nullptr, 0, nullptr, nullptr), c.result)
        << c.answer;
    EXPECT_EQ(status(), c.status) << c.answer;
  }
  // A code neither the device nor its driver knows.
  EXPECT_FALSE(zorvan_hw_object_io(handle, 0x123456, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
}

TEST_F(ObjectIo, BuffersAreCheckedBeforeAnyObjectIsAsked) {
  const uint32_t handle = scriptedDevice();
  uint8_t in[4] = {};
  uint8_t out[4] = {};
  uint32_t room = sizeof out;
  uint32_t noRoom = 0;
  struct Case {
    const char* name;
    const void* input;
    uint32_t inputLength;
    void* output;
    uint32_t* outputLength;
  };
  // A pointer and its length must be given together or not at all, and the length behind an output
  // must not be 0. Each case breaks one of these rules and is otherwise well formed.
  const Case cases[] = {
      {"input without a length", in, 0, nullptr, nullptr},
      {"a length without input", nullptr, 4, nullptr, nullptr},
      {"output without a length", nullptr, 0, out, nullptr},
      {"a length without output", nullptr, 0, nullptr, &room},
      {"output with no room", nullptr, 0, out, &noRoom},
  };
  // The bad targets show the order of the checks: with proper buffers 0xBAD would give
  // INVALID_HANDLE, so INVALID_VALUE means that the buffers were looked at first.
  for (const uint32_t target : {handle, 0u, 0xBADu}) {
    for (const Case& c : cases) {
      EXPECT_FALSE(zorvan_hw_object_io(target, kScriptedCode, c.input, c.inputLength, c.output,
                                       c.outputLength))
          << c.name;
      EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE) << c.name;
    }
  }
  // Five refused calls went to the device and none reached its driver. The proper call below then
  // raises the count to 1, which shows that the counter works.
  EXPECT_EQ(m_asked.load(), 0);
  EXPECT_TRUE(zorvan_hw_object_io(handle, kScriptedCode, in, 4, out, &room));
  EXPECT_EQ(m_asked.load(), 1);
}

TEST_F(ObjectIo, ServersItemsAndOtherHandles) {
  const uint32_t server = handleOf(std::make_shared<AnsweringServer>());
  EXPECT_TRUE(zorvan_hw_object_io(server, kScriptedCode, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_FALSE(zorvan_hw_object_io(server, 1, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);

  // The item is a listed object, but neither a device nor a server, and so gets the same status as
  // a handle that names nothing.
  const uint32_t item = handleOf(makeFakeItem(3));
  EXPECT_FALSE(zorvan_hw_object_io(item, kScriptedCode, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);
  EXPECT_FALSE(zorvan_hw_object_io(0xBAD, kScriptedCode, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_HANDLE);

  // Handle 0 addresses the library itself. The same call with code 99 gives NOT_SUPPORTED while
  // the library is initialised, so the status here comes from the missing initialisation.
  zorvan_hw_fini();
  EXPECT_FALSE(zorvan_hw_object_io(0, 99, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
  // Initialised again so that the fixture's zorvan_hw_fini has its counterpart.
  zorvan_hw_init();
}

TEST_F(ObjectIo, TheAlternativeFirmwareFlagOutlivesTheLibrary) {
  const uint8_t on = 1;
  // Two bytes long so that the call with a length of 2 reads valid memory; the call that switches
  // the flag off uses just the first.
  const uint8_t off[2] = {0, 0};
  uint8_t out[4];
  uint32_t room = sizeof out;
  // The code takes exactly one input byte and no output. Two bytes are refused, and so is a right
  // input with an output buffer, and neither changes the flag.
  EXPECT_FALSE(zorvan_hw_object_io(0, 0x10001, off, 2, nullptr, nullptr));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_FALSE(zorvan_hw_object_io(0, 0x10001, &on, 1, out, &room));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_FALSE(isAlternativeFirmwareEnabled());

  EXPECT_TRUE(zorvan_hw_object_io(0, 0x10001, &on, 1, nullptr, nullptr));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  zorvan_hw_fini();
  EXPECT_TRUE(isAlternativeFirmwareEnabled());
  zorvan_hw_init();
  EXPECT_TRUE(isAlternativeFirmwareEnabled());
  // Also puts the state back for other tests in this process, since neither zorvan_hw_fini nor a
  // new initialisation resets the flag.
  EXPECT_TRUE(zorvan_hw_object_io(0, 0x10001, off, 1, nullptr, nullptr));
  EXPECT_FALSE(isAlternativeFirmwareEnabled());

  EXPECT_FALSE(zorvan_hw_object_io(0, 99, nullptr, 0, nullptr, nullptr));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
}

TEST_F(ObjectIo, OpeningByASerialNumberThatNamesNoScope) {
  // Listed under serial number 41 but with a generator only, so looking up the number succeeds and
  // opening an oscilloscope does not.
  FakeItemSpec generatorOnly;
  generatorOnly.generator = fakeInfo(41);
  get_library_context()->getDeviceList().add(std::make_shared<FakeDeviceListItem>(generatorOnly));
  uint8_t out[8];
  struct Case {
    const char* name;
    uint32_t serialNumber;
    uint32_t inputLength;
    uint32_t room;
    int32_t status;
  };
  // The first three cases are malformed: a serial number of 0, or fewer than 4 bytes in or out.
  // The last two are well formed but find nothing to open, which is UNSUCCESSFUL. The last also
  // shows that more room than needed is accepted.
  const Case cases[] = {
      {"serial number 0", 0, 4, 4, ZORVAN_HW_STATUS_INVALID_VALUE},
      {"short input", 41, 3, 4, ZORVAN_HW_STATUS_INVALID_VALUE},
      {"short output", 41, 4, 3, ZORVAN_HW_STATUS_INVALID_VALUE},
      {"not listed", 42, 4, 4, ZORVAN_HW_STATUS_UNSUCCESSFUL},
      {"no oscilloscope", 41, 4, 8, ZORVAN_HW_STATUS_UNSUCCESSFUL},
  };
  for (const Case& c : cases) {
    // A copy, because the call takes a pointer through which it can write the length, and the
    // table is const.
    uint32_t room = c.room;
    EXPECT_FALSE(zorvan_hw_object_io(0, 80, &c.serialNumber, c.inputLength, out, &room))
        << c.name;
    EXPECT_EQ(status(), c.status) << c.name;
  }
}

// The data pointer must point to a std::atomic<int>, since events may arrive on another thread
// than the one that reads the count.
void countEvent(void* data, uint32_t /*event*/, uint32_t /*value*/) {
  ++*static_cast<std::atomic<int>*>(data);
}

TEST_F(ObjectIo, OpeningByASerialNumberGivesASecondViewWithoutEvents) {
  auto scope = std::make_shared<FakeHardwareOscilloscope>(fakeCapabilities(), fakeInfo(51));
  FakeItemSpec spec;
  spec.oscilloscopeHardware = scope;
  auto item = std::make_shared<FakeDeviceListItem>(spec);
  get_library_context()->getDeviceList().add(item);
  const uint32_t itemHandle = handleOf(item);
  // The ordinary opening comes first, so the opening by serial number below meets an item that is
  // already in use.
  const uint32_t first = zorvan_hw_devicelistitem_open_oscilloscope(itemHandle);
  ASSERT_NE(first, 0u);

  const uint32_t serialNumber = 51;
  uint8_t out[8] = {};
  uint32_t room = sizeof out;
  ASSERT_TRUE(zorvan_hw_object_io(0, 80, &serialNumber, 4, out, &room));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  // The room was 8 going in and is now 4, the size of the handle written to the start of the
  // buffer.
  EXPECT_EQ(room, 4u);
  uint32_t forced = 0;
  // Copied because out is a byte array, which need not be aligned for a uint32_t.
  std::memcpy(&forced, out, 4);
  ASSERT_NE(forced, 0u);
  EXPECT_NE(forced, first);
  EXPECT_EQ(zorvan_hw_device_get_serial_number(forced), 51u);

  std::atomic<int> firstEvents{0}, forcedEvents{0};
  zorvan_hw_object_set_event_callback(first, countEvent, &firstEvents);
  zorvan_hw_object_set_event_callback(forced, countEvent, &forcedEvents);
  scope->postEarthLockError(0);
  // The events must be through before the counters are read, or the 0 for the second view would
  // prove nothing.
  scope->waitForEvents();
  EXPECT_EQ(firstEvents.load(), 1);
  EXPECT_EQ(forcedEvents.load(), 0);

  // Each view holds the item open on its own.
  zorvan_hw_object_close(first);
  EXPECT_FALSE(zorvan_hw_devicelistitem_can_open(itemHandle, ZORVAN_HW_DEVICETYPE_OSCILLOSCOPE));
  zorvan_hw_object_close(forced);
  EXPECT_TRUE(zorvan_hw_devicelistitem_can_open(itemHandle, ZORVAN_HW_DEVICETYPE_OSCILLOSCOPE));
}

// --- Pointer arrays -----------------------------------------------------------

TEST(PointerArray, LengthsIndexesAndNoLibrary) {
  // Pointer arrays need no initialised library, unlike the object functions, and still set the
  // last status.
  ASSERT_FALSE(zorvan_hw_is_initialized());
  // The lengths just outside the valid range of 1 to 255.
  for (const uint32_t length : {0u, 256u}) {
    EXPECT_EQ(zorvan_hw_pointerarray_new(length), nullptr) << length;
    EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_INVALID_VALUE) << length;
  }
  void** array = zorvan_hw_pointerarray_new(255);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
  // A new array holds only null pointers, so slots that were never set can be told apart.
  for (uint32_t i = 0; i < 255; ++i)
    EXPECT_EQ(array[i], nullptr) << i;
  int value = 0;
  zorvan_hw_pointerarray_set(array, 254, &value);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(array[254], &value);
  // One past the end would write beyond the allocation.
  for (const uint32_t index : {255u, 256u, 0xFFFFFFFFu}) {
    zorvan_hw_pointerarray_set(array, index, &value);
    EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_INVALID_VALUE) << index;
  }
  zorvan_hw_pointerarray_delete(array);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);

  // A null array is an error for setting but not for deleting, which succeeds and does nothing, as
  // free does.
  zorvan_hw_pointerarray_set(nullptr, 0, &value);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  zorvan_hw_pointerarray_delete(nullptr);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
}

// A program that only has ctypes sees a plain C array of the pointers it set.
TEST(PointerArray, ReadsBackAsAPlainArrayThroughCtypes) {
  // The result and argument types have to be declared because ctypes otherwise treats results as
  // int, which would cut a 64-bit pointer. The list keeps the buffers alive while the array holds
  // their addresses, since the array stores only the pointers.
  const std::string script = R"(
import ctypes
import sys
lib = ctypes.CDLL(sys.argv[1])
lib.zorvan_hw_pointerarray_new.restype = ctypes.POINTER(ctypes.c_void_p)
lib.zorvan_hw_pointerarray_new.argtypes = [ctypes.c_uint32]
lib.zorvan_hw_pointerarray_set.argtypes = [ctypes.POINTER(ctypes.c_void_p), ctypes.c_uint32,
                                           ctypes.c_void_p]
lib.zorvan_hw_pointerarray_delete.argtypes = [ctypes.POINTER(ctypes.c_void_p)]
lib.zorvan_hw_get_last_status.restype = ctypes.c_int32
buffers = [ctypes.create_string_buffer(16) for _ in range(4)]
array = lib.zorvan_hw_pointerarray_new(4)
for i, b in enumerate(buffers):
    lib.zorvan_hw_pointerarray_set(array, i, ctypes.addressof(b))
lib.zorvan_hw_pointerarray_set(array, 4, ctypes.addressof(buffers[0]))
refused = lib.zorvan_hw_get_last_status()
plain = ctypes.cast(array, ctypes.POINTER(ctypes.c_void_p * 4)).contents
print(all(plain[i] == ctypes.addressof(b) for i, b in enumerate(buffers)), refused)
lib.zorvan_hw_pointerarray_delete(array)
)";
  // True means that all four slots held the right address, even after the refused write. -4 is the
  // status left by setting index 4, one past the end.
  EXPECT_EQ(runPythonOnBuiltLibrary("-", script), "True -4\n");
}

}  // namespace
