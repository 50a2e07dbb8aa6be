// zorvan_hw_init after the last zorvan_hw_fini while another thread's call
// still holds the withdrawn context: the init builds the new context at
// once; it does not wait for that call (a device-list update, a connect to
// a server that never answers) to return.
#include "hw/usb_listed_device.h"
#include "instruments/kxa/kxa_model.h"
#include "network/request_timeouts.h"
#include "support/gate.h"
#include "usbsim/fixtures.h"
#include "usbsim/inprocess/hosts.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using Zorvan::Test::Instruments::KxaModel;
using namespace std::chrono_literals;

namespace {

// A call reaching the point where it holds, or a step of the library on a
// loaded machine.
constexpr auto kHoldBound = 30s;
// How long an init may take before it counts as waiting for the held call;
// far above building a context, below the connect bound and the call's
// hold.
constexpr auto kInitBound = 20s;

// Holds the withdrawn context in a call on a thread of its own until
// released.
class InitDuringACall : public testing::Test {
protected:
  ~InitDuringACall() override {
    release();
    if (m_call.joinable())
      m_call.join();
    while (zorvan_hw_is_initialized())
      zorvan_hw_fini();
  }

  // Runs call on its own thread; reached must open the gate once the call
  // holds the library.
  void startCall(std::function<void()> call) {
    m_call = std::thread([this, call = std::move(call)] {
      call();
      m_callReturned = true;
    });
  }

  // The last fini while the call holds the context, then an init on another
  // thread: true when that init returned while the call still held it.
  bool initReturnsWhileTheCallHolds() {
    zorvan_hw_fini();
    EXPECT_FALSE(zorvan_hw_is_initialized());
    std::atomic<bool> returnedWhileHeld{false};
    Gate initReturned;
    std::thread init([&] {
      zorvan_hw_init();
      returnedWhileHeld = !m_callReturned;
      initReturned.open();
    });
    const bool prompt = initReturned.waitFor(kInitBound);
    release();
    init.join();
    EXPECT_TRUE(prompt) << "the init waited for the other thread's call";
    return returnedWhileHeld;
  }

  // Ends the hold of the call.
  void release() {
    if (!m_released.exchange(true))
      m_release();
  }

  std::function<void()> m_release = [] {};
  std::atomic<bool> m_released{false};
  std::atomic<bool> m_callReturned{false};
  Gate m_reached;
  // The updating thread, while its update runs: unit commands then hold.
  std::atomic<std::thread::id> m_updating{};
  std::thread m_call;
};

// A device-list update that is opening a unit: its EEPROM read waits until
// released.
TEST_F(InitDuringACall, ADeviceListUpdate) {
  const auto host = std::make_unique<UsbSim::InProcessHost>();
  const auto kxa = std::make_shared<KxaModel>(UsbSim::loadFixture("kxa_unit"));
  constexpr uint8_t kEepromRead = 0x01;
  auto unheld = std::make_shared<Gate>();
  const auto read = kxa->command(kEepromRead);
  kxa->setCommand(kEepromRead, [&, unheld, read](const std::vector<uint8_t>& block) {
    // The update itself, or the hot-plug addition it starts and waits for
    // on libzorvan-usb's thread: whichever opens the unit first holds.
    if (m_updating.load() != std::thread::id{}) {
      m_reached.open();
      unheld->waitFor(kHoldBound);
    }
    return read(block);
  });
  m_release = [unheld] { unheld->open(); };
  host->plug(kxa);
  zorvan_hw_init();
  startCall([&] {
    m_updating = std::this_thread::get_id();
    zorvan_hw_devicelist_update();
  });
  ASSERT_TRUE(m_reached.waitFor(kHoldBound)) << "the update never opened the unit";
  EXPECT_TRUE(initReturnsWhileTheCallHolds());
  m_call.join();
  // The new context finds the unit once the old one has let it go.
  m_updating = std::thread::id{};
  EXPECT_EQ(updateUntilListed(1), 1u) << zorvan_hw_get_last_status_str();
  zorvan_hw_fini();
  EXPECT_EQ(host->claimedAtStop(), 0u);
}

// A synchronous connect to a server that accepts the connection and never
// answers; the test's connect bound is far above the test's own.
TEST_F(InitDuringACall, AConnectToASilentServer) {
  struct ConnectBound {
    ConnectBound() { Network::setTimeoutScaleForTests(2); }
    ~ConnectBound() { Network::setTimeoutScaleForTests(1); }
  } bound;
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(listen(listener, 1), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  auto accepted = std::make_shared<std::atomic<int>>(-1);
  m_release = [listener, accepted] {
    if (accepted->load() >= 0)
      close(accepted->load());
    close(listener);
  };
  zorvan_hw_init();
  const std::string where = "127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  uint32_t server = 0;
  ASSERT_EQ(zorvan_hw_network_servers_add(where.c_str(), static_cast<uint32_t>(where.size()),
                                          &server),
            1);
  startCall([server] { zorvan_hw_server_connect(server, 0); });
  pollfd waiting{listener, POLLIN, 0};
  ASSERT_EQ(poll(&waiting, 1, static_cast<int>(std::chrono::milliseconds(kHoldBound).count())), 1)
      << "the connect never reached the listener";
  *accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(accepted->load(), 0);
  EXPECT_TRUE(initReturnsWhileTheCallHolds());
  m_call.join();
  EXPECT_TRUE(zorvan_hw_is_initialized());
  EXPECT_EQ(zorvan_hw_network_servers_get_count(), 0u) << "the new context lists no server";
}

}  // namespace
