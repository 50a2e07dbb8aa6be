/*
 * Finds the instruments inside a device-list item and describes them in one common form, whether
 * they are live members of a combined item or records received from a server. The description
 * lookups build on get_contained_devices, while get_combined_item and get_contained_hardware form
 * a second chain that ends at the driver itself. Whichever step fails first sets the status, and
 * the later ones pass the empty result on.
 */
#include "api/contained_hardware.h"

#include "core/status.h"
#include "network/device_list_item_zviss.h"

namespace Zorvan {

namespace {

// A member has no separate shortest name, so the short name fills that field too.
ContainedDevice describeMember(const AbstractHardwareOscilloscope& member) {
  const HardwareInfo& info = member.getInfo();
  return {.serialNumber = info.serialNumber,
          .productId = static_cast<uint32_t>(info.productId),
          .name = info.name,
          .shortName = info.shortName,
          .nameSuffix = info.nameSuffix,
          .shortestName = info.shortName,
          .calibrationDate = info.calibrationDate,
          .channelCount = static_cast<uint16_t>(member.getCapabilities().channels.size())};
}

ContainedDevice describeRecord(const RemoteMemberRecord& record) {
  return {.serialNumber = record.serialNumber,
          .productId = record.productId,
          .name = record.name,
          .shortName = record.shortName,
          .nameSuffix = {},
          .shortestName = record.shortestName,
          .calibrationDate = record.calibrationDate,
          .channelCount = record.channelCount};
}

}  // namespace

// An empty vector and nullopt differ: a network item without records succeeds with no entries,
// while an item of another class gives nullopt and a status.
std::optional<std::vector<ContainedDevice>> get_contained_devices(
    const AbstractDeviceListItem& item) {
  std::vector<ContainedDevice> devices;
  if (const auto* combined = dynamic_cast<const DeviceListItemCombinedOscilloscope*>(&item)) {
    for (const auto& member : combined->getItems())
      devices.push_back(describeMember(*member));
    return devices;
  }
  if (const auto* remote = dynamic_cast<const DeviceListItemZVISS*>(&item)) {
    for (const RemoteMemberRecord& record : remote->getMembers())
      devices.push_back(describeRecord(record));
    return devices;
  }
  set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
  return std::nullopt;
}

// Describes all the instruments and returns a copy of the match. For a network item without
// records the loop finds nothing, so the status is that of an unknown serial number, not
// NOT_SUPPORTED.
std::optional<ContainedDevice> get_contained_device(const AbstractDeviceListItem& item,
                                                    uint32_t serialNumber) {
  const std::optional<std::vector<ContainedDevice>> devices = get_contained_devices(item);
  if (!devices)
    return std::nullopt;
  for (const ContainedDevice& device : *devices) {
    if (device.serialNumber == serialNumber)
      return device;
  }
  set_status(ZORVAN_HW_STATUS_INVALID_CONTAINED_DEVICE_SERIALNUMBER);
  return std::nullopt;
}

const DeviceListItemCombinedOscilloscope* get_combined_item(const AbstractDeviceListItem* item) {
  // A null item means an earlier step failed, so its status must not be overwritten here.
  if (item == nullptr)
    return nullptr;
  const auto* combined = dynamic_cast<const DeviceListItemCombinedOscilloscope*>(item);
  if (combined == nullptr)
    set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
  return combined;
}

// Returns a share of the member, so the driver stays alive for the caller even if the item goes
// away meanwhile.
std::shared_ptr<AbstractHardwareOscilloscope> get_contained_hardware(
    const DeviceListItemCombinedOscilloscope* item, uint32_t serialNumber) {
  if (item == nullptr)
    return nullptr;
  for (const auto& member : item->getItems()) {
    if (member->getInfo().serialNumber == serialNumber)
      return member;
  }
  set_status(ZORVAN_HW_STATUS_INVALID_CONTAINED_DEVICE_SERIALNUMBER);
  return nullptr;
}

}  // namespace Zorvan
