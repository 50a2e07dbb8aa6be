#pragma once

#include "devices/trigger_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Zorvan {

class TriggerOutputs;

// One trigger output of a device: its descriptor and the caller's choice for
// it. Every change is told to the device at once.
class TriggerOutput {
public:
  // The manual event: the output fires when the caller asks.
  static constexpr uint32_t kManualEvent = 5;

  TriggerOutput(TriggerOutputs& owner, const TriggerOutputDescriptor& descriptor,
                TriggerOutputState& state);

  bool isEnabled() const { return m_state->enabled; }
  void setEnabled(bool enabled);
  uint64_t getEvents() const { return m_descriptor->events; }
  uint32_t getEvent() const { return m_state->event; }
  // Only events of the output's mask are taken.
  void setEvent(uint32_t event);
  uint32_t getId() const { return m_descriptor->id; }
  const std::string& getName() const { return m_descriptor->name; }
  // Fires the output by hand; only an output set to the manual event does.
  bool trigger();

private:
  TriggerOutputs* m_owner;
  const TriggerOutputDescriptor* m_descriptor;
  TriggerOutputState* m_state;
};

// The trigger outputs of a device; descriptors and states as for the inputs.
class TriggerOutputs {
public:
  TriggerOutputs() = default;
  virtual ~TriggerOutputs() = default;

  TriggerOutputs(const TriggerOutputs&) = delete;
  TriggerOutputs& operator=(const TriggerOutputs&) = delete;

  // The output's enabled flag or event has just changed.
  virtual void outputChanged(const TriggerOutput& /*output*/) {}
  virtual bool trigger(uint32_t /*id*/) { return false; }

  void addOutputs(const std::vector<TriggerOutputDescriptor>& descriptors,
                  std::vector<TriggerOutputState>& states);
  uint32_t getCount() const { return static_cast<uint32_t>(m_outputs.size()); }
  const TriggerOutput* getOutput(uint16_t index) const;
  TriggerOutput* getOutput(uint16_t index);

private:
  std::vector<TriggerOutput> m_outputs;
};

}  // namespace Zorvan
