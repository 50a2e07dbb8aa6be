#pragma once

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace Zorvan {

class DeviceList;

// Forwards the device list's notifications to the caller's callbacks: one
// for items announced added, one for announced items that are gone, one for
// changes of an item's open state. All of them run on the library's event
// loop thread, one at a time.
class DeviceListCallbacks {
public:
  // Takes the device-type mask (bit 1 << type) and the serial number.
  using Callback = std::function<void(uint32_t types, uint32_t serialNumber)>;

  explicit DeviceListCallbacks(DeviceList& deviceList);
  ~DeviceListCallbacks();

  DeviceListCallbacks(const DeviceListCallbacks&) = delete;
  DeviceListCallbacks& operator=(const DeviceListCallbacks&) = delete;

  // An empty callable clears the callback. Waits while a callback of the
  // same kind runs on another thread; a callback may replace itself, and
  // then finishes its running call as it was.
  void setDeviceAdded(Callback callback) { m_added.set(std::move(callback)); }
  void setDeviceRemoved(Callback callback) { m_removed.set(std::move(callback)); }
  void setDeviceCanOpenChanged(Callback callback) { m_canOpenChanged.set(std::move(callback)); }

private:
  // One kind of callback with its lock and its connection to the list.
  class Forwarder {
  public:
    void set(Callback callback);
    void clear();
    void call(uint32_t types, uint32_t serialNumber);
    std::recursive_mutex& lock() { return m_lock; }
    void connect(boost::signals2::connection connection) { m_connection = connection; }

  private:
    // Recursive so that a callback may set callbacks of its own kind.
    std::recursive_mutex m_lock;
    std::shared_ptr<const Callback> m_callback;
    boost::signals2::scoped_connection m_connection;
  };

  DeviceList& m_deviceList;
  Forwarder m_added;
  Forwarder m_removed;
  Forwarder m_canOpenChanged;
};

}  // namespace Zorvan
