/*
 * Gives access to a device's trigger inputs through small records that point to a descriptor and
 * to a state, both held outside this code. addInputs has to run first, since it builds the states
 * and the records together. After that the enabled flag and the kind are read and set only while
 * the owner reports the input as available, so a stored choice survives a time without
 * availability and shows again afterwards.
 */
#include "devices/trigger_inputs.h"

#include <bit>

namespace Zorvan {

namespace {

constexpr uint32_t kKindCount = 15;
constexpr uint32_t kNoKind = 15;
constexpr uint32_t kBlockMode = 1;

// The lowest kind of the mask, or none: bits from 15 on are no kinds.
uint32_t firstKind(uint64_t kinds) {
  // A mask of 0x8004 loses bit 15 and gives kind 2; 0x8000 alone gives 15.
  const uint64_t known = kinds & ((uint64_t{1} << kKindCount) - 1);
  return known == 0 ? kNoKind : static_cast<uint32_t>(std::countr_zero(known));
}

}  // namespace

// Overwrites what the state held. Descriptor and state are kept by address, so both must outlive
// the record.
TriggerInput::TriggerInput(TriggerInputs& owner, const TriggerInputDescriptor& descriptor,
                           TriggerInputState& state)
    : m_owner(&owner), m_descriptor(&descriptor), m_state(&state) {
  m_state->enabled = false;
  m_state->kind = firstKind(descriptor.kinds);
}

bool TriggerInput::isAvailable() const { return m_owner->isAvailable(*this); }

bool TriggerInput::isAvailableEx(uint32_t measureMode) const {
  return m_owner->isAvailableEx(*this, measureMode);
}

bool TriggerInput::isTriggered() const { return m_owner->isTriggered(*this); }

bool TriggerInput::isEnabled() const { return isAvailable() && m_state->enabled; }

void TriggerInput::setEnabled(bool enabled) {
  if (isAvailable())
    m_state->enabled = enabled;
}

uint64_t TriggerInput::getKinds() const { return isAvailable() ? m_descriptor->kinds : 0; }

uint64_t TriggerInput::getKindsEx(uint32_t measureMode) const {
  return measureMode == kBlockMode ? m_descriptor->kinds : 0;
}

uint32_t TriggerInput::getKind() const { return isAvailable() ? m_state->kind : kNoKind; }

void TriggerInput::setKind(uint32_t kind) {
  // The range test comes first because it also keeps the shift below the 64 bits of the mask.
  if (kind < kKindCount && isAvailable() && ((m_descriptor->kinds >> kind) & 1) != 0)
    m_state->kind = kind;
}

// The records keep the addresses of the descriptors as well, so that vector must not be resized
// while they are in use.
void TriggerInputs::addInputs(const std::vector<TriggerInputDescriptor>& descriptors,
                              std::vector<TriggerInputState>& states) {
  // Both vectors get their final size before the first record points into them.
  states.clear();
  states.reserve(descriptors.size());
  m_inputs.clear();
  m_inputs.reserve(descriptors.size());
  for (const TriggerInputDescriptor& descriptor : descriptors) {
    states.emplace_back();
    m_inputs.emplace_back(*this, descriptor, states.back());
  }
}

const TriggerInput* TriggerInputs::getInput(uint16_t index) const {
  return index < m_inputs.size() ? &m_inputs[index] : nullptr;
}

TriggerInput* TriggerInputs::getInput(uint16_t index) {
  return index < m_inputs.size() ? &m_inputs[index] : nullptr;
}

}  // namespace Zorvan
