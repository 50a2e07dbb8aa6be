/*
 * Holds a device's trigger outputs as records over descriptors and states that live elsewhere,
 * built together by addOutputs. A setter that really changes a state reports it to the owner
 * through outputChanged, and a manual firing is passed on to the owner with the output's id.
 */
#include "devices/trigger_outputs.h"

#include <bit>

namespace Zorvan {

namespace {

constexpr uint32_t kEventCount = 6;
constexpr uint32_t kNoEvent = 6;

// The lowest event of the mask, or none: bits from 6 on are no events.
uint32_t firstEvent(uint64_t events) {
  // Events 0x48 lose bit 6 and give event 3; 0x40 alone gives 6.
  const uint64_t known = events & ((uint64_t{1} << kEventCount) - 1);
  return known == 0 ? kNoEvent : static_cast<uint32_t>(std::countr_zero(known));
}

}  // namespace

// The starting values are written directly, so the owner gets no outputChanged call for them.
TriggerOutput::TriggerOutput(TriggerOutputs& owner, const TriggerOutputDescriptor& descriptor,
                             TriggerOutputState& state)
    : m_owner(&owner), m_descriptor(&descriptor), m_state(&state) {
  m_state->enabled = false;
  m_state->event = firstEvent(descriptor.events);
}

void TriggerOutput::setEnabled(bool enabled) {
  if (m_state->enabled == enabled)
    return;
  // Stored before the owner is told, so that outputChanged already reads the new value.
  m_state->enabled = enabled;
  m_owner->outputChanged(*this);
}

void TriggerOutput::setEvent(uint32_t event) {
  // The range test guards the shift. An unsupported event and the event already set both return
  // without a call to the owner.
  if (event >= kEventCount || ((m_descriptor->events >> event) & 1) == 0 ||
      m_state->event == event)
    return;
  m_state->event = event;
  m_owner->outputChanged(*this);
}

bool TriggerOutput::trigger() {
  // The event is tested first, so the owner is not asked to fire an output set to another event;
  // otherwise its answer is the result.
  return m_state->event == kManualEvent && m_owner->trigger(m_descriptor->id);
}

void TriggerOutputs::addOutputs(const std::vector<TriggerOutputDescriptor>& descriptors,
                                std::vector<TriggerOutputState>& states) {
  states.clear();
  // Growing later would move the states and leave earlier records with dangling pointers.
  states.reserve(descriptors.size());
  m_outputs.clear();
  m_outputs.reserve(descriptors.size());
  for (const TriggerOutputDescriptor& descriptor : descriptors) {
    states.emplace_back();
    m_outputs.emplace_back(*this, descriptor, states.back());
  }
}

const TriggerOutput* TriggerOutputs::getOutput(uint16_t index) const {
  return index < m_outputs.size() ? &m_outputs[index] : nullptr;
}

TriggerOutput* TriggerOutputs::getOutput(uint16_t index) {
  return index < m_outputs.size() ? &m_outputs[index] : nullptr;
}

}  // namespace Zorvan
