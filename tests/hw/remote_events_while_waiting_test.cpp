// A remote oscilloscope whose server holds back the answer to a block-data
// read while it sends events, the server played by the Python peer: each
// event reaches the instrument as it comes, before the answer, and a flood
// of them costs the client no more than the instrument's queue bound.

#include "hw/remote_measurement_fixture.h"
#include "network/queued_messages.h"
#include "support/heap_growth_watch.h"

#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

constexpr uint32_t kServerEarthLockEvent = 9;
constexpr uint32_t kHeldBlockLength = 100;

class RemoteEventsWhileWaiting : public RemoteMeasurementPeer {
protected:
  // A one-channel block of 8-bit samples, started and its data ready.
  HardwareOscilloscopeZVISS& measured() {
    auto& hw = openHardware("channels=1");
    OscilloscopeSettings settings = wireSettingsFor(1);
    settings.recordLength = kHeldBlockLength;
    startOneChannel(hw, settings);
    settle();
    return hw;
  }

  // A block-data read on its own thread, and the request the peer took.
  struct PendingRead {
    std::vector<uint8_t> samples = std::vector<uint8_t>(kHeldBlockLength);
    std::future<uint32_t> result;
    std::vector<std::string> request;
  };
  void startRead(PendingRead& read) {
    read.result = std::async(std::launch::async, [this, &read] {
      void* buffers[] = {read.samples.data()};
      return m_hardware->getData(buffers, 1, 0, kHeldBlockLength);
    });
    read.request = words(peer("next 20"));
  }
  // Answers the read with kHeldBlockLength samples of value; the count it returned.
  uint32_t answer(PendingRead& read, const std::string& samplesHex) {
    if (read.request.size() >= 6)
      peer("respond " + read.request.at(1) + " " + read.request.at(4) + " " + samplesHex);
    return read.result.get();
  }

  size_t earthLockErrorsOf(uint32_t value) {
    std::lock_guard lock(m_eventsMutex);
    size_t count = 0;
    for (const auto& seen : m_events)
      count += seen.first == Event::EarthLockError && seen.second == value ? 1 : 0;
    return count;
  }
};

TEST_F(RemoteEventsWhileWaiting, AnEventReachesTheInstrumentBeforeTheBlockAnswerHeldForIt) {
  measured();
  const std::string samplesHex = build("samples 100 " + std::string(2 * kHeldBlockLength, '5'));
  constexpr uint32_t rounds = 20;
  for (uint32_t round = 0; round < rounds; ++round) {
    PendingRead read;
    startRead(read);
    ASSERT_GE(read.request.size(), 6u) << "round " << round << ": no request came";
    push(0x300, hexWords({kServerEarthLockEvent, round}));
    // The answer waits until the instrument has handled the event, which
    // must happen while the read still waits for it.
    const bool handledFirst =
        eventually([&] { return earthLockErrorsOf(round) == 1; }, std::chrono::seconds(60)) &&
        read.result.wait_for(std::chrono::seconds(0)) == std::future_status::timeout;
    EXPECT_EQ(answer(read, samplesHex), kHeldBlockLength) << "round " << round;
    ASSERT_TRUE(handledFirst) << "round " << round << ": the event waited for the answer";
    EXPECT_EQ(read.samples[0], 0x55);
  }
}

TEST_F(RemoteEventsWhileWaiting, AFloodBehindAWithheldAnswerCostsNoMoreThanTheQueueBound) {
  auto& hw = measured();
  PendingRead read;
  startRead(read);
  ASSERT_GE(read.request.size(), 6u) << "no request came";
  // 512 MiB of events that each just fit the bytes a reader keeps past one
  // message, the largest a waiting caller could take in whole.
  constexpr uint32_t kFloodValue = 0x5A5A;
  constexpr uint64_t kEvents = 65'536;
  constexpr uint32_t kMessageBytes = 8192;
  const std::string payload = hexWords({kServerEarthLockEvent, kFloodValue});
  const uint32_t padding = kMessageBytes - 16 - static_cast<uint32_t>(payload.size() / 2);
  HeapGrowthWatch heap;
  const std::string flood = m_peer->command("repeat 0x300 " + std::to_string(kEvents) + " " +
                                                std::to_string(padding) + " 120 " + payload,
                                            600);
  // Every event reached the instrument while the answer was held, or the
  // instrument ended as one whose messages pile up past the bound.
  const bool reached = eventually(
      [&] { return earthLockErrorsOf(kFloodValue) == kEvents || hw.isRemoved(); },
      std::chrono::seconds(120));
  const uint64_t grown = heap.stop();
  answer(read, build("samples 100 " + std::string(2 * kHeldBlockLength, '5')));
  std::printf("%s behind a withheld block answer: %zu handled before it, heap +%.1f MiB at "
              "most\n",
              flood.c_str(), earthLockErrorsOf(kFloodValue),
              static_cast<double>(grown) / (1 << 20));
  EXPECT_EQ(flood, "events " + std::to_string(kEvents) + " open");
  EXPECT_TRUE(reached) << "the events waited for the answer";
  EXPECT_LT(grown, Network::QueuedMessages::kByteLimit + (uint64_t{32} << 20));
}

}  // namespace
