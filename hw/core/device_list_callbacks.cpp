#include "core/device_list_callbacks.h"

#include "core/abstract_device_list_item.h"
#include "core/device_list.h"

#include <utility>

namespace Zorvan {

DeviceListCallbacks::DeviceListCallbacks(DeviceList& deviceList) : m_deviceList(deviceList) {
  m_added.connect(m_deviceList.deviceAdded.connect(
      [this](const std::shared_ptr<const AbstractDeviceListItem>& item) {
        m_added.call(item->getTypes(), item->getSerialNumber());
      }));
  m_removed.connect(m_deviceList.deviceRemoved.connect(
      [this](uint32_t serialNumber, uint32_t types, ProductID) {
        m_removed.call(types, serialNumber);
      }));
  m_canOpenChanged.connect(m_deviceList.deviceCanOpenChanged.connect(
      [this](uint32_t serialNumber, DeviceType type) {
        const auto index = static_cast<uint32_t>(type);
        m_canOpenChanged.call(index < 8 ? uint32_t{1} << index : 0, serialNumber);
      }));
}

// Locking all three at once cannot deadlock against a slot that holds one of
// them. The connections and callables go afterwards, can-open first.
DeviceListCallbacks::~DeviceListCallbacks() {
  std::scoped_lock lock(m_added.lock(), m_removed.lock(), m_canOpenChanged.lock());
  m_added.clear();
  m_removed.clear();
  m_canOpenChanged.clear();
}

void DeviceListCallbacks::Forwarder::set(Callback callback) {
  std::shared_ptr<const Callback> replacement;
  if (callback)
    replacement = std::make_shared<const Callback>(std::move(callback));
  std::lock_guard lock(m_lock);
  m_callback.swap(replacement);
  // The previous callable goes here, unless it is the one running on this
  // thread: then its call holds it until it returns.
  replacement.reset();
}

void DeviceListCallbacks::Forwarder::clear() { m_callback.reset(); }

void DeviceListCallbacks::Forwarder::call(uint32_t types, uint32_t serialNumber) {
  std::lock_guard lock(m_lock);
  const std::shared_ptr<const Callback> callback = m_callback;
  if (callback)
    (*callback)(types, serialNumber);
}

}  // namespace Zorvan
