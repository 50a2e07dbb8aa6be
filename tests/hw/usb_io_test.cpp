/*
 * Checks USBIO, the wrapper around one open libzorvan-usb device: status texts, control and bulk
 * transfers, relayed device events, lent stream buffers, and closing, also while a stream or an
 * event is under way. IoDevice plays the unit and keeps its port, through which tests queue IN
 * data; what the driver sent is read back from the device's transcript. The fixture plugs the
 * device into the host named by the test parameter, and open() looks it up in the device list and
 * wraps it. Logs that handlers write to are declared before the USBIO object, so that they are
 * destroyed after it.
 */
#include "hw/usb_listed_device.h"
#include "support/recorder.h"
#include "usb/usb_io.h"
#include "usbsim/inprocess/hosts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

constexpr uint16_t kProductId = 0x7101;
// Bit 7 of a USB endpoint address gives the direction: 0x81 and 0x83 are IN endpoints, 0x02 is
// OUT.
constexpr uint8_t kPipeEndpoint = 0x81;
constexpr uint8_t kOutEndpoint = 0x02;
constexpr uint8_t kStreamEndpoint = 0x83;

// Turns the outcome of a call into text, so that a missing exception shows up as a mismatch too.
// Exceptions of other types pass through and fail the test.
std::string messageOf(const std::function<void()>& call) {
  try {
    call();
  } catch (const ZorvanUSBStatusError& e) {
    return e.what();
  }
  return "no exception";
}

// Every status of libzorvan-usb, with its text as users see it.
TEST(ZorvanUSBStatusError, CarriesTheTextOfEveryStatus) {
  // Codes outside -14 to 1 have no text of their own and give the bare prefix; -15 and 2 probe
  // both edges of the range.
  const struct {
    int status;
    const char* message;
  } cases[] = {
    {1, "USB Error: Data stream buffer empty"},
    {0, "USB Error: Success"},
    {-1, "USB Error: Unknown error"},
    {-2, "USB Error: Not supported error"},
    {-3, "USB Error: Library not initialized error"},
    {-4, "USB Error: No memory error"},
    {-5, "USB Error: Invalid parameters error"},
    {-6, "USB Error: Event pipe not active error"},
    {-7, "USB Error: Event pipe active error"},
    {-8, "USB Error: Stream buffer active error"},
    {-9, "USB Error: Stream buffer not active error"},
    {-10, "USB Error: Endpoint not supported error"},
    {-11, "USB Error: Invalid endpoint direction error"},
    {-12, "USB Error: Device removed error"},
    {-13, "USB Error: Operation timed out"},
    {-14, "USB Error: Not all data has been transferred"},
    {-15, "USB Error: "},
    {2, "USB Error: "},
    {-1000, "USB Error: "},
  };
  for (const auto& c : cases)
    EXPECT_STREQ(ZorvanUSBStatusError(c.status).what(), c.message) << c.status;
  EXPECT_NO_THROW(checkUsbStatus(0));
  EXPECT_EQ(messageOf([] { checkUsbStatus(-13); }), "USB Error: Operation timed out");
}

// A device that answers every control request with its length of 0x11
// bytes and serves the test's answers on its IN endpoints.
class IoDevice : public UsbSim::UsbFunction {
public:
  UsbSim::DeviceDescription description() const override {
    return {.vendorId = ZORVAN_USB_VENDOR_ID,
            .productId = kProductId,
            .bcdUSB = 0x0200,
            .bcdDevice = 0x0123,
            .deviceClass = 0,
            .endpoints = {{.address = kPipeEndpoint}, {.address = kOutEndpoint},
                          {.address = kStreamEndpoint}}};
  }
  UsbSim::Reply control(const UsbSim::ControlSetup& setup, const std::vector<uint8_t>&) override {
    return {.status = 0, .data = std::vector<uint8_t>(setup.length, 0x11), .accepted = {}};
  }
  void attached(UsbSim::Port& attachedTo) override { port = &attachedTo; }

  // Joins the data of the OUT records for one endpoint in transcript order, so that a write split
  // into several transfers compares like a single one.
  std::vector<uint8_t> written(uint8_t endpoint) const {
    std::vector<uint8_t> bytes;
    for (const auto& record : transcript().records()) {
      if (record.kind == UsbSim::Transcript::Record::Kind::Out && record.endpoint == endpoint)
        bytes.insert(bytes.end(), record.data.begin(), record.data.end());
    }
    return bytes;
  }

  UsbSim::Port* port = nullptr;
};

// Every case runs on both hosts of the simulated bus.
class USBIOTest : public testing::TestWithParam<std::string> {
protected:
  // The host and the device are members with initialisers, so both exist by the time this body
  // plugs one into the other.
  USBIOTest() : host(UsbSim::makeHost(GetParam())) { host->plug(device); }

  std::shared_ptr<USBIO> open() {
    ListedUsbDevice listed(kProductId);
    if (listed.item() == nullptr)
      throw std::runtime_error("the simulated device was never listed");
    return std::make_shared<USBIO>(listed.item());
  }

  std::unique_ptr<UsbSim::Host> host;
  std::shared_ptr<IoDevice> device = std::make_shared<IoDevice>();
  UsbLibraryReference library;
};

INSTANTIATE_TEST_SUITE_P(Hosts, USBIOTest, testing::Values("umockdev", "inprocess"));

TEST_P(USBIOTest, KeepsTheDeviceDescriptor) {
  const auto usbio = open();
  const auto* bytes = reinterpret_cast<const uint8_t*>(&usbio->getDeviceDescriptor());
  // Fields are two bytes low byte first. The offsets lie two below those of the USB standard's
  // device descriptor, as the structure starts at bcdUSB, without the length and type bytes: the
  // vendor id is at 6, not 8.
  const auto u16 = [bytes](size_t offset) { return bytes[offset] | bytes[offset + 1] << 8; };
  EXPECT_EQ(u16(0), 0x0200);
  EXPECT_EQ(bytes[2], 0);
  EXPECT_EQ(u16(6), ZORVAN_USB_VENDOR_ID);
  EXPECT_EQ(u16(8), kProductId);
  EXPECT_EQ(u16(10), 0x0123);
  EXPECT_NE(usbio->getHandle(), nullptr);
  EXPECT_TRUE(host->claimed());
}

// Whatever the caller asks, a typed transfer keeps its direction, type and
// recipient.
TEST_P(USBIOTest, TypedControlTransfersKeepTheirKind) {
  const auto usbio = open();
  uint8_t data[4] = {1, 2, 3, 4};
  const struct {
    const char* name;
    void (USBIO::*call)(uint8_t, uint16_t, uint16_t, void*, uint64_t);
    // Bit 7 is the direction, bits 5 and 6 the type, the low bits the recipient: 0xA1 is 0x80 (in)
    // + 0x20 (class) + 0x01 (interface). The request value 0xFF sets every bit of its own field,
    // so a mix-up with this one would show.
    uint8_t requestType;
  } cases[] = {
    {"controlInClass", &USBIO::controlInClass, 0xA1},
    {"controlOutClass", &USBIO::controlOutClass, 0x21},
    {"controlInStandard", &USBIO::controlInStandard, 0x80},
    {"controlInVendor", &USBIO::controlInVendor, 0xC0},
    {"controlOutVendor", &USBIO::controlOutVendor, 0x40},
  };
  for (const auto& c : cases)
    (usbio.get()->*c.call)(0xFF, 0x1234, 0x5678, data, sizeof data);
  const auto received = device->controlRequests();
  ASSERT_EQ(received.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(received[i].setup.requestType, cases[i].requestType);
    EXPECT_EQ(received[i].setup.request, 0xFF);
    EXPECT_EQ(received[i].setup.value, 0x1234);
    EXPECT_EQ(received[i].setup.index, 0x5678);
    EXPECT_EQ(received[i].setup.length, sizeof data);
  }
}

TEST_P(USBIOTest, ShortBulkReadIsAnError) {
  const auto usbio = open();
  // Three bytes are there when eight are asked for: the transfer itself works, yet the call must
  // throw and not return with the rest of the buffer unset.
  device->port->queueIn(kPipeEndpoint, {1, 2, 3});
  uint8_t data[8];
  EXPECT_EQ(messageOf([&] { usbio->bulkRead(kPipeEndpoint, data, sizeof data); }),
            "USB Error: Not all data has been transferred");
  const uint8_t out[3] = {7, 8, 9};
  usbio->bulkWrite(kOutEndpoint, out, sizeof out);
  EXPECT_EQ(device->written(kOutEndpoint), std::vector<uint8_t>({7, 8, 9}));
  EXPECT_EQ(usbio->getMaxPacketSize(kPipeEndpoint), 512);
}

TEST_P(USBIOTest, RemovedDeviceKeepsFailing) {
  const auto usbio = open();
  host->unplug();
  const uint8_t out[1] = {0};
  // The library learns of the removal on its own thread; from then on every
  // call fails alike.
  std::string message;
  // Until the removal is known a write may end with some other message, so the loop goes on until
  // the right one appears, for about ten seconds at most. The call after the loop shows that the
  // state lasts.
  for (int attempt = 0; attempt < 1000 && message != "USB Error: Device removed error"; ++attempt) {
    message = messageOf([&] { usbio->bulkWrite(kOutEndpoint, out, sizeof out); });
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(message, "USB Error: Device removed error");
  EXPECT_EQ(messageOf([&] { usbio->bulkWrite(kOutEndpoint, out, sizeof out); }),
            "USB Error: Device removed error");
}

TEST_P(USBIOTest, OpeningAnUnpluggedDeviceLeavesNothingOpen) {
  ListedUsbDevice listed(kProductId);
  ASSERT_NE(listed.item(), nullptr);
  host->unplug();
  // Just the prefix is compared, as rfind with position 0 tests how the text begins: the open has
  // to fail with a USB status, whichever it is.
  EXPECT_EQ(messageOf([&] { USBIO usbio(listed.item()); }).rfind("USB Error: ", 0), 0u);
  EXPECT_FALSE(host->claimed());
}

TEST_P(USBIOTest, RelaysDeviceEvents) {
  // The log outlives the device, whose events may still arrive until it
  // closes.
  Recorder<uint32_t> log;
  const auto usbio = open();
  // Connected before the pipe is enabled, so that the first event can't slip by. Each byte queued
  // on the pipe endpoint arrives as one event with that value.
  usbio->deviceEvent.connect([&log](uint32_t event) { log.add(event); });
  usbio->enablePipe(kPipeEndpoint);
  device->port->queueIn(kPipeEndpoint, {7, 8, 9});
  ASSERT_TRUE(log.waitForCount(3));
  EXPECT_EQ(log.values(), std::vector<uint32_t>({7, 8, 9}));
}

TEST_P(USBIOTest, LockingAnEmptyStreamThrows) {
  const auto usbio = open();
  EXPECT_GT(usbio->dataStreamMemorySizeMax(), 0u);
  EXPECT_EQ(usbio->dataStreamRateMax(), 40e6);
  usbio->dataStreamStart(kStreamEndpoint, 512, 4);
  // Nothing has been queued on the stream endpoint, so the lock's constructor throws and no buffer
  // is lent.
  EXPECT_EQ(messageOf([&] { USBIO::BufferLock lock(*usbio); }),
            "USB Error: Data stream buffer empty");
  usbio->dataStreamStop();
}

TEST_P(USBIOTest, StreamBuffersAreLent) {
  // The log outlives the device, whose events may still arrive until it
  // closes.
  Recorder<uint32_t> log;
  const auto usbio = open();
  usbio->deviceEvent.connect([&log](uint32_t event) { log.add(event); });
  // The limit of 4096 bytes fills four of the eight buffers of 1024 bytes, which is more than the
  // one buffer this test locks.
  device->port->setEndlessLimit(4 * 1024);
  device->port->setEndlessIn(kStreamEndpoint);
  usbio->dataStreamStart(kStreamEndpoint, 1024, 8);
  // Locking straight after the start could find the stream still empty and throw, so the test
  // first waits for two events. The event pipe is not enabled here.
  ASSERT_TRUE(log.waitForCount(2));
  {
    USBIO::BufferLock lock(*usbio);
    ASSERT_EQ(lock.size(), 1024u);
    const auto* bytes = static_cast<const uint8_t*>(lock.data());
    for (uint64_t i = 0; i < 8; ++i)
      EXPECT_EQ(bytes[i], UsbSim::UsbFunction::endlessByte(i));
  }
  usbio->dataStreamStop();
}

// The last release closes the device even while it still streams and
// reads its event pipe.
TEST_P(USBIOTest, LastReleaseClosesAnActiveDevice) {
  auto usbio = open();
  // Neither the pipe nor the stream is stopped before the release, so the destructor has to end
  // both itself to give the device back.
  usbio->enablePipe(kPipeEndpoint);
  usbio->dataStreamStart(kStreamEndpoint, 512, 4);
  usbio.reset();
  EXPECT_FALSE(host->claimed());
}

// A driver destroyed after the last fini (its destruction handed to a thread
// of its own) frees its USB object while an event may still be on its way:
// the release must wait for the event being relayed, and none may follow.
TEST_P(USBIOTest, ReleaseAfterFiniWaitsForTheEventBeingRelayed) {
  auto usbio = open();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> calls{0};
  usbio->deviceEvent.connect([&](uint32_t) {
    // The first call alone blocks. A later one would just be counted, and setting the promise a
    // second time would throw.
    if (++calls == 1) {
      entered.set_value();
      released.wait();
    }
  });
  usbio->enablePipe(kPipeEndpoint);
  device->port->queueIn(kPipeEndpoint, {1, 2, 3});
  ASSERT_EQ(entered.get_future().wait_for(10s), std::future_status::ready) << "first event";
  zorvan_usb_fini();
  // Taken now, because the USB object is gone when the handle has to be closed at the end.
  zorvan_usb_device* const handle = usbio->getHandle();
  auto releasing = std::async(std::launch::async, [&] { usbio.reset(); });
  // A release still unfinished after 100 ms counts as waiting for the blocked handler; it can't
  // finish before release is set below.
  EXPECT_EQ(releasing.wait_for(100ms), std::future_status::timeout)
    << "the USB object went while its event was relayed";
  release.set_value();
  releasing.get();
  zorvan_usb_init();
  // Left open over fini, the handle is freed by a close after the next init.
  EXPECT_EQ(zorvan_usb_close(handle), ZORVAN_USB_STATUS_SUCCESS);
  // Three events were queued, but the two behind the blocked one must not reach the handler once
  // the release has begun.
  EXPECT_EQ(calls, 1);
}

}  // namespace
