#include "list/device_list_callbacks.h"

#include "list/abstract_device_list_item.h"
#include "list/device_list.h"

#include <utility>

namespace Zorvan {

DeviceListCallbacks::DeviceListCallbacks(DeviceList& deviceList) : m_deviceList(deviceList) {
  m_added.connection = m_deviceList.deviceAdded.connect(
      [this](const std::shared_ptr<const AbstractDeviceListItem>& item) {
        m_added.callback.call(item->getTypes(), item->getSerialNumber());
      });
  m_removed.connection = m_deviceList.deviceRemoved.connect(
      [this](uint32_t serialNumber, uint32_t types, ProductID) {
        m_removed.callback.call(types, serialNumber);
      });
  m_canOpenChanged.connection = m_deviceList.deviceCanOpenChanged.connect(
      [this](uint32_t serialNumber, DeviceType type) {
        const auto index = static_cast<uint32_t>(type);
        m_canOpenChanged.callback.call(index < 8 ? uint32_t{1} << index : 0, serialNumber);
      });
}

// Locking all three at once cannot deadlock against a slot that holds one of
// them. The connections and callables go afterwards, can-open first.
DeviceListCallbacks::~DeviceListCallbacks() {
  std::scoped_lock lock(m_added.callback.mutex(), m_removed.callback.mutex(),
                        m_canOpenChanged.callback.mutex());
  m_added.callback.set({});
  m_removed.callback.set({});
  m_canOpenChanged.callback.set({});
}

}  // namespace Zorvan
