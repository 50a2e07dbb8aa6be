#pragma once

// What the tests of the virtual block mode share: a stream whose samples
// number themselves, an event log, block settings and a fixture with a
// wrapped FakeStreamScope.

#include "devices/hardware_oscilloscope_virtual_block_mode.h"
#include "hw/fakes/fake_hardware_oscilloscope.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Zorvan::Test {

constexpr int16_t kLow = -10000;  // below the arming level of blockSettings' trigger
constexpr int16_t kHigh = 10000;  // above its level
constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();

// Samples from begin up to, not including, end.
struct Interval {
  uint64_t begin;
  uint64_t end;
};

// Channel 0 is a ramp, each sample its own index in the stream (modulo
// 2^16, as int16); channel 1 is kLow except inside the high intervals,
// where it is kHigh.
class RampStream {
public:
  explicit RampStream(std::vector<Interval> high = {}) : m_high(std::move(high)) {}

  // The next count samples of both channels; without the ramp channel 0
  // has no data at all.
  std::vector<FakeChannelData> next(uint64_t count, bool withRamp = true) {
    std::vector<int16_t> ramp(count);
    std::vector<int16_t> trigger(count);
    for (uint64_t i = 0; i < count; ++i) {
      const uint64_t origin = m_delivered + i;
      ramp[i] = static_cast<int16_t>(static_cast<uint16_t>(origin));
      trigger[i] = isHigh(origin) ? kHigh : kLow;
    }
    m_delivered += count;
    std::vector<FakeChannelData> channels(2);
    if (withRamp)
      channels[0] = fakeChannelData(DataRawType::Int16, ramp, -32768, 0, 32767);
    if (m_triggerType == DataRawType::Int16) {
      channels[1] = fakeChannelData(DataRawType::Int16, trigger, -32768, 0, 32767);
    } else {
      std::vector<uint8_t> bytes(count);
      for (uint64_t i = 0; i < count; ++i)
        bytes[i] = trigger[i] > 0 ? 200 : 50;
      channels[1] = fakeChannelData(DataRawType::UInt8, bytes, 0, 128, 255);
    }
    return channels;
  }

  uint64_t delivered() const { return m_delivered; }
  void setTriggerType(DataRawType type) { m_triggerType = type; }

private:
  bool isHigh(uint64_t origin) const {
    for (const Interval& interval : m_high) {
      if (origin >= interval.begin && origin < interval.end)
        return true;
    }
    return false;
  }

  std::vector<Interval> m_high;
  uint64_t m_delivered = 0;
  DataRawType m_triggerType = DataRawType::Int16;
};

// Records what a driver emits; a hook may act on each event on the thread
// that emits it.
class EventValueLog {
public:
  explicit EventValueLog(AbstractHardware& hardware) {
    // The slot holds the state, not the log: a driver's loop may still be
    // in the slot while the log goes away, since disconnecting does not
    // wait for a slot that runs.
    m_connection = hardware.eventSignal.connect([state = m_state](Event event, uint32_t value) {
      std::function<void(Event)> hook;
      {
        std::lock_guard lock(state->mutex);
        state->events.emplace_back(event, value);
        hook = state->hook;
      }
      if (hook)
        hook(event);
    });
  }

  void onEvent(std::function<void(Event)> hook) {
    std::lock_guard lock(m_state->mutex);
    m_state->hook = std::move(hook);
  }
  std::vector<std::pair<Event, uint32_t>> events() const {
    std::lock_guard lock(m_state->mutex);
    return m_state->events;
  }
  size_t count(Event event) const {
    std::lock_guard lock(m_state->mutex);
    size_t n = 0;
    for (const auto& [e, value] : m_state->events)
      n += e == event ? 1 : 0;
    return n;
  }
  void clear() {
    std::lock_guard lock(m_state->mutex);
    m_state->events.clear();
  }

private:
  struct State {
    std::mutex mutex;
    std::vector<std::pair<Event, uint32_t>> events;
    std::function<void(Event)> hook;
  };
  std::shared_ptr<State> m_state = std::make_shared<State>();
  boost::signals2::scoped_connection m_connection;
};

// A block measurement of both channels at a rate that makes chunks of the
// given length; channel 1 triggers on a rising edge at level 0.5 with
// hysteresis 0.01 (level 0, arming level -655 on the full int16 range).
inline OscilloscopeSettings blockSettings(uint64_t recordLength, double preSampleRatio,
                                          uint32_t chunkLength) {
  OscilloscopeSettings settings;
  settings.measureMode = MeasureMode::Block;
  settings.resolution = 16;
  settings.recordLength = recordLength;
  settings.sampleRate = 10.0 * chunkLength;
  settings.segmentCount = 1;
  settings.preSampleRatio = preSampleRatio;
  settings.triggerTimeout = -1;
  settings.channels.resize(2);
  for (ChannelSettings& channel : settings.channels) {
    channel.enabled = true;
    channel.coupling = 0;
  }
  ChannelSettings& trigger = settings.channels[1];
  trigger.triggerEnabled = true;
  trigger.triggerKind = 0;
  trigger.triggerLevels = {0.5, 0.5};
  trigger.triggerHysteresis = {0.01, 0.01};
  trigger.triggerCondition = 5;
  return settings;
}

// A time-out of whole samples that no rounding turns into one sample less;
// negative samples wait for ever.
inline double timeoutOf(double samples, double sampleRate) {
  if (samples < 0)
    return -1;
  if (std::isinf(samples))
    return samples;
  return (samples + 0.5) / sampleRate;
}

// A wrapper over a two-channel FakeStreamScope, fed from a RampStream.
class VirtualBlockModeFixture : public testing::Test {
protected:
  // Delivers the next count samples and waits until they are processed.
  void deliver(uint64_t count, bool withRamp = true) {
    inner->deliverChunk(stream.next(count, withRamp));
    inner->waitForEvents();
  }

  // Channel 0 of the record: each sample's origin in the stream.
  std::vector<int16_t> readRamp(uint64_t recordLength) {
    std::vector<int16_t> ramp(recordLength, 0);
    void* buffers[] = {ramp.data(), nullptr};
    EXPECT_EQ(wrapper->getData(buffers, 2, 0, static_cast<uint32_t>(recordLength)),
              recordLength);
    return ramp;
  }

  // The record holds the stream from p samples before the trigger on,
  // wherever its pre-trigger samples are valid.
  void expectRecordAround(uint64_t trigger, uint64_t recordLength, uint64_t p, uint64_t valid) {
    const std::vector<int16_t> ramp = readRamp(recordLength);
    for (uint64_t i = p - valid; i < recordLength; ++i) {
      const auto origin = static_cast<int16_t>(static_cast<uint16_t>(trigger - p + i));
      if (ramp[i] != origin) {
        ADD_FAILURE() << "record index " << i << " holds " << ramp[i] << " instead of "
                      << origin;
        return;
      }
    }
  }

  std::shared_ptr<FakeStreamScope> inner = std::make_shared<FakeStreamScope>(2);
  std::shared_ptr<HardwareOscilloscopeVirtualBlockMode> wrapper =
      HardwareOscilloscopeVirtualBlockMode::create(inner);
  EventValueLog log{*wrapper};
  RampStream stream;
};

}  // namespace Zorvan::Test
