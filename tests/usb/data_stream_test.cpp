/*
 * Runs the data stream functions of the C interface against a simulated USB device. The device
 * answers IN transfers from an endless counter sequence, so a buffer's content tells its place in
 * the stream and lost, repeated or misplaced bytes show up. The tests control the source by
 * pausing it or by limiting how far it may run, then lock and unlock buffers as a consumer would
 * and compare the recorded events. Ring size, the three transfers in flight and the source's limit
 * together decide whether a stream keeps running or overflows.
 */
#include "usb_test_support.h"

#include <zorvan/usb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <thread>

using namespace Zorvan::Test;
using namespace Zorvan::Test::UsbSim;
using namespace std::chrono_literals;

namespace {

constexpr uint8_t streamIn = 0x81;
constexpr uint16_t maxPacketSize = 512;

// Describes a device with one IN and one OUT endpoint; the OUT endpoint serves the test that a
// stream refuses the wrong direction. bcdUSB is a parameter because a device of version 0x0110
// must be refused a stream.
DeviceDescription streamingDevice(uint16_t bcdUSB = 0x0200) {
  return {
    .vendorId = familyVendorId,
    .productId = 0x0200,
    .bcdUSB = bcdUSB,
    .endpoints = {{streamIn, 2, maxPacketSize}, {0x02, 2, maxPacketSize}},
  };
}

size_t countOf(const std::vector<uint32_t>& events, uint32_t event) {
  return static_cast<size_t>(std::count(events.begin(), events.end(), event));
}

// The stream position of the buffer's first byte, when the buffer holds a
// run of the endless source's counter bytes; transfers are whole packets,
// so a run starts on a counter.
std::optional<uint64_t> counterRunStart(const uint8_t* bytes, uint64_t size) {
  // The first four bytes give the position, and the loop then checks the whole run against it:
  // counter 1024 means byte 4096. At least four bytes must be readable. A start in the middle of a
  // counter would be misread, which is why the buffer sizes used here are multiples of four: with
  // 1000 bytes, buffer 1 starts at counter 250.
  uint32_t counter = 0;
  std::memcpy(&counter, bytes, sizeof counter);
  const uint64_t start = uint64_t{counter} * 4;
  for (uint64_t i = 0; i < size; ++i) {
    if (bytes[i] != SimulatedDevice::endlessByte(start + i))
      return std::nullopt;
  }
  return start;
}

}  // namespace

// Opens a simulated device per test and records its events. The recorder is a member, so it
// outlives the open device, which TearDown closes before the library is stopped.
class DataStream : public UsbSimTest {
protected:
  void SetUp() override { start(); }

  void open(uint16_t bcdUSB = 0x0200) {
    simulated = std::make_shared<SimulatedDevice>(streamingDevice(bcdUSB));
    plugListed(simulated);
    ASSERT_EQ(openFirst(&device, &events), ZORVAN_USB_STATUS_SUCCESS);
  }

  void TearDown() override {
    // A test that closes the device itself must set the pointer to null, or it would be closed a
    // second time here.
    if (device != nullptr) {
      EXPECT_EQ(zorvan_usb_close(device), ZORVAN_USB_STATUS_SUCCESS);
    }
    device = nullptr;
    stop();
  }

  // Locks the next full buffer, checks that it continues the counter
  // stream at position and gives it back.
  void takeBuffer(uint64_t& position, uint64_t size) {
    // The assertions in this helper end the helper and not the calling test. position moves on
    // only after the size has matched, so the next call expects the byte that follows this buffer.
    void* data = nullptr;
    uint64_t lockedSize = 0;
    // The transfer may still be under way, so an empty answer is retried and not taken as a
    // failure.
    ASSERT_TRUE(eventually([&] {
      return zorvan_usb_data_stream_buffer_lock(device, &data, &lockedSize) ==
             ZORVAN_USB_STATUS_SUCCESS;
    }));
    ASSERT_EQ(lockedSize, size);
    EXPECT_EQ(counterRunStart(static_cast<uint8_t*>(data), size), position);
    position += size;
    ASSERT_EQ(zorvan_usb_data_stream_buffer_unlock(device), ZORVAN_USB_STATUS_SUCCESS);
  }

  std::vector<uint32_t> eventNumbers() const { return numbers(events.values()); }

  std::shared_ptr<SimulatedDevice> simulated;
  zorvan_usb_device* device = nullptr;
  Recorder<DeviceEvent> events;
};

TEST_F(DataStream, EveryCounterByteArrivesInOrderWithThreeTransfersInFlight) {
  open();
  // Buffers of 4096 and 1000 bytes go round their rings of eight three and five times. The size
  // 1000 makes transfers of 1024 bytes, whose excess has to move into the next buffer; one
  // mebibyte needs two transfers per buffer.
  const struct {
    uint64_t size;
    uint64_t count;
    uint64_t buffers;
  } cases[] = {{4096, 8, 24}, {1000, 8, 40}, {1'048'576, 4, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // The source carries on from the previous case, so positions count from here and not from
    // zero.
    const uint64_t origin = simulated->endlessPosition();
    // The consumer paces the source: it stays a few buffers ahead, never a
    // whole ring.
    const uint64_t lead = (c.count - 3) * c.size;
    // Three buffers are left out of the lead for the transfers in flight. With 8 buffers of 4096
    // bytes it is 5 * 4096 = 20480: five full and three being filled use the whole ring, and a
    // sixth unread one would overflow it. The limit is set before the start so that the source
    // cannot run ahead.
    simulated->setEndlessLimit(origin + lead);
    simulated->setEndlessIn(streamIn);
    const size_t submittedBefore = simulated->submittedUrbs().size();
    ASSERT_EQ(zorvan_usb_data_stream_start(device, streamIn, c.size, c.count),
              ZORVAN_USB_STATUS_SUCCESS);
    uint64_t position = origin;
    for (uint64_t i = 0; i < c.buffers; ++i) {
      // takeBuffer has given the buffer back before the limit rises, so the source gets room just
      // for what was freed.
      takeBuffer(position, c.size);
      simulated->setEndlessLimit(position + lead);
    }
    // The source waits at its limit: three transfers stay with the device.
    simulated->setEndlessLimit(position);
    EXPECT_TRUE(eventually([&] { return simulated->pendingIn(streamIn) == 3; }));
    EXPECT_EQ(countOf(eventNumbers(), ZORVAN_USB_DEVICE_EVENT_STREAM_ERROR), 0u);
    ASSERT_EQ(zorvan_usb_data_stream_stop(device), ZORVAN_USB_STATUS_SUCCESS);
    EXPECT_EQ(simulated->pendingIn(streamIn), 0u);

    const auto urbs = simulated->submittedUrbs();
    // The list of submitted transfers grows across the cases, so the check begins at this case's
    // first one. Lengths must be whole packets even for 1000-byte buffers.
    for (size_t i = submittedBefore; i < urbs.size(); ++i) {
      EXPECT_EQ(urbs[i].length % maxPacketSize, 0u);
      EXPECT_LE(urbs[i].length, 0x80000u);
    }
  }
  // A stopped event may arrive after the stop call has returned; the order is judged once there is
  // one for each case.
  ASSERT_TRUE(eventually([&] {
    return countOf(eventNumbers(), ZORVAN_USB_DEVICE_EVENT_STREAM_STOPPED) == std::size(cases);
  }));
  const auto all = eventNumbers();
  EXPECT_EQ(all.front(), ZORVAN_USB_DEVICE_EVENT_STREAM_STARTED);
  EXPECT_EQ(all.back(), ZORVAN_USB_DEVICE_EVENT_STREAM_STOPPED);
}

TEST_F(DataStream, TheFirstBufferFollowsTheStartedEventAndOneMebibyteTakesTwoTransfers) {
  open();
  // Room for two full buffers. Four transfers deliver them and three more wait, 7 of the 8 that
  // four buffers can take, so no overflow event mixes in.
  simulated->setEndlessLimit(2 * 1'048'576);
  simulated->setEndlessIn(streamIn);
  ASSERT_EQ(zorvan_usb_data_stream_start(device, streamIn, 1'048'576, 4), ZORVAN_USB_STATUS_SUCCESS);
  ASSERT_TRUE(events.waitForCount(3));
  const auto all = eventNumbers();
  EXPECT_EQ(all[0], ZORVAN_USB_DEVICE_EVENT_STREAM_STARTED);
  EXPECT_EQ(all[1], ZORVAN_USB_DEVICE_EVENT_STREAM_BUFFER_FULL);
  EXPECT_EQ(all[2], ZORVAN_USB_DEVICE_EVENT_STREAM_BUFFER_FULL);
  const auto urbs = simulated->submittedUrbs();
  EXPECT_EQ(std::count_if(urbs.begin(), urbs.end(),
                          [](const SubmittedUrb& u) { return u.length == 0x80000; }),
            static_cast<ptrdiff_t>(urbs.size()));
  ASSERT_EQ(zorvan_usb_data_stream_stop(device), ZORVAN_USB_STATUS_SUCCESS);
}

TEST_F(DataStream, APollingConsumerNeverGetsABufferStillBeingWritten) {
  open();
  // The source holds the first three transfers: each would complete a
  // buffer, yet none of them has arrived.
  simulated->pauseEndlessIn(true);
  simulated->setEndlessIn(streamIn);
  ASSERT_EQ(zorvan_usb_data_stream_start(device, streamIn, 4096, 8), ZORVAN_USB_STATUS_SUCCESS);
  ASSERT_TRUE(eventually([&] { return simulated->pendingIn(streamIn) == 3; }));
  void* data = nullptr;
  uint64_t size = 0;
  EXPECT_EQ(zorvan_usb_data_stream_buffer_lock(device, &data, &size),
            ZORVAN_USB_STATUS_DATA_STREAM_BUFFER_EMPTY);

  // The limit must be in place before the pause ends, or the source would run freely and could
  // overflow the ring.
  simulated->setEndlessLimit(4096);
  simulated->pauseEndlessIn(false);
  uint64_t position = 0;
  // 200 buffers go round the ring of eight 25 times. The limit moves one, two or three buffers
  // ahead in turn, so the consumer meets both an empty ring and a backlog; three full and three in
  // flight still fit.
  for (int i = 0; i < 200; ++i) {
    // Lock as soon as anything is there, without waiting for event 4.
    takeBuffer(position, 4096);
    simulated->setEndlessLimit(position + 4096 * (1 + i % 3));
  }
  ASSERT_EQ(zorvan_usb_data_stream_stop(device), ZORVAN_USB_STATUS_SUCCESS);
}

TEST_F(DataStream, OverflowEndsTheStreamAndKeepsTheFullBuffers) {
  open();
  simulated->setEndlessIn(streamIn);
  ASSERT_EQ(zorvan_usb_data_stream_start(device, streamIn, 4096, 4), ZORVAN_USB_STATUS_SUCCESS);
  // No buffer is taken before the error has come, since an early unlock would free room and put
  // off the overflow.
  ASSERT_TRUE(eventually([&] {
    return countOf(eventNumbers(), ZORVAN_USB_DEVICE_EVENT_STREAM_ERROR) == 1;
  }));
  uint64_t position = 0;
  for (int i = 0; i < 4; ++i)
    takeBuffer(position, 4096);
  void* data = nullptr;
  uint64_t size = 0;
  // The answer is empty and not inactive: after an overflow the stream still counts as active
  // until it is stopped, which is also why the new start below is refused.
  EXPECT_EQ(zorvan_usb_data_stream_buffer_lock(device, &data, &size),
            ZORVAN_USB_STATUS_DATA_STREAM_BUFFER_EMPTY);
  EXPECT_EQ(simulated->pendingIn(streamIn), 0u);
  // Buffers whose transfers were in flight at the overflow become full
  // after event 5, when their bytes have arrived.
  ASSERT_TRUE(events.waitForCount(6));
  // Six events are expected: one started, four full and one error. The error's place among the
  // full ones is not fixed, so they are counted and not compared in order.
  const auto all = eventNumbers();
  EXPECT_EQ(all.front(), ZORVAN_USB_DEVICE_EVENT_STREAM_STARTED);
  EXPECT_EQ(countOf(all, ZORVAN_USB_DEVICE_EVENT_STREAM_BUFFER_FULL), 4u);
  EXPECT_EQ(countOf(all, ZORVAN_USB_DEVICE_EVENT_STREAM_ERROR), 1u);
  EXPECT_EQ(zorvan_usb_data_stream_start(device, streamIn, 4096, 4),
            ZORVAN_USB_STATUS_STREAM_BUFFER_ACTIVE);
  ASSERT_EQ(zorvan_usb_data_stream_stop(device), ZORVAN_USB_STATUS_SUCCESS);
  ASSERT_TRUE(events.waitForCount(7));
  EXPECT_EQ(eventNumbers().back(), ZORVAN_USB_DEVICE_EVENT_STREAM_STOPPED);

  // A new start begins with every buffer free.
  simulated->setEndlessLimit(simulated->endlessPosition() + 4 * 4096);
  ASSERT_EQ(zorvan_usb_data_stream_start(device, streamIn, 4096, 4), ZORVAN_USB_STATUS_SUCCESS);
  // Filling the four buffers may overflow the ring again, but transfers already in flight still
  // complete, so four can be locked. The bytes need to form an unbroken run, with no particular
  // start demanded.
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(eventually([&] {
      return zorvan_usb_data_stream_buffer_lock(device, &data, &size) == ZORVAN_USB_STATUS_SUCCESS;
    }));
    EXPECT_TRUE(counterRunStart(static_cast<uint8_t*>(data), size));
    ASSERT_EQ(zorvan_usb_data_stream_buffer_unlock(device), ZORVAN_USB_STATUS_SUCCESS);
  }
  ASSERT_EQ(zorvan_usb_data_stream_stop(device), ZORVAN_USB_STATUS_SUCCESS);
}

TEST_F(DataStream, TwoBuffersOverflowAtStartBeforeTheStartedEvent) {
  open();
  simulated->pauseEndlessIn(true);
  simulated->setEndlessIn(streamIn);
  // The start succeeds although its third transfer finds no free buffer; the overflow is reported
  // as an event alone. The paused source keeps buffer events out, so exactly two events are
  // expected.
  ASSERT_EQ(zorvan_usb_data_stream_start(device, streamIn, 4096, 2), ZORVAN_USB_STATUS_SUCCESS);
  ASSERT_TRUE(events.waitForCount(2));
  EXPECT_EQ(eventNumbers(), (std::vector<uint32_t>{5, 257}));
  ASSERT_EQ(zorvan_usb_data_stream_stop(device), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(simulated->pendingIn(streamIn), 0u);
}

TEST_F(DataStream, AShortTransferEndsTheStreamWithoutHandingOutMissingBytes) {
  open();
  // Queued before the start so that the first transfer gets it: 100 bytes arrive where 4096 were
  // asked for, and 3996 would be missing from buffer 0. Later transfers may be filled by the
  // endless source, yet their buffers must not be reported full either.
  simulated->queueIn(streamIn, std::vector<uint8_t>(100, 0xEE));
  simulated->setEndlessIn(streamIn);
  ASSERT_EQ(zorvan_usb_data_stream_start(device, streamIn, 4096, 8), ZORVAN_USB_STATUS_SUCCESS);
  ASSERT_TRUE(eventually([&] {
    return countOf(eventNumbers(), ZORVAN_USB_DEVICE_EVENT_STREAM_ERROR) == 1;
  }));
  void* data = nullptr;
  uint64_t size = 0;
  EXPECT_EQ(zorvan_usb_data_stream_buffer_lock(device, &data, &size),
            ZORVAN_USB_STATUS_DATA_STREAM_BUFFER_EMPTY);
  ASSERT_EQ(zorvan_usb_data_stream_stop(device), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(countOf(eventNumbers(), ZORVAN_USB_DEVICE_EVENT_STREAM_BUFFER_FULL), 0u);
}

TEST_F(DataStream, AnUnplugEndsTheStreamQuietly) {
  open();
  simulated->setEndlessLimit(2 * 4096);
  simulated->setEndlessIn(streamIn);
  ASSERT_EQ(zorvan_usb_data_stream_start(device, streamIn, 4096, 8), ZORVAN_USB_STATUS_SUCCESS);
  // One started and two full events; after them the source is at its limit, so the unplug meets
  // transfers that are waiting.
  ASSERT_TRUE(events.waitForCount(3));
  unplug(simulated);
  ASSERT_TRUE(eventually([&] {
    return countOf(eventNumbers(), ZORVAN_USB_DEVICE_EVENT_REMOVED) == 1;
  }));
  EXPECT_EQ(zorvan_usb_data_stream_stop(device), ZORVAN_USB_STATUS_DEVICE_REMOVED);
  // Closing stops the stream at once: its transfers have ended already.
  EXPECT_EQ(zorvan_usb_close(device), ZORVAN_USB_STATUS_SUCCESS);
  device = nullptr;
  // Read after the close, so that events caused by closing would be seen too.
  const auto all = eventNumbers();
  EXPECT_EQ(countOf(all, ZORVAN_USB_DEVICE_EVENT_REMOVED), 1u);
  EXPECT_EQ(countOf(all, ZORVAN_USB_DEVICE_EVENT_STREAM_ERROR), 0u);
  EXPECT_EQ(countOf(all, ZORVAN_USB_DEVICE_EVENT_STREAM_STOPPED), 0u);
}

TEST_F(DataStream, StartAndStopAgainstASourceThatAnswersNowAndThen) {
  open();
  simulated->setEndlessIn(streamIn);
  std::atomic<bool> done{false};
  // Switches the source between paused and running at intervals of 200, 500 and 800 microseconds,
  // so starts and stops meet it in changing states.
  std::thread flicker([&] {
    for (int i = 0; !done; ++i) {
      simulated->pauseEndlessIn(i % 2 == 0);
      std::this_thread::sleep_for(std::chrono::microseconds(200 + 300 * (i % 3)));
    }
  });
  for (int round = 0; round < 60; ++round) {
    // The sizes 1000, 1512 and 2024 each leave 24 bytes of excess per transfer, so stops also
    // happen while bytes wait to be carried over.
    ASSERT_EQ(zorvan_usb_data_stream_start(device, streamIn, 1000 + 512 * (round % 3), 3),
              ZORVAN_USB_STATUS_SUCCESS);
    void* data = nullptr;
    uint64_t size = 0;
    // One try without waiting. A buffer that was locked is not given back, so the stop must also
    // succeed while one is lent.
    if (zorvan_usb_data_stream_buffer_lock(device, &data, &size) == ZORVAN_USB_STATUS_SUCCESS) {
      EXPECT_TRUE(counterRunStart(static_cast<uint8_t*>(data), size));
    }
    ASSERT_EQ(zorvan_usb_data_stream_stop(device), ZORVAN_USB_STATUS_SUCCESS);
    EXPECT_EQ(simulated->pendingIn(streamIn), 0u);
  }
  done = true;
  flicker.join();
}

TEST_F(DataStream, ClosingADeviceStopsItsStream) {
  open();
  simulated->setEndlessIn(streamIn);
  simulated->pauseEndlessIn(true);
  ASSERT_EQ(zorvan_usb_data_stream_start(device, streamIn, 4096, 8), ZORVAN_USB_STATUS_SUCCESS);
  ASSERT_TRUE(eventually([&] { return simulated->pendingIn(streamIn) == 3; }));
  // The close has to end the three waiting transfers and give up the claim before it returns.
  EXPECT_EQ(zorvan_usb_close(device), ZORVAN_USB_STATUS_SUCCESS);
  device = nullptr;
  EXPECT_EQ(simulated->pendingIn(streamIn), 0u);
  EXPECT_FALSE(simulated->claimed());
}

TEST_F(DataStream, ArgumentsStatesAndLimits) {
  open();
  void* data = nullptr;
  uint64_t value = 0;
  EXPECT_EQ(zorvan_usb_data_stream_start(nullptr, streamIn, 4096, 2),
            ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  EXPECT_EQ(zorvan_usb_data_stream_start(device, streamIn, 0, 2), ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  EXPECT_EQ(zorvan_usb_data_stream_start(device, streamIn, 4096, 0), ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  EXPECT_EQ(zorvan_usb_data_stream_start(device, 0x02, 4096, 2),
            ZORVAN_USB_STATUS_INVALID_ENDPOINT_DIRECTION);
  // A buffer below one packet would take zero-length transfers.
  EXPECT_EQ(zorvan_usb_data_stream_start(device, streamIn, maxPacketSize - 1, 2),
            ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  EXPECT_EQ(zorvan_usb_data_stream_start(device, streamIn, UINT64_MAX - 10, 2),
            ZORVAN_USB_STATUS_NO_MEMORY);
  // An IN address that the device does not describe.
  EXPECT_EQ(zorvan_usb_data_stream_start(device, 0x83, 4096, 2), ZORVAN_USB_STATUS_UNKNOWN_ERROR);
  // Also shows that none of the refused starts above left a stream behind.
  EXPECT_EQ(zorvan_usb_data_stream_stop(device), ZORVAN_USB_STATUS_STREAM_BUFFER_NOT_ACTIVE);
  EXPECT_EQ(zorvan_usb_data_stream_stop(nullptr), ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  EXPECT_EQ(zorvan_usb_data_stream_buffer_lock(device, &data, &value),
            ZORVAN_USB_STATUS_STREAM_BUFFER_NOT_ACTIVE);
  // Null pointers are reported first, even though no stream is active.
  EXPECT_EQ(zorvan_usb_data_stream_buffer_lock(device, nullptr, &value),
            ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  EXPECT_EQ(zorvan_usb_data_stream_buffer_lock(device, &data, nullptr),
            ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  EXPECT_EQ(zorvan_usb_data_stream_buffer_unlock(device), ZORVAN_USB_STATUS_STREAM_BUFFER_NOT_ACTIVE);
  EXPECT_EQ(zorvan_usb_data_stream_memory_size_max(device, nullptr),
            ZORVAN_USB_STATUS_INVALID_PARAMETERS);
  ASSERT_EQ(zorvan_usb_data_stream_memory_size_max(device, &value), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(value, 256u << 20);
  ASSERT_EQ(zorvan_usb_data_stream_rate_max(device, &value), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(value, 40'000'000u);

  simulated->setEndlessIn(streamIn);
  simulated->pauseEndlessIn(true);
  ASSERT_EQ(zorvan_usb_data_stream_start(device, streamIn, 4096, 4), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_usb_data_stream_start(device, streamIn, 4096, 4),
            ZORVAN_USB_STATUS_STREAM_BUFFER_ACTIVE);
  // With an active stream but nothing locked the error differs from the one without a stream
  // above.
  EXPECT_EQ(zorvan_usb_data_stream_buffer_unlock(device), ZORVAN_USB_STATUS_UNKNOWN_ERROR);
  ASSERT_EQ(zorvan_usb_data_stream_stop(device), ZORVAN_USB_STATUS_SUCCESS);

  // The device stays open across the shutdown. The library is initialized again at the end because
  // TearDown closes this handle and expects success.
  zorvan_usb_fini();
  EXPECT_EQ(zorvan_usb_data_stream_start(device, streamIn, 4096, 4),
            ZORVAN_USB_STATUS_LIBRARY_NOT_INITIALIZED);
  EXPECT_EQ(zorvan_usb_data_stream_rate_max(device, &value), ZORVAN_USB_STATUS_LIBRARY_NOT_INITIALIZED);
  zorvan_usb_init();
}

TEST_F(DataStream, AUsb11DeviceHasNoStream) {
  open(0x0110);
  uint64_t value = 0;
  EXPECT_EQ(zorvan_usb_data_stream_start(device, streamIn, 4096, 4), ZORVAN_USB_STATUS_NOT_SUPPORTED);
  // The missing support is reported before the missing stream, unlike on a 2.0 device.
  EXPECT_EQ(zorvan_usb_data_stream_stop(device), ZORVAN_USB_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(zorvan_usb_data_stream_rate_max(device, &value), ZORVAN_USB_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(zorvan_usb_data_stream_memory_size_max(device, &value), ZORVAN_USB_STATUS_NOT_SUPPORTED);
}
