#pragma once

#include <zorvan/usb.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace Zorvan::Usb {

// The callers' device-list callbacks, by registration id.
class DeviceListCallbacks {
public:
  int add(zorvan_usb_device_list_callback callback, void* userData);

  // Unknown ids are ignored. Called from a callback during a delivery, the
  // removal takes effect from the next event. Called from any other thread,
  // the callback is not called again, and the removal returns only when a
  // call of it in progress has returned, unless that call waits for the
  // calling thread (see CallbackWait).
  void remove(int id);
  void clear();

  // Calls every callback registered when the delivery starts, in id order.
  void deliver(int kind, const zorvan_usb_device_list_item* record);

private:
  struct Registration {
    zorvan_usb_device_list_callback callback;
    void* userData;
    bool cancelled = false;
  };

  // Callers hold m_mutex.
  void cancel(std::unique_lock<std::mutex>& lock, const std::shared_ptr<Registration>& entry);

  std::mutex m_mutex;
  std::condition_variable m_callReturned;
  std::map<int, std::shared_ptr<Registration>> m_entries;
  int m_nextId = 0;
  std::thread::id m_deliveringThread;
  std::shared_ptr<Registration> m_inCall;
};

}  // namespace Zorvan::Usb
