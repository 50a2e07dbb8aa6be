#include "library/library_context.h"

#include "combined/oscilloscope_combiner.h"
#include "core/callback_switch.h"
#include "core/event_loop.h"
#include "core/handle_list.h"
#include "library/support_library_guard.h"
#include "list/demo_serial_set.h"
#include "list/device_list.h"
#include "list/device_list_callbacks.h"
#include "network/network_servers_callbacks.h"
#include "network/zvip_manager.h"
#include "usb/usb_scanner.h"

namespace Zorvan {

namespace {

// One numbering for every context of the process: a handle of an earlier
// context names nothing in a later one while numbers remain, and the first
// context numbers from 1.
std::shared_ptr<HandleNumbers> processHandleNumbers() {
  static const auto numbers = std::make_shared<HandleNumbers>();
  return numbers;
}

}  // namespace

// Members are built in declaration order; should one constructor throw, the
// ones before it are destroyed in reverse order before the exception leaves.
LibraryContext::LibraryContext()
    : m_callerCallbacks(std::make_shared<CallbackSwitch>()),
      m_supportLibraries(std::make_unique<SupportLibraryGuard>()),
      m_eventLoop(std::make_unique<EventLoop>()),
      m_demoSerialSet(std::make_unique<DemoSerialSet>()),
      m_deviceList(std::make_unique<DeviceList>(*m_eventLoop)),
      m_oscilloscopeCombiner(std::make_unique<OscilloscopeCombiner>(*m_deviceList)),
      m_usbScanner(std::make_unique<USBScanner>(*m_deviceList)),
      m_zvipManager(std::make_unique<ZVIPManager>(*m_deviceList)),
      m_handleList(std::make_unique<HandleList>(*m_eventLoop, processHandleNumbers())),
      m_deviceListCallbacks(std::make_unique<DeviceListCallbacks>(*m_deviceList)),
      m_networkServersCallbacks(std::make_unique<NetworkServersCallbacks>(
          *m_handleList, m_zvipManager->getServers())) {
  m_eventLoop->start();
}

void LibraryContext::withdraw() noexcept {
  m_callerCallbacks->switchOff();
  m_zvipManager->withdrawDetection();
  m_usbScanner->withdrawHotplug();
}

void LibraryContext::waitForCallerCallbacks() noexcept { m_callerCallbacks->waitUntilNoneRuns(); }

LibraryContext::~LibraryContext() {
  // Silent from here on, also for a context that no fini withdrew (the
  // library unloaded while initialised).
  withdraw();
  // Sources first. Discovery reports come on a network thread and reach the
  // server list, the handle list and the server-added callback, which the
  // members' reverse order would destroy before the manager whose
  // destructor used to stop them: detection is switched off, and the report
  // under way waited for, before anything goes. The event loop, which runs
  // the device-list notifications and the erasures of handles, comes next.
  m_zvipManager->stopDetection();
  m_eventLoop->stop();
}

}  // namespace Zorvan
