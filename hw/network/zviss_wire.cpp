/*
 * Translates between the numbers and blocks of the protocol and the program's own types. Wire
 * numbers without a counterpart become a fixed fallback value instead of an error. The trigger
 * readers and packers handle their fields strictly in wire order.
 */
#include "network/zviss_wire.h"

#include "network/network_requests.h"

namespace Zorvan::ZVISS {

namespace {

constexpr uint32_t kTriggerSettingsSize = 2;
constexpr uint32_t kLastRawType = 10;

}  // namespace

uint32_t connectorTypeFromWire(uint32_t wire) {
  switch (wire) {
    case 2: return 2;
    case 4: return 3;
    default: return 1;
  }
}

DataRawType dataRawTypeFromWire(uint32_t wire) {
  // The wire value has one bit set, and type n is bit n - 1: 8 gives type 4 and 512 gives type 10.
  // Zero, several bits such as 3, or a higher bit give type 0.
  for (uint32_t type = 1; type <= kLastRawType; ++type) {
    if (wire == uint32_t{1} << (type - 1))
      return static_cast<DataRawType>(type);
  }
  return static_cast<DataRawType>(0);
}

uint8_t linkTestResultFromWire(uint32_t wire) {
  // Only the low byte counts: 0x101 gives 1, while 0x103 gives 0.
  const auto low = static_cast<uint8_t>(wire);
  return low == 1 || low == 2 ? low : 0;
}

TriggerInputDescriptor readTriggerInputInfo(DataUnpacker& reader) {
  TriggerInputDescriptor descriptor;
  descriptor.id = reader.readU32();
  reader.readString(descriptor.name);
  descriptor.kinds = reader.readU64();
  return descriptor;
}

TriggerOutputDescriptor readTriggerOutputInfo(DataUnpacker& reader) {
  TriggerOutputDescriptor descriptor;
  descriptor.id = reader.readU32();
  reader.readString(descriptor.name);
  descriptor.events = reader.readU64();
  return descriptor;
}

void packTriggerInputSettings(const TriggerInputState& state, std::vector<uint8_t>& out) {
  // The size counts the two bytes after it, so the whole block takes six.
  Network::appendValue<uint32_t>(out, kTriggerSettingsSize);
  Network::appendValue<uint8_t>(out, state.enabled ? 1 : 0);
  Network::appendValue<uint8_t>(out, enumOnWire(state.kind, kTriggerKindNone));
}

void packTriggerOutputSettings(const TriggerOutputState& state, std::vector<uint8_t>& out) {
  Network::appendValue<uint32_t>(out, kTriggerSettingsSize);
  Network::appendValue<uint8_t>(out, state.enabled ? 1 : 0);
  Network::appendValue<uint8_t>(out, enumOnWire(state.event, kTriggerEventNone));
}

}  // namespace Zorvan::ZVISS
