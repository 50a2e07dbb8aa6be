#pragma once

// A remote scope streaming from the simulated instrument server through the
// C interface, its events counted by a callback whose first data ready may
// hold the instrument's loop, as a slow handler of the user's would.

#include "hw/remote_scope_fixture.h"
#include "scope_measurement.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace Zorvan::Test {

constexpr uint32_t kStreamModeBit = 1;  // the C interface's measure-mode bit
constexpr uint32_t kEventRemoved = 1;
constexpr uint32_t kEventDataReady = 2;
constexpr uint32_t kEventDataOverflow = 3;

// What holds the first data ready's handler, as a slow handler of the
// user's would: until a count (of records the server sent, say) has grown
// by so much from where it stood when the hold began. A held loop brings no
// event, on purpose, until then: on a loaded machine that is as long as the
// server takes to send it, minutes perhaps. What the hold guards against
// is a count that stops growing, because the client stopped reading while
// its loop was held: it gives up after kStall without growth.
struct StreamHold {
  static constexpr std::chrono::seconds kStall{30};

  std::function<uint64_t()> count;
  uint64_t growth = 0;
};

// The events of one scope, counted by its callback on the instrument's
// loop. The first data ready may hold the loop.
class StreamEvents {
public:
  explicit StreamEvents(uint32_t scope, StreamHold hold = {})
      : m_scope(scope), m_hold(std::move(hold)) {
    zorvan_hw_object_set_event_callback(scope, &StreamEvents::onEvent, this);
  }
  // Lets a held handler go and waits for a running one to return.
  ~StreamEvents() {
    m_stopHolding.store(true);
    zorvan_hw_object_set_event_callback(m_scope, nullptr, nullptr);
  }
  StreamEvents(const StreamEvents&) = delete;
  StreamEvents& operator=(const StreamEvents&) = delete;

  uint64_t count(uint32_t event) const { return event < 16 ? m_counts[event].load() : 0; }
  bool held() const { return m_held.load(); }
  bool holding() const { return m_holding.load(); }
  // The hold ended because its count stopped growing, before it had grown
  // enough.
  bool holdRanOut() const { return m_ranOut.load(); }

  // Waits for condition up to limit from now, or from the last growth of
  // the count of a hold under way, whichever comes later.
  bool eventuallyPastTheHold(const std::function<bool()>& condition,
                             std::chrono::milliseconds limit) const {
    auto end = std::chrono::steady_clock::now() + limit;
    uint64_t grown = m_grown.load();
    while (!condition()) {
      const auto now = std::chrono::steady_clock::now();
      if (const uint64_t nowGrown = m_grown.load(); holding() && nowGrown != grown) {
        grown = nowGrown;
        end = now + limit;
      } else if (now > end) {
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  // Whether a hold under way has ended: it ends by itself once its count
  // stalls, so this gives up only on a handler that does not return then.
  bool waitForTheHoldToEnd() const {
    return eventuallyPastTheHold([this] { return !holding(); }, StreamHold::kStall * 2);
  }

private:
  static void onEvent(void* data, uint32_t event, uint32_t) {
    auto* self = static_cast<StreamEvents*>(data);
    if (event < 16)
      ++self->m_counts[event];
    if (event == kEventDataReady && self->m_hold.count && !self->m_held.exchange(true))
      self->hold();
  }
  void hold() {
    m_holding.store(true);
    const uint64_t from = m_hold.count();
    uint64_t last = from;
    auto stalled = std::chrono::steady_clock::now() + StreamHold::kStall;
    while (!m_stopHolding.load()) {
      const uint64_t now = m_hold.count();
      if (now >= from + m_hold.growth)
        break;
      if (now != last) {
        last = now;
        ++m_grown;
        stalled = std::chrono::steady_clock::now() + StreamHold::kStall;
      } else if (std::chrono::steady_clock::now() > stalled) {
        m_ranOut.store(true);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_holding.store(false);
  }

  uint32_t m_scope;
  StreamHold m_hold;
  std::atomic<uint64_t> m_counts[16] = {};
  std::atomic<bool> m_held{false};
  std::atomic<bool> m_holding{false};
  std::atomic<bool> m_ranOut{false};
  std::atomic<bool> m_stopHolding{false};
  // How often the hold's count has grown.
  std::atomic<uint64_t> m_grown{0};
};

class RemoteStreamBacklog : public RemoteScopeFixture {
protected:
  // One 8-bit channel at the highest rate in stream mode.
  static void configureFastStream(uint32_t scope, uint64_t recordLength) {
    ASSERT_EQ(zorvan_hw_oscilloscope_set_measure_mode(scope, kStreamModeBit), kStreamModeBit);
    zorvan_hw_oscilloscope_set_resolution(scope, 8);
    zorvan_hw_oscilloscope_set_sample_rate(scope, zorvan_hw_oscilloscope_get_sample_rate_max(scope));
    ASSERT_EQ(zorvan_hw_oscilloscope_set_record_length(scope, recordLength), recordLength);
    const uint16_t channels = zorvan_hw_oscilloscope_get_channel_count(scope);
    for (uint16_t ch = 0; ch < channels; ++ch)
      zorvan_hw_oscilloscope_channel_set_enabled(scope, ch, ch == 0);
  }

  // Reads one record of channel 0; the samples read.
  static uint64_t readRecord(uint32_t scope, std::vector<uint8_t>& bytes) {
    const uint64_t length = zorvan_hw_oscilloscope_get_record_length(scope);
    bytes.resize(length * 8);
    void* buffers[] = {bytes.data()};
    return zorvan_hw_oscilloscope_get_data_raw(scope, buffers, 1, 0, length);
  }

  size_t servedRecords(uint32_t serial) { return m_simulated->tap(serial).size(); }

  // For a failure's message: a removed remote scope has lost its connection
  // (a keep-alive that hears nothing from the server for a whole period
  // ends it so) or the server's other messages passed their bound.
  static std::string removal(uint32_t scope) {
    return zorvan_hw_object_is_removed(scope)
               ? "; the scope was removed: its connection ended or the server's messages passed "
                 "their bound"
               : "";
  }

  // A hold that lasts until the server has sent this many records more than
  // when it began: the held loop's backlog. Records sent before the first
  // data ready, which a loaded machine may be slow to bring, were handled
  // and are no backlog.
  StreamHold untilServedWhileHeld(uint32_t serial, size_t records) {
    return {.count = [this, serial] { return uint64_t{servedRecords(serial)}; },
            .growth = records};
  }

  // A hold that lasts this long, as a handler that waits for something else
  // would: the count is the clock's seconds.
  static StreamHold forAWhile(std::chrono::seconds length) {
    return {.count = [] {
              return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                               std::chrono::steady_clock::now().time_since_epoch())
                                               .count());
            },
            .growth = static_cast<uint64_t>(length.count())};
  }
};

}  // namespace Zorvan::Test
