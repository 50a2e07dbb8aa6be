#include "api/call.h"
#include "combined/oscilloscope_combiner.h"
#include "list/device_list.h"
#include "network/abstract_zvip_server.h"
#include "network/zvip_manager.h"
#include "usb/usb_scanner.h"

#include <zorvan/hw.h>

#include <chrono>
#include <thread>

using namespace Zorvan;

namespace {

constexpr std::chrono::seconds kServerPoll{1};
constexpr int kServerPollsAfterTheFirst = 10;
constexpr double kReappearTimeout = 10.0;

// Keeps USB hot-plug detection on while it lives and restores the flag it
// found: instruments that re-appear on the bus after receiving firmware
// must be added even when the caller has detection off.
class HotplugDetectionDuringUpdate {
public:
  explicit HotplugDetectionDuringUpdate(DeviceList& list)
      : m_list(list), m_wasEnabled(list.getUsbHotplugDetectEnabled()) {
    if (!m_wasEnabled)
      m_list.setUsbHotplugDetectEnabled(true);
  }
  ~HotplugDetectionDuringUpdate() {
    if (!m_wasEnabled)
      m_list.setUsbHotplugDetectEnabled(false);
  }

  HotplugDetectionDuringUpdate(const HotplugDetectionDuringUpdate&) = delete;
  HotplugDetectionDuringUpdate& operator=(const HotplugDetectionDuringUpdate&) = delete;

private:
  DeviceList& m_list;
  bool m_wasEnabled;
};

bool any_server_connecting(const ZVIPServers& servers) {
  const uint32_t count = servers.getCount();
  for (uint32_t index = 0; index < count; ++index) {
    const std::shared_ptr<AbstractZVIPServer> server = servers.getByIndex(index);
    if (server && server->getStatus() == AbstractZVIPServer::Connecting)
      return true;
  }
  return false;
}

// Gives automatically detected servers time to be found and to connect, so
// that their instruments are part of this update: at least one poll
// interval, then until none is connecting, at most ten intervals more.
void wait_for_servers(const ZVIPServers& servers) {
  std::this_thread::sleep_for(kServerPoll);
  for (int poll = 0; poll < kServerPollsAfterTheFirst; ++poll) {
    if (servers.getCount() == 0 || !any_server_connecting(servers))
      return;
    std::this_thread::sleep_for(kServerPoll);
  }
}

}  // namespace

void zorvan_hw_devicelist_update(void) {
  with_context([](LibraryContext& context) {
    DeviceList& list = context.getDeviceList();
    // Everything found below is announced in one notification when the
    // bracket closes, after the hot-plug flag has been restored.
    DeviceList::UpdateScope bracket(list);
    HotplugDetectionDuringUpdate hotplug(list);
    const uint32_t awaitingFirmware = context.getUSBScanner().update();
    ZVIPManager& servers = context.getZVIPManager();
    if (servers.getAutoDetectEnabled())
      wait_for_servers(servers.getServers());
    if (awaitingFirmware > 0)
      list.waitForPending(awaitingFirmware, kReappearTimeout);
    context.getOscilloscopeCombiner().update();
  });
}
