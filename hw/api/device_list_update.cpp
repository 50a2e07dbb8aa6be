#include "api/call.h"
#include "combined/oscilloscope_combiner.h"
#include "list/device_list.h"
#include "network/abstract_zvip_server.h"
#include "network/zvip_manager.h"
#include "network/zvip_servers.h"
#include "usb/usb_scanner.h"

#include <zorvan/hw.h>

#include <chrono>
#include <thread>

using namespace Zorvan;

namespace {

constexpr std::chrono::seconds kServerPoll{1};
constexpr int kServerPollsAfterTheFirst = 10;
constexpr double kReappearTimeout = 10.0;

// A server whose addition this thread tells of (an update inside its
// server-added callback) connects only once the callback has returned: it
// is not waited for, or the update would wait out every poll for itself.
bool any_server_connecting(const ZVIPServers& servers) {
  const uint32_t count = servers.getCount();
  for (uint32_t index = 0; index < count; ++index) {
    const std::shared_ptr<AbstractZVIPServer> server = servers.getByIndex(index);
    if (server && server->getStatus() == AbstractZVIPServer::Connecting &&
        !ZVIPServers::isTellingOfHere(*server))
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
    USBScanner::Update usb(context.getUSBScanner());
    usb.rescan();
    ZVIPManager& servers = context.getZVIPManager();
    if (servers.getAutoDetectEnabled())
      wait_for_servers(servers.getServers());
    usb.waitForReturns(kReappearTimeout);
    context.getOscilloscopeCombiner().update();
  });
}
