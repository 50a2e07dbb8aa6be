#include "combined/abstract_hardware_oscilloscope_combined.h"

#include <algorithm>

namespace Zorvan {

// Runs on the member's thread: only counts and posts, so the combined
// events reach the device one at a time, in order, on this object's loop.
// Measurement events go as events of the present run: one still queued
// when its measurement stops never counts for the next.
void AbstractHardwareOscilloscopeCombined::eventHandlerHW(AbstractHardware& hardware, Event event,
                                                          uint32_t value) {
  auto* member = dynamic_cast<AbstractHardwareOscilloscope*>(&hardware);
  if (member == nullptr)
    return;
  switch (event) {
  case Event::DataReady:
    eventDataReadyHW(*member);
    break;
  case Event::DataOverflow:
    eventDataOverflowHW(*member);
    break;
  case Event::Triggered:
    eventTriggeredHW(*member);
    break;
  case Event::EarthLockError:
    eventScpEarthLockErrorHW(*member, static_cast<uint16_t>(value));
    break;
  case Event::BatteryStatusChanged:
    eventLoop.post([this] { eventSignal(Event::BatteryStatusChanged, 0); });
    break;
  default:
    break;
  }
}

void AbstractHardwareOscilloscopeCombined::eventDataReadyHW(AbstractHardwareOscilloscope& member) {
  switch (runMeasureMode.load()) {
  case MeasureMode::Block:
    if (dataReadyCount.fetch_add(1) + 1 == members.size())
      postRunEvent([this] { eventDataReady(); });
    break;
  case MeasureMode::Stream: {
    {
      std::lock_guard lock(streamDataReadyMutex);
      ++streamDataReady[&member].pending;
      const bool everyActiveReported =
          std::none_of(streamDataReady.begin(), streamDataReady.end(), [](const auto& entry) {
            return entry.second.active && entry.second.pending == 0;
          });
      if (!everyActiveReported)
        return;
      for (auto& entry : streamDataReady) {
        if (entry.second.active)
          --entry.second.pending;
      }
    }
    postRunEvent([this] { eventDataReady(); });
    break;
  }
  default:
    // No measurement of this object runs in another mode: a report there
    // is dropped, never thrown into the member's event delivery.
    break;
  }
}

void AbstractHardwareOscilloscopeCombined::eventDataOverflowHW(
    AbstractHardwareOscilloscope& /*member*/) {
  if (overflowCount.fetch_add(1) == 0)
    postRunEvent([this] { eventDataOverflow(); });
}

void AbstractHardwareOscilloscopeCombined::eventTriggeredHW(AbstractHardwareOscilloscope& /*member*/) {
  if (triggeredCount.fetch_add(1) + 1 == members.size())
    postRunEvent([this] { eventTriggered(); });
}

void AbstractHardwareOscilloscopeCombined::eventScpEarthLockErrorHW(
    AbstractHardwareOscilloscope& member, uint16_t channel) {
  const size_t position = positionOf(member);
  if (position == members.size())
    return;
  const auto combinedChannel = static_cast<uint16_t>(channel + firstChannelOf(position));
  eventLoop.post([this, combinedChannel] { eventScpEarthLockError(combinedChannel); });
}

}  // namespace Zorvan
