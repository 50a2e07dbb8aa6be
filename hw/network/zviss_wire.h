#pragma once

#include "core/data_raw_type.h"
#include "data_unpacker.h"
#include "devices/trigger_records.h"

#include <cstdint>
#include <vector>

namespace Zorvan::ZVISS {

// The wire sends an enumerated setting's "none" as this byte.
constexpr uint8_t kNoneOnWire = 255;
// The local "none" values of the enumerations that travel so.
constexpr uint32_t kMeasureModeNone = 2;
constexpr uint32_t kAutoResolutionNone = 3;
constexpr uint32_t kTriggerKindNone = 15;
constexpr uint32_t kTriggerConditionNone = 5;
constexpr uint32_t kTriggerEventNone = 6;
constexpr uint32_t kGeneratorModeNone = 12;
constexpr uint32_t kSignalTypeNone = 7;
constexpr uint32_t kFrequencyModeNone = 2;

// The C interface's connector bit (1, 2, 4) as the local type 1 to 3; any
// other value is 1.
uint32_t connectorTypeFromWire(uint32_t wire);
// The C interface's bit 1 << (t - 1) of a raw type as t; 0 for any other.
DataRawType dataRawTypeFromWire(uint32_t wire);
// The low byte: 1 and 2 are results, anything else is none (0).
uint8_t linkTestResultFromWire(uint32_t wire);

// One trigger input or output descriptor: u32 id, text name, u64 mask.
TriggerInputDescriptor readTriggerInputInfo(DataUnpacker& reader);
TriggerOutputDescriptor readTriggerOutputInfo(DataUnpacker& reader);

// A u32 2, the enabled byte and the kind (event) byte, none as 255.
void packTriggerInputSettings(const TriggerInputState& state, std::vector<uint8_t>& out);
void packTriggerOutputSettings(const TriggerOutputState& state, std::vector<uint8_t>& out);

// An enumeration's index as its byte, its none value as 255.
inline uint8_t enumOnWire(uint32_t value, uint32_t none) {
  return value == none ? kNoneOnWire : static_cast<uint8_t>(value);
}

}  // namespace Zorvan::ZVISS
