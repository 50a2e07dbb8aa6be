/*
 * Checks the ring of receive buffers by itself, with no device behind it. nextTarget plans a
 * transfer and gives the memory it will write, completeOldest reports the earliest pending one as
 * finished, and lock and unlock lend a full buffer and take it back. The tests play both the
 * device and the consumer, so the order of these calls moves a buffer from Filling through Full to
 * Free.
 */
#include "data_stream_ring.h"

#include <zorvan/usb.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

using Zorvan::Usb::DataStreamRing;

namespace {

constexpr uint64_t packet = 512;

// Plans the next transfer and writes a marker byte sequence into it, as the
// device would; returns false on overflow.
bool transfer(DataStreamRing& ring, uint8_t marker) {
  const auto target = ring.nextTarget();
  if (!target)
    return false;
  std::memset(target->data, marker, target->length);
  return true;
}

}  // namespace

TEST(DataStreamRing, SizesFollowThePacketAndPieceRules) {
  // A size that is not a multiple of the packet gets one packet of extra room: 1000 becomes 1512,
  // because its two-packet transfer runs 24 bytes past the end. Above 0x80000 the size is split:
  // 1'000'000 / 2 = 500'000 rounds up to 977 packets, 500'224 bytes. For 0x80001 the integer
  // division drops the odd byte, and 0x40000 needs no rounding.
  const struct {
    uint64_t requested;
    uint64_t allocated;
    uint64_t transfer;
  } cases[] = {
    {4096, 4096, 4096},
    {1000, 1512, 1024},
    {1'000'000, 1'000'512, 500'224},
    {1'048'576, 1'048'576, 0x80000},
    {512, 512, 512},
    {0x80001, 0x80001 + 512, 0x40000},
    {0x80400, 0x80400, 0x40200},
  };
  for (const auto& c : cases) {
    const DataStreamRing ring(c.requested, 2, packet);
    EXPECT_EQ(ring.allocatedSize(), c.allocated) << c.requested;
    EXPECT_EQ(ring.transferLength(), c.transfer) << c.requested;
  }
}

TEST(DataStreamRing, SizesBeyondMemoryAreRefused) {
  // Adding the extra packet of 512 to this size would wrap round to 501.
  EXPECT_THROW(DataStreamRing(std::numeric_limits<uint64_t>::max() - 10, 1, packet),
               std::bad_alloc);
  // 4096 * 2^62 is 2^74, which is 0 in 64 bits, so an unchecked product would look tiny.
  EXPECT_THROW(DataStreamRing(4096, uint64_t{1} << 62, packet), std::bad_alloc);
}

TEST(DataStreamRing, ABufferIsLentOnlyAfterTheTransferThatFillsItCompleted) {
  DataStreamRing ring(4096, 8, packet);
  ASSERT_TRUE(transfer(ring, 1));
  EXPECT_EQ(ring.state(0), DataStreamRing::Filling);
  void* data = nullptr;
  uint64_t size = 0;
  EXPECT_EQ(ring.lock(&data, &size), ZORVAN_USB_STATUS_DATA_STREAM_BUFFER_EMPTY);
  EXPECT_TRUE(ring.completeOldest());
  EXPECT_EQ(ring.state(0), DataStreamRing::Full);
  ASSERT_EQ(ring.lock(&data, &size), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(size, 4096u);
  EXPECT_EQ(static_cast<uint8_t*>(data)[4095], 1);
  EXPECT_EQ(ring.lock(&data, &size), ZORVAN_USB_STATUS_DATA_STREAM_BUFFER_EMPTY);
  EXPECT_EQ(ring.unlock(), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_EQ(ring.unlock(), ZORVAN_USB_STATUS_UNKNOWN_ERROR);
  EXPECT_EQ(ring.state(0), DataStreamRing::Free);
}

TEST(DataStreamRing, TheExcessOfATransferStartsTheNextBuffer) {
  DataStreamRing ring(1000, 3, packet);
  const auto first = ring.nextTarget();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->length, 1024u);
  for (uint64_t i = 0; i < first->length; ++i)
    first->data[i] = static_cast<uint8_t>(i);
  // Planned while the first transfer is still pending, so its start must already leave room for
  // the 24 bytes to come.
  const auto second = ring.nextTarget();
  ASSERT_TRUE(second);
  EXPECT_EQ(ring.pendingTransfers(), 2u);

  EXPECT_TRUE(ring.completeOldest());
  // Buffer 1 starts with the 24 bytes that ran past buffer 0, and its own
  // transfer went in behind them.
  for (uint64_t i = 0; i < 24; ++i)
    EXPECT_EQ(second->data[static_cast<ptrdiff_t>(i) - 24], static_cast<uint8_t>(1000 + i));
}

TEST(DataStreamRing, OverflowLeavesTheFullBuffersLockableInOrder) {
  // Two buffers: the third initial transfer needs buffer 0 again.
  DataStreamRing two(4096, 2, packet);
  EXPECT_TRUE(transfer(two, 0));
  EXPECT_TRUE(transfer(two, 1));
  EXPECT_FALSE(two.nextTarget());

  DataStreamRing ring(4096, 4, packet);
  for (uint8_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(transfer(ring, i));
    EXPECT_TRUE(ring.completeOldest());
  }
  // The fifth transfer needs buffer 0, which is full and has not been taken.
  EXPECT_FALSE(ring.nextTarget());
  for (uint8_t i = 0; i < 4; ++i) {
    void* data = nullptr;
    uint64_t size = 0;
    ASSERT_EQ(ring.lock(&data, &size), ZORVAN_USB_STATUS_SUCCESS);
    EXPECT_EQ(static_cast<uint8_t*>(data)[0], i);
    ASSERT_EQ(ring.unlock(), ZORVAN_USB_STATUS_SUCCESS);
  }
  void* data = nullptr;
  uint64_t size = 0;
  EXPECT_EQ(ring.lock(&data, &size), ZORVAN_USB_STATUS_DATA_STREAM_BUFFER_EMPTY);
}

TEST(DataStreamRing, LargeBuffersTakeSeveralTransfers) {
  DataStreamRing ring(1'048'576, 2, packet);
  ASSERT_TRUE(transfer(ring, 7));
  // Half of the buffer has arrived; completeOldest returns true just for the transfer that fills
  // it.
  EXPECT_FALSE(ring.completeOldest());
  ASSERT_TRUE(transfer(ring, 8));
  EXPECT_TRUE(ring.completeOldest());
}
