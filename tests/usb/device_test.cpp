/*
 * Exercises the C device interface against a simulated USB device, from open to close. The
 * UsbDevice fixture plugs in one simulated instrument and opens it; a test then calls zorvan_usb_
 * functions on it and checks both the returned status and what the simulation recorded, such as
 * control requests and submitted URBs. Events travel the other way, from bytes queued on a
 * simulated endpoint to the callback given to open, on a separate thread. Teardown closes the
 * device before it stops the library, so a test that closes the device itself must clear the
 * pointer.
 */
#include "device_call.h"
#include "usb_test_support.h"

#include <zorvan/usb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <future>
#include <numeric>
#include <thread>

#include <linux/usbdevice_fs.h>

using namespace Zorvan::Test;
using namespace Zorvan::Test::UsbSim;
using namespace std::chrono_literals;

namespace {

constexpr uint8_t bulkIn = 0x81;
constexpr uint8_t bulkOut = 0x02;
constexpr uint8_t interruptIn = 0x83;
constexpr uint8_t interruptOut = 0x04;
constexpr uint8_t pipeIn = 0x85;
constexpr uint8_t zeroPacketIn = 0x86;  // wMaxPacketSize 0
// The tests expect one URB to carry at most this many bytes, 524288, so a transfer of 2 * piece +
// 100 bytes takes three URBs.
constexpr uint64_t piece = 0x80000;

// An endpoint entry is address, transfer type (2 bulk, 3 interrupt) and packet size. Several tests
// compare against these numbers, so they must change together.
DeviceDescription instrument(uint16_t bcdUSB = 0x0200) {
  return {
    .vendorId = familyVendorId,
    .productId = 0x0100,
    .bcdUSB = bcdUSB,
    .bcdDevice = 0x0123,
    .iManufacturer = 1,
    .iProduct = 2,
    .iSerialNumber = 3,
    .endpoints = {{bulkIn, 2, 512}, {bulkOut, 2, 512}, {interruptIn, 3, 64},
                  {interruptOut, 3, 64}, {pipeIn, 2, 64}, {zeroPacketIn, 2, 0}},
  };
}

// Without the shifted term the bytes would repeat every 256 positions and neighbouring 512-byte
// packets would look alike. With it, index 0 gives seed and index 512 gives 3584 + seed + 1, which
// is seed + 1 in eight bits.
std::vector<uint8_t> pattern(size_t size, uint8_t seed = 0) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>(i * 7 + seed + (i >> 9));
  return bytes;
}

}  // namespace

class UsbDevice : public UsbSimTest {
protected:
  void SetUp() override {
    start();
    simulated = std::make_shared<SimulatedDevice>(instrument());
    plugListed(simulated);
    ASSERT_EQ(openFirst(&device, &events), ZORVAN_USB_STATUS_SUCCESS);
  }

  // Closing comes before stop because zorvan_usb_close returns
  // ZORVAN_USB_STATUS_LIBRARY_NOT_INITIALIZED once the library is down. A null device means that
  // the test has already closed it or that it was never opened; a stale pointer would be closed
  // twice.
  void TearDown() override {
    if (device != nullptr) {
      EXPECT_EQ(zorvan_usb_close(device), ZORVAN_USB_STATUS_SUCCESS);
    }
    device = nullptr;
    stop();
  }

  std::shared_ptr<SimulatedDevice> simulated;
  zorvan_usb_device* device = nullptr;
  Recorder<DeviceEvent> events;
};

TEST_F(UsbDevice, OpenClaimsTheInterfaceOnce) {
  EXPECT_TRUE(simulated->claimed());
  zorvan_usb_device* second = nullptr;
  Recorder<DeviceEvent> secondEvents;
  EXPECT_EQ(openFirst(&second, &secondEvents), ZORVAN_USB_STATUS_UNKNOWN_ERROR);
  EXPECT_EQ(second, nullptr);
  EXPECT_EQ(zorvan_usb_close(device), ZORVAN_USB_STATUS_SUCCESS);
  device = nullptr;
  EXPECT_FALSE(simulated->claimed());
  EXPECT_EQ(openFirst(&device, &events), ZORVAN_USB_STATUS_SUCCESS);

  zorvan_usb_device_list_item** list = nullptr;
  ASSERT_EQ(zorvan_usb_get_device_list(&list, nullptr), ZORVAN_USB_STATUS_SUCCESS);
  auto callback = [](uint32_t, void*) {};
  EXPECT_EQ(zorvan_usb_open(nullptr, callback, nullptr, &second), ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  EXPECT_EQ(zorvan_usb_open(list[0], nullptr, nullptr, &second), ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  EXPECT_EQ(zorvan_usb_open(list[0], callback, nullptr, nullptr), ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  zorvan_usb_free_device_list(list);
  EXPECT_EQ(zorvan_usb_close(nullptr), ZORVAN_USB_STATUS_INVALID_PARAMETERS);
}

// The record is the standard 18-byte USB device descriptor without its first two bytes, length and
// type, so bcdUSB sits at offset 0 and the vendor ID at 6 instead of 8.
TEST_F(UsbDevice, DescriptorRecordHolds16BytesInHostOrder) {
  uint8_t record[17];
  // The fill value makes untouched bytes visible. The record starts at index 1, so record[0] is a
  // guard against a write before it.
  std::memset(record, 0xEE, sizeof record);
  EXPECT_EQ(zorvan_usb_get_device_descriptor(device, record, 15), ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  EXPECT_EQ(zorvan_usb_get_device_descriptor(device, nullptr, 16), ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  EXPECT_EQ(zorvan_usb_get_device_descriptor(nullptr, record, 16), ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  // Unaligned on purpose.
  ASSERT_EQ(zorvan_usb_get_device_descriptor(device, record + 1, 16), ZORVAN_USB_STATUS_SUCCESS);
  const uint8_t* r = record + 1;
  auto u16 = [&](size_t offset) {
    uint16_t value;
    std::memcpy(&value, r + offset, 2);
    return value;
  };
  EXPECT_EQ(u16(0), 0x0200);
  EXPECT_EQ(r[2], 0xFF);
  EXPECT_EQ(r[3], 0);
  EXPECT_EQ(r[4], 0);
  EXPECT_EQ(r[5], 0xEE);  // not written
  EXPECT_EQ(u16(6), familyVendorId);
  EXPECT_EQ(u16(8), 0x0100);
  EXPECT_EQ(u16(10), 0x0123);
  EXPECT_EQ(r[12], 1);
  EXPECT_EQ(r[13], 2);
  EXPECT_EQ(r[14], 3);
  EXPECT_EQ(r[15], 1);
  EXPECT_EQ(record[0], 0xEE);
}

TEST_F(UsbDevice, MaxPacketSizeAndKernelDriverVersion) {
  uint16_t size = 0;
  EXPECT_EQ(zorvan_usb_get_max_packet_size(device, bulkIn, &size), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(size, 512);
  EXPECT_EQ(zorvan_usb_get_max_packet_size(device, interruptIn, &size), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(size, 64);
  EXPECT_EQ(zorvan_usb_get_max_packet_size(device, 0x8F, &size),
            ZORVAN_USB_STATUS_ENDPOINT_NOT_SUPPORTED);
  EXPECT_EQ(zorvan_usb_get_max_packet_size(device, bulkIn, nullptr),
            ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  // The argument check comes before the answer that the version is not supported, so a null output
  // still counts as an invalid parameter.
  uint64_t version = 0;
  EXPECT_EQ(zorvan_usb_get_kernel_driver_version(device, &version), ZORVAN_USB_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(zorvan_usb_get_kernel_driver_version(device, nullptr),
            ZORVAN_USB_STATUS_INVALID_PARAMETERS);
}

// The expected request type is bit 0 of direction moved to bit 7, type in bits 5 and 6, and
// recipient in bits 0 to 4. For in-full this is 0x80 + 0x40 + 0 = 0xC0, and for
// out-class-interface 0 + 0x20 + 1 = 0x21.
TEST_F(UsbDevice, ControlTransfers) {
  // The request code selects the device's behaviour. Request 0x02 returns 32 of 64 bytes and 0x04
  // accepts 15 of 16; codes not listed, such as 0x10, get a default reply, which the table expects
  // to count as success.
  simulated->setControlHandler([](const ControlSetup& setup, const std::vector<uint8_t>& out) {
    Reply reply;
    if (setup.request == 0x01)  // answers in full
      reply.data = pattern(setup.length, 1);
    else if (setup.request == 0x02)  // answers short
      reply.data = pattern(setup.length / 2, 2);
    else if (setup.request == 0x03)  // stalls
      reply.status = -EPIPE;
    else if (setup.request == 0x04)  // takes part of an OUT stage
      reply.accepted = out.size() - 1;
    return reply;
  });
  std::vector<uint8_t> buffer(64);
  const std::vector<uint8_t> sent = pattern(16, 9);
  // A length of 0x10000 is one more than the 16-bit length field can hold and would be cut to 0.
  // Type 4 shifted by five is 0x80, the direction bit, while recipient 32 is 0x20 and would change
  // the type. Type 3 with recipient 31 is the largest pair that fits, giving 0x60 + 0x1F = 0x7F.
  const struct {
    const char* name;
    unsigned direction, type, recipient;
    uint8_t request;
    void* data;
    uint64_t length;
    int status;
    uint8_t requestType;  // 0: the device must not see the request
  } cases[] = {
    {"in-full", 1, 2, 0, 0x01, buffer.data(), 64, ZORVAN_USB_STATUS_SUCCESS, 0xC0},
    {"in-short", 1, 2, 0, 0x02, buffer.data(), 64, ZORVAN_USB_STATUS_NOT_ALL_DATA_TRANSFERRED, 0xC0},
    {"stall", 1, 2, 0, 0x03, buffer.data(), 8, ZORVAN_USB_STATUS_UNKNOWN_ERROR, 0xC0},
    {"out-class-interface", 0, 1, 1, 0x10, const_cast<uint8_t*>(sent.data()), 16,
     ZORVAN_USB_STATUS_SUCCESS, 0x21},
    {"out-partly-taken", 0, 2, 3, 0x04, const_cast<uint8_t*>(sent.data()), 16,
     ZORVAN_USB_STATUS_NOT_ALL_DATA_TRANSFERRED, 0x43},
    {"no-data-stage", 0, 2, 2, 0x11, nullptr, 0, ZORVAN_USB_STATUS_SUCCESS, 0x42},
    {"direction-uses-bit-0-only", 3, 2, 0, 0x01, buffer.data(), 4, ZORVAN_USB_STATUS_SUCCESS, 0xC0},
    {"too-long", 1, 2, 0, 0x01, buffer.data(), 0x10000, ZORVAN_USB_STATUS_UNKNOWN_ERROR, 0},
    {"null-data-with-length", 1, 2, 0, 0x01, nullptr, 5, ZORVAN_USB_STATUS_INVALID_PARAMETERS, 0},
    // Fields that would spill into the direction bit: an OUT request must
    // never go out as IN.
    {"type-past-two-bits", 0, 4, 0, 0x12, const_cast<uint8_t*>(sent.data()), 16,
     ZORVAN_USB_STATUS_INVALID_PARAMETERS, 0},
    {"recipient-past-five-bits", 0, 2, 0x80, 0x12, const_cast<uint8_t*>(sent.data()), 16,
     ZORVAN_USB_STATUS_INVALID_PARAMETERS, 0},
    {"recipient-32", 0, 2, 32, 0x12, const_cast<uint8_t*>(sent.data()), 16,
     ZORVAN_USB_STATUS_INVALID_PARAMETERS, 0},
    {"largest-fields", 0, 3, 31, 0x12, const_cast<uint8_t*>(sent.data()), 16,
     ZORVAN_USB_STATUS_SUCCESS, 0x7F},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The simulation keeps the requests of earlier cases, so a case is judged by how much the list
    // grows.
    const size_t before = simulated->controlRequests().size();
    EXPECT_EQ(zorvan_usb_control_transfer(device, c.direction, c.type, c.recipient, c.request,
                                          0x1234, 0xABCD, c.data, c.length),
              c.status);
    const auto received = simulated->controlRequests();
    if (c.requestType == 0) {
      EXPECT_EQ(received.size(), before);
      continue;
    }
    ASSERT_EQ(received.size(), before + 1);
    const ControlSetup& setup = received.back().setup;
    EXPECT_EQ(setup.requestType, c.requestType);
    EXPECT_EQ(setup.request, c.request);
    EXPECT_EQ(setup.value, 0x1234);
    EXPECT_EQ(setup.index, 0xABCD);
    EXPECT_EQ(setup.length, c.length);
    if (c.direction == 0 && c.length > 0) {
      EXPECT_EQ(received.back().out, sent);
    }
  }
  // The full IN answer arrived in the caller's buffer.
  ASSERT_EQ(zorvan_usb_control_transfer(device, 1, 2, 0, 0x01, 0, 0, buffer.data(), 64), 0);
  EXPECT_EQ(buffer, pattern(64, 1));
  EXPECT_EQ(zorvan_usb_control_transfer(nullptr, 1, 2, 0, 1, 0, 0, buffer.data(), 4),
            ZORVAN_USB_STATUS_INVALID_PARAMETERS);
}

// A read of 0x100000 bytes is split into two URBs of 0x80000. A piece that comes back short ends
// the read, since in USB a short packet marks the end of a transfer.
TEST_F(UsbDevice, BulkReadsGoInPiecesAndStopAtAShortOne) {
  const std::vector<uint8_t> expected = pattern(2 * piece, 3);
  simulated->queueIn(bulkIn, expected);
  std::vector<uint8_t> data(2 * piece);
  ASSERT_EQ(zorvan_usb_bulk_read(device, bulkIn, data.data(), data.size()), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(data, expected);
  auto urbs = simulated->submittedUrbs();
  ASSERT_EQ(urbs.size(), 2u);
  for (const SubmittedUrb& urb : urbs) {
    EXPECT_EQ(urb.type, USBDEVFS_URB_TYPE_BULK);
    EXPECT_EQ(urb.endpoint, bulkIn);
    EXPECT_EQ(urb.length, piece);
  }

  // The first piece asks for 0x80000 bytes and gets 1000, so the URB count goes from 2 to 3. A
  // count of 4 would mean that the next answer had been joined onto this one.
  simulated->queueIn(bulkIn, pattern(1000));
  simulated->queueIn(bulkIn, pattern(piece));  // must stay unread
  EXPECT_EQ(zorvan_usb_bulk_read(device, bulkIn, data.data(), data.size()),
            ZORVAN_USB_STATUS_NOT_ALL_DATA_TRANSFERRED);
  EXPECT_EQ(simulated->submittedUrbs().size(), 3u);
}

// Submitted URBs add up over the whole test: three for the bulk write, one for the interrupt write
// and one for the write that is cut short, five in total.
TEST_F(UsbDevice, WritesGoInPiecesAndAShortPieceIsReported) {
  const std::vector<uint8_t> sent = pattern(2 * piece + 100, 5);
  ASSERT_EQ(zorvan_usb_bulk_write(device, bulkOut, sent.data(), sent.size()), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(simulated->written(bulkOut), sent);
  const auto urbs = simulated->submittedUrbs();
  ASSERT_EQ(urbs.size(), 3u);
  EXPECT_EQ(urbs[0].length, piece);
  EXPECT_EQ(urbs[1].length, piece);
  EXPECT_EQ(urbs[2].length, 100u);

  ASSERT_EQ(zorvan_usb_interrupt_write(device, interruptOut, sent.data(), 10), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(simulated->written(interruptOut), std::vector<uint8_t>(sent.begin(), sent.begin() + 10));
  EXPECT_EQ(simulated->submittedUrbs().back().type, USBDEVFS_URB_TYPE_INTERRUPT);

  // The device now takes half of what it is sent, 0x40000 bytes of the first piece. Going on with
  // the second piece would leave a gap in the data.
  simulated->setOutHandler([](uint8_t, const std::vector<uint8_t>& data) {
    return Reply{.status = 0, .data = {}, .accepted = data.size() / 2};
  });
  EXPECT_EQ(zorvan_usb_bulk_write(device, bulkOut, sent.data(), sent.size()),
            ZORVAN_USB_STATUS_NOT_ALL_DATA_TRANSFERRED);
  EXPECT_EQ(simulated->submittedUrbs().size(), 5u);  // the second piece is not tried
}

// The stall is queued only after the timeout check, as it would otherwise be taken by the read
// that has to find the endpoint empty.
TEST_F(UsbDevice, InterruptReadsTimeOutAndStallsFail) {
  std::vector<uint8_t> data(64);
  simulated->queueIn(interruptIn, pattern(64, 4));
  ASSERT_EQ(zorvan_usb_interrupt_read(device, interruptIn, data.data(), 64), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(data, pattern(64, 4));
  EXPECT_EQ(zorvan_usb_interrupt_read(device, interruptIn, data.data(), 64), ZORVAN_USB_STATUS_TIMEOUT);
  simulated->queueInStatus(interruptIn, -EPIPE);
  EXPECT_EQ(zorvan_usb_interrupt_read(device, interruptIn, data.data(), 64),
            ZORVAN_USB_STATUS_UNKNOWN_ERROR);
}

TEST_F(UsbDevice, TransferArgumentsAndEndpointDirections) {
  std::vector<uint8_t> data(16);
  using Transfer = int (*)(zorvan_usb_device*, uint8_t, void*, uint64_t);
  // Each wrong endpoint has the opposite direction bit. Addresses 0x01, 0x03 and 0x84 are not in
  // instrument() at all, yet the expected status is about direction, so that check has to come
  // before a lookup of the endpoint.
  const struct {
    const char* name;
    Transfer transfer;
    uint8_t goodEndpoint, wrongEndpoint;
  } functions[] = {
    {"bulk-read", &zorvan_usb_bulk_read, bulkIn, 0x01},
    {"interrupt-read", &zorvan_usb_interrupt_read, interruptIn, 0x03},
    {"bulk-write",
     [](zorvan_usb_device* d, uint8_t e, void* p, uint64_t n) { return zorvan_usb_bulk_write(d, e, p, n); },
     bulkOut, 0x81},
    {"interrupt-write",
     [](zorvan_usb_device* d, uint8_t e, void* p, uint64_t n) {
       return zorvan_usb_interrupt_write(d, e, p, n);
     },
     interruptOut, 0x84},
  };
  for (const auto& f : functions) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(f.transfer(device, f.wrongEndpoint, data.data(), data.size()),
              ZORVAN_USB_STATUS_INVALID_ENDPOINT_DIRECTION);
    EXPECT_EQ(f.transfer(device, f.goodEndpoint, nullptr, data.size()),
              ZORVAN_USB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(f.transfer(device, f.goodEndpoint, data.data(), 0), ZORVAN_USB_STATUS_INVALID_PARAMETERS);
    EXPECT_EQ(f.transfer(nullptr, f.goodEndpoint, data.data(), data.size()),
              ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  }
  EXPECT_TRUE(simulated->submittedUrbs().empty());
}

// Each byte read from the pipe endpoint becomes one event with the byte as its value.
TEST_F(UsbDevice, EventPipeDeliversEveryByteInOrderOnTheDeviceThread) {
  EXPECT_EQ(zorvan_usb_event_pipe_enable(device, bulkOut), ZORVAN_USB_STATUS_INVALID_ENDPOINT_DIRECTION);
  EXPECT_EQ(zorvan_usb_event_pipe_disable(device), ZORVAN_USB_STATUS_EVENT_PIPE_NOT_ACTIVE);
  ASSERT_EQ(zorvan_usb_event_pipe_enable(device, pipeIn), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_usb_event_pipe_enable(device, pipeIn), ZORVAN_USB_STATUS_EVENT_PIPE_ACTIVE);

  simulated->queueIn(pipeIn, {4, 5, 6});
  ASSERT_TRUE(events.waitForCount(3));
  EXPECT_EQ(numbers(events.values()), (std::vector<uint32_t>{4, 5, 6}));
  EXPECT_EQ(events.values()[0].thread.rfind("usb-device", 0), 0u) << events.values()[0].thread;

  // 200 bytes in answers larger and smaller than a packet: all in order.
  const std::vector<uint8_t> bytes = pattern(200, 11);
  // The endpoint's packet size is 64, so 150 bytes span three packets, 64 + 64 + 22, and the other
  // 50 fit in one. The count to wait for is the 3 earlier events + 200.
  simulated->queueIn(pipeIn, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 150));
  simulated->queueIn(pipeIn, std::vector<uint8_t>(bytes.begin() + 150, bytes.end()));
  ASSERT_TRUE(events.waitForCount(203));
  const auto all = numbers(events.values());
  EXPECT_EQ(std::vector<uint32_t>(all.begin() + 3, all.end()),
            std::vector<uint32_t>(bytes.begin(), bytes.end()));

  // Disabling must take back the waiting read, so that no transfer stays pending on the endpoint,
  // and the pipe must work when it is enabled again. The new byte is event number 204.
  ASSERT_EQ(zorvan_usb_event_pipe_disable(device), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(simulated->pendingIn(pipeIn), 0u);
  EXPECT_EQ(zorvan_usb_event_pipe_disable(device), ZORVAN_USB_STATUS_EVENT_PIPE_NOT_ACTIVE);
  ASSERT_EQ(zorvan_usb_event_pipe_enable(device, pipeIn), ZORVAN_USB_STATUS_SUCCESS);
  simulated->queueIn(pipeIn, {42});
  ASSERT_TRUE(events.waitForCount(204));
  EXPECT_EQ(events.values().back().event, 42u);
  // Closing with the pipe active cancels its transfer.
}

// A refused enable must leave no trace: the pipe is not marked active, no URB goes out, and a
// valid endpoint can still be enabled afterwards.
TEST_F(UsbDevice, EventPipeRefusesAnEndpointWithoutPacketSize) {
  EXPECT_EQ(zorvan_usb_event_pipe_enable(device, zeroPacketIn), ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  EXPECT_EQ(zorvan_usb_event_pipe_disable(device), ZORVAN_USB_STATUS_EVENT_PIPE_NOT_ACTIVE);
  EXPECT_TRUE(simulated->submittedUrbs().empty());
  ASSERT_EQ(zorvan_usb_event_pipe_enable(device, pipeIn), ZORVAN_USB_STATUS_SUCCESS);
}

TEST_F(UsbDevice, OfTwoRacingEnablesOnlyOneStartsThePipe) {
  // Both calls pass the state check before either has started the pipe
  // often enough within these rounds to show a missing guard.
  for (int round = 0; round < 200; ++round) {
    std::atomic<int> ready{0};
    // Both threads count themselves in and spin until the other has arrived, so that the two
    // enable calls start as close together as possible.
    auto enable = [&] {
      ready.fetch_add(1);
      while (ready.load() < 2) {
      }
      return zorvan_usb_event_pipe_enable(device, pipeIn);
    };
    auto other = std::async(std::launch::async, enable);
    // A braced list is evaluated from left to right, so this thread enters enable before it waits
    // for the other. In the opposite order other.get() would never return, because the other
    // thread spins until ready is 2.
    const int results[] = {enable(), other.get()};
    ASSERT_EQ(std::count(std::begin(results), std::end(results), ZORVAN_USB_STATUS_SUCCESS), 1)
      << "round " << round;
    ASSERT_EQ(std::count(std::begin(results), std::end(results), ZORVAN_USB_STATUS_EVENT_PIPE_ACTIVE),
              1);
    // One waiting read shows that the losing call did not submit a second one. Disabling then
    // returns the pipe to idle for the next round.
    ASSERT_EQ(simulated->pendingIn(pipeIn), 1u) << "round " << round;
    ASSERT_EQ(zorvan_usb_event_pipe_disable(device), ZORVAN_USB_STATUS_SUCCESS);
    ASSERT_EQ(simulated->pendingIn(pipeIn), 0u);
  }
}

// The removal event is 256, one above the largest byte value, so it cannot be confused with pipe
// data. Close still succeeds on a removed device.
TEST_F(UsbDevice, AnUnplugGivesEvent256OnceAndRemovedAfterwards) {
  ASSERT_EQ(zorvan_usb_event_pipe_enable(device, pipeIn), ZORVAN_USB_STATUS_SUCCESS);
  unplug(simulated);
  ASSERT_TRUE(events.waitForCount(1));
  ASSERT_TRUE(waitForList([](const auto& items) { return items.empty(); }));
  // A repeated removal event would come a little later, so it gets 50 ms to show up before the
  // full list is compared.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(numbers(events.values()), std::vector<uint32_t>{ZORVAN_USB_DEVICE_EVENT_REMOVED});

  std::vector<uint8_t> data(16);
  uint8_t record[16];
  uint16_t size;
  uint64_t version;
  // The index in a failure message is the position in this list, so 0 is the kernel driver version
  // and 8 the pipe disable.
  const int results[] = {
    zorvan_usb_get_kernel_driver_version(device, &version),
    zorvan_usb_get_device_descriptor(device, record, sizeof record),
    zorvan_usb_get_max_packet_size(device, bulkIn, &size),
    zorvan_usb_control_transfer(device, 1, 2, 0, 1, 0, 0, data.data(), 4),
    zorvan_usb_interrupt_read(device, interruptIn, data.data(), data.size()),
    zorvan_usb_interrupt_write(device, interruptOut, data.data(), data.size()),
    zorvan_usb_bulk_read(device, bulkIn, data.data(), data.size()),
    zorvan_usb_bulk_write(device, bulkOut, data.data(), data.size()),
    zorvan_usb_event_pipe_disable(device),
  };
  for (size_t i = 0; i < std::size(results); ++i)
    EXPECT_EQ(results[i], ZORVAN_USB_STATUS_DEVICE_REMOVED) << "function " << i;
  // State checks come before the removed check.
  EXPECT_EQ(zorvan_usb_event_pipe_enable(device, pipeIn), ZORVAN_USB_STATUS_EVENT_PIPE_ACTIVE);
  EXPECT_EQ(zorvan_usb_close(device), ZORVAN_USB_STATUS_SUCCESS);
  device = nullptr;
}

TEST_F(UsbDevice, NoCallbackRunsAfterCloseReturns) {
  // Holds the callback between two gates, so that close can be called while the callback is known
  // to be running. The 20 ms pause after release widens the window in which a close that did not
  // wait would still read inCallback as true.
  struct Blocking {
    Gate entered, release;
    std::atomic<bool> inCallback{false};
    std::atomic<int> calls{0};
    static void callback(uint32_t, void* self) {
      auto* b = static_cast<Blocking*>(self);
      b->inCallback = true;
      ++b->calls;
      b->entered.open();
      b->release.wait();
      std::this_thread::sleep_for(20ms);
      b->inCallback = false;
    }
  } blocking;
  // The interface can be claimed only once, so the fixture's handle has to go before the device is
  // opened with the blocking callback.
  ASSERT_EQ(zorvan_usb_close(device), ZORVAN_USB_STATUS_SUCCESS);
  zorvan_usb_device_list_item** list = nullptr;
  ASSERT_EQ(zorvan_usb_get_device_list(&list, nullptr), 0);
  ASSERT_EQ(zorvan_usb_open(list[0], &Blocking::callback, &blocking, &device), 0);
  zorvan_usb_free_device_list(list);

  ASSERT_EQ(zorvan_usb_event_pipe_enable(device, pipeIn), 0);
  simulated->queueIn(pipeIn, {1, 2, 3});
  ASSERT_TRUE(blocking.entered.waitFor(patience));
  auto closed = std::async(std::launch::async, [&] {
    const int status = zorvan_usb_close(device);
    return std::make_pair(status, blocking.inCallback.load());
  });
  EXPECT_EQ(closed.wait_for(100ms), std::future_status::timeout);
  // The gate has to open before closed.get(), which would otherwise wait for a close that waits
  // for the callback.
  blocking.release.open();
  const auto [status, stillInCallback] = closed.get();
  // The task reads device by reference, so the pointer is cleared only after the task has ended.
  device = nullptr;
  EXPECT_EQ(status, ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_FALSE(stillInCallback);
  EXPECT_EQ(blocking.calls, 1);  // the queued bytes 2 and 3 are dropped
}

TEST_F(UsbDevice, ACallbackMayCloseItsOwnDevice) {
  ASSERT_EQ(zorvan_usb_close(device), ZORVAN_USB_STATUS_SUCCESS);
  // The callback runs on the delivery thread, so a close from inside it cannot wait for that
  // thread without a deadlock. std::exchange clears the pointer before close is called, so a
  // further event finds null and does not close the handle twice.
  struct SelfCloser {
    zorvan_usb_device* device = nullptr;
    Recorder<int> results;
    static void callback(uint32_t, void* self) {
      auto* closer = static_cast<SelfCloser*>(self);
      if (closer->device != nullptr)
        closer->results.add(zorvan_usb_close(std::exchange(closer->device, nullptr)));
    }
  } closer;
  zorvan_usb_device_list_item** list = nullptr;
  ASSERT_EQ(zorvan_usb_get_device_list(&list, nullptr), 0);
  ASSERT_EQ(zorvan_usb_open(list[0], &SelfCloser::callback, &closer, &closer.device), 0);
  zorvan_usb_free_device_list(list);
  // The fixture's handle is already closed and closer holds the new one, so TearDown must find
  // null.
  device = nullptr;
  ASSERT_EQ(zorvan_usb_event_pipe_enable(closer.device, pipeIn), 0);
  simulated->queueIn(pipeIn, {1});
  ASSERT_TRUE(closer.results.waitForCount(1));
  EXPECT_EQ(closer.results.values()[0], ZORVAN_USB_STATUS_SUCCESS);
  // The interface may be released after close has returned to the callback, so the test waits for
  // it.
  EXPECT_TRUE(eventually([&] { return !simulated->claimed(); }));
}

// A device left open over fini keeps its handle, but a close then must still
// end its callback: the caller frees what the callback uses right after
// (a driver whose destruction lands after the last fini).
TEST_F(UsbDevice, CloseAfterFiniWaitsForTheCallbackAndStopsDelivery) {
  // Only the first call blocks. A later one would run straight through and, if it starts after
  // closeReturned is set, be counted in lateCalls.
  struct Blocking {
    Gate entered, release;
    std::atomic<bool> inCallback{false};
    std::atomic<bool> closeReturned{false};
    std::atomic<int> calls{0};
    std::atomic<int> lateCalls{0};
    static void callback(uint32_t, void* self) {
      auto* b = static_cast<Blocking*>(self);
      b->inCallback = true;
      if (b->closeReturned)
        ++b->lateCalls;
      if (++b->calls == 1) {
        b->entered.open();
        b->release.wait();
      }
      b->inCallback = false;
    }
  } blocking;
  ASSERT_EQ(zorvan_usb_close(device), ZORVAN_USB_STATUS_SUCCESS);
  zorvan_usb_device_list_item** list = nullptr;
  ASSERT_EQ(zorvan_usb_get_device_list(&list, nullptr), 0);
  ASSERT_EQ(zorvan_usb_open(list[0], &Blocking::callback, &blocking, &device), 0);
  zorvan_usb_free_device_list(list);

  ASSERT_EQ(zorvan_usb_event_pipe_enable(device, pipeIn), 0);
  simulated->queueIn(pipeIn, {1, 2, 3});
  ASSERT_TRUE(blocking.entered.waitFor(patience)) << "first event";
  // Fini queues event 256 behind bytes 2 and 3.
  stop();
  // The library is down, so this close returns an error status, but it must still wait for the
  // running callback. It runs on a second thread because this one has to open the gate.
  auto closed = std::async(std::launch::async, [&] {
    const int status = zorvan_usb_close(device);
    const bool stillInCallback = blocking.inCallback.load();
    blocking.closeReturned = true;
    return std::make_pair(status, stillInCallback);
  });
  EXPECT_EQ(closed.wait_for(100ms), std::future_status::timeout)
    << "close returned while the callback ran";
  blocking.release.open();
  const auto [status, stillInCallback] = closed.get();
  EXPECT_EQ(status, ZORVAN_USB_STATUS_LIBRARY_NOT_INITIALIZED);
  EXPECT_FALSE(stillInCallback);

  // The handle stays valid; closing it once initialised again frees it, and
  // its end joins the delivery thread, so every late call has happened.
  start();
  EXPECT_EQ(zorvan_usb_close(device), ZORVAN_USB_STATUS_SUCCESS);
  device = nullptr;
  EXPECT_EQ(blocking.lateCalls, 0);
  EXPECT_EQ(blocking.calls, 1);  // bytes 2 and 3 and event 256 are dropped
}

// The old handle stays removed after a restart, although the simulated device was never unplugged.
TEST_F(UsbDevice, ADeviceLeftOpenOverFiniIsRemovedAndStillCloses) {
  ASSERT_EQ(zorvan_usb_event_pipe_enable(device, pipeIn), ZORVAN_USB_STATUS_SUCCESS);
  stop();
  std::vector<uint8_t> data(4);
  EXPECT_EQ(zorvan_usb_bulk_read(device, bulkIn, data.data(), data.size()),
            ZORVAN_USB_STATUS_LIBRARY_NOT_INITIALIZED);
  ASSERT_TRUE(events.waitForCount(1));
  EXPECT_EQ(events.values()[0].event, ZORVAN_USB_DEVICE_EVENT_REMOVED);
  start();
  EXPECT_EQ(zorvan_usb_bulk_read(device, bulkIn, data.data(), data.size()),
            ZORVAN_USB_STATUS_DEVICE_REMOVED);
  stop();
  // The libusb context it was opened on lives until this close.
  EXPECT_EQ(zorvan_usb_close(device), ZORVAN_USB_STATUS_LIBRARY_NOT_INITIALIZED);
  start();
  // The close tried while the library was down kept the handle, so it can be closed again here;
  // this one succeeds and gives up the interface.
  EXPECT_EQ(zorvan_usb_close(device), ZORVAN_USB_STATUS_SUCCESS);
  device = nullptr;
  EXPECT_FALSE(simulated->claimed());
}

// Opens no device in SetUp, because each case needs a description with its own bcdUSB.
class UsbDeviceSpeed : public UsbSimTest {};

TEST_F(UsbDeviceSpeed, DataStreamRateFollowsTheUsbVersion) {
  start();
  // The values sit on both sides of the steps: up to 0x0110 the rate is 0, from 0x0111 to 0x01FF
  // it is 1000000, then 40000000 for 0x02xx and 400000000 for 0x03xx.
  const struct {
    uint16_t bcdUSB;
    uint64_t rateMax;
  } cases[] = {
    {0x0100, 0},           {0x010F, 0},           {0x0110, 0},
    {0x0111, 1'000'000},
    {0x01FF, 1'000'000},   {0x0200, 40'000'000},  {0x02FF, 40'000'000},
    {0x0300, 400'000'000}, {0x0320, 400'000'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bcdUSB);
    auto simulated = std::make_shared<SimulatedDevice>(instrument(c.bcdUSB));
    const ListedItem item = plugListed(simulated);
    zorvan_usb_device_list_item** list = nullptr;
    ASSERT_EQ(zorvan_usb_get_device_list(&list, nullptr), 0);
    zorvan_usb_device* device = nullptr;
    // The list ends with a null pointer. The item is picked by the id that plugListed returned,
    // and it must be opened before the list is freed.
    for (auto** record = list; *record != nullptr; ++record) {
      if ((*record)->id == item.id) {
        ASSERT_EQ(zorvan_usb_open(*record, [](uint32_t, void*) {}, nullptr, &device), 0);
      }
    }
    zorvan_usb_free_device_list(list);
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->device->dataStreamRateMax(), c.rateMax);
    // The memory limit, 268435456, does not depend on the version, even where the rate is 0 and
    // streaming is not supported.
    EXPECT_EQ(device->device->dataStreamMemorySizeMax(), 256u << 20);
    EXPECT_EQ(device->device->dataStreamSupported(), c.rateMax != 0);
    EXPECT_EQ(zorvan_usb_close(device), 0);
    // The next case plugs in its own device, so this one has to leave the list first.
    unplug(simulated);
    ASSERT_TRUE(waitForList([&](const auto& items) { return items.empty(); }));
  }
}
