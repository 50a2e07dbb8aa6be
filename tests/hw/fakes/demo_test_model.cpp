/*
 * Supplies a small model, matching settings and an event recorder for tests of the demo driver.
 * The builders fill in the capabilities that makeDemoTestScope passes on through a function
 * pointer, together with the verification factory. EventLog connects a slot to the driver's event
 * signal; the slot writes into a shared, mutex-guarded state that the test reads or waits on from
 * its own thread.
 */
#include "hw/fakes/demo_test_model.h"

#include "hw/fakes/fake_hardware_oscilloscope.h"

#include <utility>

namespace Zorvan::Test {

void buildDemoTestModel(OscilloscopeCapabilities& capabilities, const HardwareInfo&) {
  // Only the channel count of the incoming capabilities survives; it is read before the assignment
  // replaces the whole object.
  capabilities = fakeCapabilities(static_cast<uint16_t>(capabilities.channels.size()));
  capabilities.sampleRateMax[MeasureMode::Block] = {100e6, 50e6, 20e6, 10e6};
  for (ChannelCapabilities& channel : capabilities.channels) {
    channel.couplings |= 1u << kResistance;
    channel.ranges[kResistance] = {4, 40};
    channel.triggerConditions.fill(0b11111);
  }
}

void buildStreamOnlyTestModel(OscilloscopeCapabilities& capabilities, const HardwareInfo& info) {
  // Must come first, since it replaces the capabilities and would undo the narrowed mode mask.
  buildDemoTestModel(capabilities, info);
  capabilities.measureModes = 1u << MeasureMode::Stream;
}

std::shared_ptr<AbstractHardwareOscilloscopeVerify> makeDemoTestModelVerify(
    const OscilloscopeCapabilities& capabilities, uint32_t) {
  return std::make_shared<AbstractHardwareOscilloscopeVerify>(capabilities);
}

std::shared_ptr<HardwareOscilloscopeDemo> makeDemoTestScope(uint16_t channelCount,
                                                            uint16_t constructionWord,
                                                            OscilloscopeCapabilitiesBuilder builder) {
  HardwareInfo info;
  info.name = "Demo test model";
  info.serialNumber = 7;
  info.isDemo = true;
  return std::make_shared<HardwareOscilloscopeDemo>(info, channelCount, builder,
                                                    &makeDemoTestModelVerify, constructionWord);
}

OscilloscopeSettings demoTestSettings(uint16_t channelCount, uint32_t measureMode,
                                      uint64_t recordLength, double sampleRate,
                                      uint8_t resolution) {
  OscilloscopeSettings settings;
  settings.measureMode = measureMode;
  settings.resolution = resolution;
  settings.recordLength = recordLength;
  settings.sampleRate = sampleRate;
  settings.segmentCount = 1;
  settings.triggerInputs.resize(2);
  settings.channels.resize(channelCount);
  for (ChannelSettings& channel : settings.channels) {
    channel.coupling = kDc;
    channel.enabled = true;
    channel.rangeIndex = kRange8V;
  }
  return settings;
}

// The slot captures the shared state and not the log itself. This relies on m_state being declared
// before m_connection, so that it exists when the lambda copies it.
EventLog::EventLog(AbstractHardware& hardware)
    : m_connection(hardware.eventSignal.connect([state = m_state](Event event, uint32_t value) {
        std::function<void(Event)> action;
        {
          // The action is copied under the lock but runs without it, so it may call entries() or
          // onEvent() on this log without deadlocking.
          std::lock_guard lock(state->mutex);
          action = state->action;
        }
        if (action)
          action(event);
        // Logging after the action means that once waitForCount sees an event, its action has
        // finished. An action that reads entries() does not find its own event there yet.
        std::lock_guard lock(state->mutex);
        state->entries.push_back({event, value, Clock::now(), std::this_thread::get_id()});
        state->arrived.notify_all();
      })) {}

EventLog::~EventLog() = default;

std::vector<EventLog::Entry> EventLog::entries() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->entries;
}

std::vector<Event> EventLog::events() const {
  std::vector<Event> events;
  for (const Entry& entry : entries())
    events.push_back(entry.event);
  return events;
}

bool EventLog::waitForCount(size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(m_state->mutex);
  // The condition is tested before any waiting, so events that arrived earlier count and a count
  // of 0 returns true at once.
  return m_state->arrived.wait_for(lock, limit, [&] { return m_state->entries.size() >= count; });
}

// An empty function removes the action. One already copied by the slot may still run after this
// returns.
void EventLog::onEvent(std::function<void(Event)> action) {
  std::lock_guard lock(m_state->mutex);
  m_state->action = std::move(action);
}

}  // namespace Zorvan::Test
