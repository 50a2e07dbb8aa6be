#pragma once

#include "devices/trigger_records.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Zorvan {

class TriggerInputs;

// One trigger input of a device: its descriptor and the caller's choice for
// it. Whether it can be used at all the device decides; an input that
// cannot be used reads as disabled without a kind and ignores its setters,
// but keeps what was stored.
class TriggerInput {
public:
  TriggerInput(TriggerInputs& owner, const TriggerInputDescriptor& descriptor,
               TriggerInputState& state);

  bool isAvailable() const;
  // For a measure mode other than the present one.
  bool isAvailableEx(uint32_t measureMode) const;
  bool isTriggered() const;
  bool isEnabled() const;
  void setEnabled(bool enabled);
  uint32_t getId() const { return m_descriptor->id; }
  const std::string& getName() const { return m_descriptor->name; }
  uint64_t getKinds() const;
  // The kinds in block mode (index 1), whatever the present mode.
  uint64_t getKindsEx(uint32_t measureMode) const;
  uint32_t getKind() const;
  // Only kinds of the input's mask are taken.
  void setKind(uint32_t kind);

private:
  TriggerInputs* m_owner;
  const TriggerInputDescriptor* m_descriptor;
  TriggerInputState* m_state;
};

// The trigger inputs of a device. Descriptors and states belong to the
// device; both vectors keep their size for the device's life, so the
// records' pointers into them stay valid.
class TriggerInputs {
public:
  TriggerInputs() = default;
  virtual ~TriggerInputs() = default;

  TriggerInputs(const TriggerInputs&) = delete;
  TriggerInputs& operator=(const TriggerInputs&) = delete;

  virtual bool isAvailable(const TriggerInput& /*input*/) { return true; }
  virtual bool isAvailableEx(const TriggerInput& /*input*/, uint32_t /*measureMode*/) {
    return false;
  }
  virtual bool isTriggered(const TriggerInput& /*input*/) { return false; }

  // Called once, by the device's constructor: one state and one record per
  // descriptor, in order.
  void addInputs(const std::vector<TriggerInputDescriptor>& descriptors,
                 std::vector<TriggerInputState>& states);
  uint32_t getCount() const { return static_cast<uint32_t>(m_inputs.size()); }
  // Null when the index is not below the count.
  const TriggerInput* getInput(uint16_t index) const;
  TriggerInput* getInput(uint16_t index);

private:
  std::vector<TriggerInput> m_inputs;
};

}  // namespace Zorvan
