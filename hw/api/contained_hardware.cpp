#include "api/contained_hardware.h"

#include "core/status.h"

namespace Zorvan {

const DeviceListItemCombinedOscilloscope* get_combined_item(const AbstractDeviceListItem* item) {
  if (item == nullptr)
    return nullptr;
  const auto* combined = dynamic_cast<const DeviceListItemCombinedOscilloscope*>(item);
  if (combined == nullptr)
    set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
  return combined;
}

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
