/*
 * Tracks, per device type, how many opens an instrument has and who made the first, and hands out
 * its hardware as shared pointers. A subclass constructor supplies the identity and types, from
 * hardware or from a description. Opens then pass through countOpen, which checks and counts under
 * the mutex, and markClosed counts them down again. Only the steps from 0 to 1 and from 1 to 0
 * emit canOpenChanged.
 */
#include "list/abstract_device_list_item.h"

#include "devices/abstract_hardware_generator.h"
#include "devices/abstract_hardware_oscilloscope.h"

#include <utility>

namespace Zorvan {

namespace {

constexpr const char* kOpenedLocally = "Local";
constexpr const char* kOpenedByUnknown = "Unknown";

}  // namespace

// The item starts without types, so opens are refused and closes ignored until a type is added.
AbstractDeviceListItem::AbstractDeviceListItem(bool removable) : m_removable(removable) {}

// The hardware goes first, generator before oscilloscope, while everything
// else of the item still exists.
AbstractDeviceListItem::~AbstractDeviceListItem() {
  // This drops only the item's own reference: hardware that an opener still holds lives on.
  m_hardware.generator.reset();
  m_hardware.oscilloscope.reset();
}

void AbstractDeviceListItem::initFromHardware() {
  const AbstractHardware* hardware = nullptr;
  if (m_hardware.oscilloscope)
    hardware = m_hardware.oscilloscope.get();
  else if (m_hardware.generator)
    hardware = m_hardware.generator.get();
  // Without hardware, identity and types stay as they were.
  if (hardware == nullptr)
    return;
  const HardwareInfo& info = hardware->getInfo();
  m_name = info.name;
  m_shortName = info.shortName;
  m_nameSuffix = info.nameSuffix;
  m_calibrationDate = info.calibrationDate;
  m_version = info.version;
  m_productId = info.productId;
  m_secondModelNumber = info.evidValue;
  m_serialNumber = info.serialNumber;
  // Both pointers are tested again because an instrument with both parts gets both types, though
  // its identity came from the oscilloscope alone.
  if (m_hardware.oscilloscope)
    m_types.insert(DeviceType::Oscilloscope);
  if (m_hardware.generator)
    m_types.insert(DeviceType::Generator);
}

// Types are not touched here: the subclass adds them with addType.
void AbstractDeviceListItem::setIdentity(Identity identity) {
  m_name = std::move(identity.name);
  m_shortName = std::move(identity.shortName);
  m_nameSuffix = std::move(identity.nameSuffix);
  m_calibrationDate = identity.calibrationDate;
  m_version = std::move(identity.version);
  m_productId = identity.productId;
  m_secondModelNumber = identity.secondModelNumber;
  m_serialNumber = identity.serialNumber;
}

uint32_t AbstractDeviceListItem::getTypes() const {
  uint32_t mask = 0;
  // The remainder keeps the shift below the 32 bits of the mask. Types with values 1 and 3 give 2
  // | 8 = 10.
  for (const DeviceType type : m_types)
    mask |= uint32_t{1} << (static_cast<uint32_t>(type) % 32);
  return mask;
}

bool AbstractDeviceListItem::isOpen(DeviceType type) const {
  if (!hasType(type))
    return false;
  try {
    std::lock_guard lock(m_mutex);
    const auto found = m_openStates.find(type);
    return found != m_openStates.end() && found->second.count != 0;
  } catch (...) {
    return false;
  }
}

bool AbstractDeviceListItem::isAnyOpen() const {
  // Each isOpen call locks anew, so the answer is no single snapshot when other threads open or
  // close types meanwhile.
  for (const DeviceType type : m_types) {
    if (isOpen(type))
      return true;
  }
  return false;
}

std::string AbstractDeviceListItem::openedBy(DeviceType type) const {
  if (!hasType(type))
    return {};
  try {
    std::lock_guard lock(m_mutex);
    const auto found = m_openStates.find(type);
    if (found == m_openStates.end() || found->second.count == 0)
      return {};
    // The name is copied while the lock is held, as a close may clear it right afterwards.
    return found->second.openedBy.empty() ? kOpenedByUnknown : found->second.openedBy;
  } catch (...) {
    return {};
  }
}

AbstractDeviceListItem::OpenResult AbstractDeviceListItem::countOpen(DeviceType type,
                                                                     const std::string& openedBy,
                                                                     bool onlyWhenClosed) {
  if (!hasType(type))
    return OpenResult::Refused;
  {
    std::lock_guard lock(m_mutex);
    // The first open of a type creates its entry here with count 0, which reads as closed.
    OpenState& state = m_openStates[type];
    if (state.count != 0) {
      if (onlyWhenClosed)
        return OpenResult::Refused;
      ++state.count;
      return OpenResult::CountedAgain;
    }
    // The name is set before the count, so a failed allocation leaves the type closed. Later opens
    // keep this first name.
    state.openedBy = openedBy;
    state.count = 1;
  }
  canOpenChanged(*this, type);
  return OpenResult::Opened;
}

void AbstractDeviceListItem::markOpened(DeviceType type, const std::string& openedBy) {
  countOpen(type, openedBy, false);
}

void AbstractDeviceListItem::markOpenedLocally(DeviceType type) {
  markOpened(type, kOpenedLocally);
}

void AbstractDeviceListItem::markClosed(DeviceType type) {
  if (!hasType(type))
    return;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_openStates.find(type);
    // A close that no open preceded must not drive the count below 0: the
    // type would then read as open while nobody holds it.
    if (found == m_openStates.end() || found->second.count == 0)
      return;
    // After an open and a forced second one the count is 2: the first close leaves 1 and returns
    // silently, the second reaches 0, clears the name and emits the signal.
    if (--found->second.count != 0)
      return;
    found->second.openedBy.clear();
  }
  canOpenChanged(*this, type);
}

std::shared_ptr<AbstractHardwareOscilloscope> AbstractDeviceListItem::openOscilloscope(bool force) {
  // Force lifts only the refusal of a type already open. Each successful call adds one to the
  // count, which a matching oscilloscopeClosed takes off again.
  if (countOpen(DeviceType::Oscilloscope, kOpenedLocally, !force) == OpenResult::Refused)
    return {};
  return m_hardware.oscilloscope;
}

std::shared_ptr<AbstractHardwareGenerator> AbstractDeviceListItem::openGenerator() {
  if (countOpen(DeviceType::Generator, kOpenedLocally, true) == OpenResult::Refused)
    return {};
  return m_hardware.generator;
}

}  // namespace Zorvan
