/*
 * Builds the combined hardware while the list item is constructed and ties the item's removal to
 * it. A failed build throws nothing out of open(): the item simply holds no hardware.
 */
#include "combined/device_list_item_combined_oscilloscope.h"

#include "combined/invalid_kxcf_combined_device.h"
#include "devices/abstract_hardware_oscilloscope.h"

#include <exception>
#include <stdexcept>
#include <utility>

namespace Zorvan {

DeviceListItemCombinedOscilloscope::DeviceListItemCombinedOscilloscope(
    Members memberList, CombinedHardwareFactory factory, bool removable)
    : AbstractDeviceListItem(removable), members(std::move(memberList)), createHardware(factory) {
  open();
  initFromHardware();
}

DeviceListItemCombinedOscilloscope::~DeviceListItemCombinedOscilloscope() {
  // The local pointer keeps the hardware alive through setRemoved(). Disconnecting first keeps the
  // removed signal from calling back into an item that is being destroyed.
  if (std::shared_ptr<AbstractHardwareOscilloscope> hardware = std::move(m_hardware.oscilloscope)) {
    removedConnection.disconnect();
    hardware->setRemoved();
  }
  members.clear();
}

void DeviceListItemCombinedOscilloscope::open() {
  try {
    if (createHardware == nullptr)
      throw std::invalid_argument("No combined hardware factory");
    std::shared_ptr<AbstractHardwareOscilloscope> hardware = createHardware(members);
    m_hardware.oscilloscope = hardware;
    if (hardware)
      removedConnection = hardware->removed.connect([this] { setRemoved(); });
  } catch (const EInvalidKXCFCombinedDevice&) {
    // Only this failure sets an error code; the handler below leaves the item without hardware and
    // sets none.
    setError(kInvalidCombinationError, 0);
  } catch (const std::exception&) {
    m_hardware.oscilloscope.reset();
  }
}

}  // namespace Zorvan
