#pragma once

#include "replaceable_callback.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>

namespace Zorvan {

class DeviceList;

// Forwards the device list's notifications to the caller's callbacks: one
// for items announced added, one for announced items that are gone, one for
// changes of an item's open state. All of them run on the library's event
// loop thread, one at a time.
class DeviceListCallbacks {
public:
  // Takes the device-type mask (bit 1 << type) and the serial number.
  using Callback = ReplaceableCallback<uint32_t, uint32_t>::Function;

  explicit DeviceListCallbacks(DeviceList& deviceList);
  ~DeviceListCallbacks();

  DeviceListCallbacks(const DeviceListCallbacks&) = delete;
  DeviceListCallbacks& operator=(const DeviceListCallbacks&) = delete;

  // An empty callable clears the callback. Waits while a callback of the
  // same kind runs on another thread; a callback may replace itself, and
  // then finishes its running call as it was.
  void setDeviceAdded(Callback callback) { m_added.callback.set(std::move(callback)); }
  void setDeviceRemoved(Callback callback) { m_removed.callback.set(std::move(callback)); }
  void setDeviceCanOpenChanged(Callback callback) {
    m_canOpenChanged.callback.set(std::move(callback));
  }

private:
  // One kind of callback with its connection to the list.
  struct Forwarder {
    // Takes the type mask and the serial number.
    ReplaceableCallback<uint32_t, uint32_t> callback;
    boost::signals2::scoped_connection connection;
  };

  DeviceList& m_deviceList;
  Forwarder m_added;
  Forwarder m_removed;
  Forwarder m_canOpenChanged;
};

}  // namespace Zorvan
