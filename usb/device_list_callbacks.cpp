#include "device_list_callbacks.h"

#include "callback_wait.h"

#include <vector>

namespace Zorvan::Usb {

int DeviceListCallbacks::add(zorvan_usb_device_list_callback callback, void* userData) {
  auto entry = std::make_shared<Registration>(Registration{callback, userData});
  std::lock_guard lock(m_mutex);
  const int id = m_nextId;
  m_entries.emplace(id, std::move(entry));
  ++m_nextId;
  return id;
}

void DeviceListCallbacks::remove(int id) {
  std::unique_lock lock(m_mutex);
  auto it = m_entries.find(id);
  if (it == m_entries.end())
    return;
  const std::shared_ptr<Registration> entry = it->second;
  m_entries.erase(it);
  cancel(lock, entry);
}

void DeviceListCallbacks::clear() {
  std::unique_lock lock(m_mutex);
  std::map<int, std::shared_ptr<Registration>> entries;
  entries.swap(m_entries);
  for (const auto& [id, entry] : entries)
    cancel(lock, entry);
}

void DeviceListCallbacks::cancel(std::unique_lock<std::mutex>& lock,
                                 const std::shared_ptr<Registration>& entry) {
  // The delivering thread itself cannot wait for its own call; there the
  // removal only keeps the callback from later events.
  if (std::this_thread::get_id() == m_deliveringThread)
    return;
  entry->cancelled = true;
  if (m_inCall != entry)
    return;
  // Nor can a thread that the callback in progress waits for (a device
  // thread whose device the callback closes): the call finishes by itself.
  const CallbackWait wait(m_deliveringThread);
  if (wait.entered())
    m_callReturned.wait(lock, [&] { return m_inCall != entry; });
}

void DeviceListCallbacks::deliver(int kind, const zorvan_usb_device_list_item* record) {
  std::vector<std::shared_ptr<Registration>> entries;
  {
    std::lock_guard lock(m_mutex);
    m_deliveringThread = std::this_thread::get_id();
    for (const auto& [id, entry] : m_entries)
      entries.push_back(entry);
  }
  for (const std::shared_ptr<Registration>& entry : entries) {
    {
      std::lock_guard lock(m_mutex);
      if (entry->cancelled)
        continue;
      m_inCall = entry;
    }
    entry->callback(kind, record, entry->userData);
    std::lock_guard lock(m_mutex);
    m_inCall.reset();
    m_callReturned.notify_all();
  }
}

}  // namespace Zorvan::Usb
