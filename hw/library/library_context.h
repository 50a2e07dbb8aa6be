#pragma once

#include <memory>

namespace Zorvan {

class CallbackSwitch;
class DemoSerialSet;
class DeviceList;
class DeviceListCallbacks;
class EventLoop;
class HandleList;
class NetworkServersCallbacks;
class OscilloscopeCombiner;
class SupportLibraryGuard;
class USBScanner;
class ZVIPManager;

// Everything that lives from the first zorvan_hw_init to the last
// zorvan_hw_fini. The members are built in the order below, each from the
// ones it needs, and destroyed in the reverse order; when one fails, those
// already built are destroyed again and the failure propagates.
//
// The last fini withdraws the context wherever it is called, before it
// returns: the caller's callbacks are switched off and detection and
// hot-plug take no new work, so that no callback of the caller begins once
// it has returned. Made outside the caller's callbacks, it then waits for
// those that run, so that none runs once it has returned. A teardown that
// follows later (a call on another of the caller's threads still holds the
// context) runs silently.
//
// Teardown stops every source of calls from threads the context does not
// own before any member goes: first server detection (its reports list
// servers, which makes handles and calls the server-added callback),
// waiting for the report under way, then the event loop (device-list
// notifications, handle erasures), running what was posted before. Only
// then are the members destroyed, the callbacks and handles first.
class LibraryContext {
public:
  LibraryContext();
  ~LibraryContext();

  LibraryContext(const LibraryContext&) = delete;
  LibraryContext& operator=(const LibraryContext&) = delete;

  // Switches the caller's callbacks off and stops detection and hot-plug
  // from taking new work; waits for nothing. The teardown does it too.
  void withdraw() noexcept;
  // After withdraw: returns once none of the caller's callbacks runs, or
  // at once inside one.
  void waitForCallerCallbacks() noexcept;
  // Shared with every caller's function the context's exports install.
  std::shared_ptr<CallbackSwitch> getCallerCallbacks() const { return m_callerCallbacks; }

  EventLoop& getEventLoop() { return *m_eventLoop; }
  DemoSerialSet& getDemoSerialSet() { return *m_demoSerialSet; }
  DeviceList& getDeviceList() { return *m_deviceList; }
  OscilloscopeCombiner& getOscilloscopeCombiner() { return *m_oscilloscopeCombiner; }
  USBScanner& getUSBScanner() { return *m_usbScanner; }
  ZVIPManager& getZVIPManager() { return *m_zvipManager; }
  HandleList& getHandleList() { return *m_handleList; }
  DeviceListCallbacks& getDeviceListCallbacks() { return *m_deviceListCallbacks; }
  NetworkServersCallbacks& getNetworkServersCallbacks() { return *m_networkServersCallbacks; }

private:
  // Outlives the context in the functions that hold it.
  const std::shared_ptr<CallbackSwitch> m_callerCallbacks;
  std::unique_ptr<SupportLibraryGuard> m_supportLibraries;
  std::unique_ptr<EventLoop> m_eventLoop;
  std::unique_ptr<DemoSerialSet> m_demoSerialSet;
  std::unique_ptr<DeviceList> m_deviceList;
  std::unique_ptr<OscilloscopeCombiner> m_oscilloscopeCombiner;
  std::unique_ptr<USBScanner> m_usbScanner;
  std::unique_ptr<ZVIPManager> m_zvipManager;
  std::unique_ptr<HandleList> m_handleList;
  std::unique_ptr<DeviceListCallbacks> m_deviceListCallbacks;
  std::unique_ptr<NetworkServersCallbacks> m_networkServersCallbacks;
};

// The published context, or an empty reference while the library is not
// initialised. Every export takes one first and holds it until it returns,
// so a concurrent last zorvan_hw_fini never frees a context in use.
std::shared_ptr<LibraryContext> get_library_context();

}  // namespace Zorvan
