// zorvan_hw_init after the last zorvan_hw_fini while another thread's call
// still holds the withdrawn context: the init builds the new context at
// once; it does not wait for that call (a device-list update, a connect to
// a server that never answers) to return, and what the old context holds
// open stays busy until it has. The old context's teardown, when
// the call returns, ends only what is its own: the new context connects and
// measures afterwards, and its connects and deliveries under way meanwhile
// go on.
#include "hw/usb_listed_device.h"
#include "instrument_server.h"
#include "instruments/kxa/kxa_model.h"
#include "network/request_timeouts.h"
#include "nwpeer/loopback_socket.h"
#include "nwpeer/unanswered_port.h"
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
using Zorvan::Simulators::InstrumentServer;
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

// The current context connects to a simulated instrument server on loopback
// and measures a block with the oscilloscope it shares.
void expectToConnectAndMeasure() {
  InstrumentServer simulated("127.0.0.1", 0);
  const uint32_t serial =
      simulated.addInstrument(zorvan_hw_devicelist_get_demo_device_info()->product_id);
  ASSERT_NE(serial, 0u);
  const std::string where = "127.0.0.1:" + std::to_string(simulated.port());
  uint32_t server = 0;
  ASSERT_EQ(zorvan_hw_network_servers_add(where.c_str(), static_cast<uint32_t>(where.size()),
                                          &server),
            1);
  EXPECT_EQ(zorvan_hw_server_connect(server, 0), 1)
      << "state " << zorvan_hw_server_get_status(server) << ", last error "
      << zorvan_hw_server_get_last_error(server);
  const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(serial);
  const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
  EXPECT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
  if (scope != 0) {
    // Block mode; the trigger time-out records without a trigger.
    zorvan_hw_oscilloscope_set_measure_mode(scope, 2);
    zorvan_hw_oscilloscope_set_record_length(scope, 1000);
    zorvan_hw_oscilloscope_trigger_set_timeout(scope, 0.001);
    EXPECT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
    const auto end = std::chrono::steady_clock::now() + kHoldBound;
    while (!zorvan_hw_oscilloscope_is_data_ready(scope) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(10ms);
    std::vector<float> samples(1000);
    float* buffers[] = {samples.data()};
    EXPECT_EQ(zorvan_hw_oscilloscope_get_data(scope, buffers, 1, 0, samples.size()), 1000u)
        << "no block measured: " << zorvan_hw_get_last_status_str();
    zorvan_hw_object_close(scope);
  }
  zorvan_hw_object_close(item);
  EXPECT_EQ(zorvan_hw_server_remove(server, 1), 1);
  zorvan_hw_object_close(server);
}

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
    const bool returnedWhileHeld = reinitialiseWhileTheCallHolds();
    release();
    return returnedWhileHeld;
  }

  // The same, leaving the call held.
  bool reinitialiseWhileTheCallHolds() {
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
    if (!prompt)
      release();
    init.join();
    EXPECT_TRUE(prompt) << "the init waited for the other thread's call";
    return returnedWhileHeld;
  }

  // A synchronous connect of the current context to a server that accepts
  // the connection and never answers, held until released; false when it
  // never reached the server.
  bool holdAConnectToASilentServer() {
    uint16_t port = 0;
    const int listener = listenOnLoopback(1, port, "silent server");
    auto accepted = std::make_shared<std::atomic<int>>(-1);
    m_release = [listener, accepted] {
      if (accepted->load() >= 0)
        close(accepted->load());
      close(listener);
    };
    const std::string where = "127.0.0.1:" + std::to_string(port);
    uint32_t server = 0;
    if (zorvan_hw_network_servers_add(where.c_str(), static_cast<uint32_t>(where.size()),
                                      &server) != 1)
      return false;
    startCall([server] { zorvan_hw_server_connect(server, 0); });
    pollfd waiting{listener, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(std::chrono::milliseconds(kHoldBound).count())) != 1)
      return false;
    *accepted = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    return accepted->load() >= 0;
  }

  // Whether the held call has returned, and with it the old context's
  // teardown on its thread, within the bound.
  bool callReturnsWithin(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!m_callReturned.load() && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(10ms);
    return m_callReturned.load();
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
  expectToConnectAndMeasure();
  zorvan_hw_fini();
  EXPECT_EQ(host->claimedAtStop(), 0u);
}

// The test's connect bound is far above the test's own.
struct ConnectBound {
  ConnectBound() { Network::setTimeoutScaleForTests(2); }
  ~ConnectBound() { Network::setTimeoutScaleForTests(1); }
};

TEST_F(InitDuringACall, AConnectToASilentServer) {
  const ConnectBound bound;
  zorvan_hw_init();
  ASSERT_TRUE(holdAConnectToASilentServer()) << "the connect never reached the server";
  EXPECT_TRUE(initReturnsWhileTheCallHolds());
  m_call.join();
  EXPECT_TRUE(zorvan_hw_is_initialized());
  EXPECT_EQ(zorvan_hw_network_servers_get_count(), 0u) << "the new context lists no server";
  expectToConnectAndMeasure();
}

// The old context holds a unit open while its call is held: the new
// context, built at once, does not list the unit, so there is nothing to
// open, until the call has returned and the old context's teardown has
// closed it; then the unit is listed and opens.
TEST_F(InitDuringACall, TheNewContextOpensAUnitTheOldOneHeldOnceTheCallHasReturned) {
  const ConnectBound bound;
  const auto host = std::make_unique<UsbSim::InProcessHost>();
  host->plug(std::make_shared<KxaModel>(UsbSim::loadFixture("kxa_unit")));
  zorvan_hw_init();
  ASSERT_EQ(updateUntilListed(1), 1u) << zorvan_hw_get_last_status_str();
  const uint32_t oldItem = zorvan_hw_devicelist_get_item_by_index(0);
  const uint32_t serialNumber = zorvan_hw_devicelistitem_get_serial_number(oldItem);
  ASSERT_NE(zorvan_hw_devicelistitem_open_oscilloscope(oldItem), 0u)
      << zorvan_hw_get_last_status_str();
  ASSERT_TRUE(holdAConnectToASilentServer()) << "the connect never reached the server";
  EXPECT_TRUE(reinitialiseWhileTheCallHolds());

  zorvan_hw_devicelist_update();
  EXPECT_EQ(zorvan_hw_devicelist_get_count(), 0u) << "the unit the old context holds was listed";
  EXPECT_EQ(zorvan_hw_devicelist_get_item_by_serial_number(serialNumber), 0u);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_INVALID_DEVICE_SERIALNUMBER)
      << zorvan_hw_get_last_status_str();

  release();
  m_call.join();
  ASSERT_EQ(updateUntilListed(1), 1u) << "the unit was not listed once the old context had gone";
  const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(serialNumber);
  const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
  EXPECT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
  zorvan_hw_object_close(scope);
  zorvan_hw_object_close(item);
  zorvan_hw_fini();
  EXPECT_EQ(host->claimedAtStop(), 0u);
}

// Holds a caller's event callback on the network library's thread that
// delivers it, from the server's state 3 on, until released.
struct HeldDelivery {
  uint32_t server = 0;
  Gate reached;
  Gate released;

  static void onEvent(void* data, uint32_t event, uint32_t) {
    auto* held = static_cast<HeldDelivery*>(data);
    if (event != 8 || zorvan_hw_server_get_status(held->server) != 3)
      return;
    held->reached.open();
    held->released.waitFor(kHoldBound);
  }
};

// While the old context is torn down, the new one has a connect waiting for
// a peer that answers no connect, and a caller's callback holds a delivery
// of a connection's end: the teardown neither gives that connect up nor
// waits for that delivery.
TEST_F(InitDuringACall, TheOldTeardownLeavesTheNewContextsConnectsAndDeliveriesAlone) {
  const ConnectBound bound;
  zorvan_hw_init();
  ASSERT_TRUE(holdAConnectToASilentServer()) << "the connect never reached the server";
  EXPECT_TRUE(reinitialiseWhileTheCallHolds());

  const UnansweredPort unanswered;
  const std::string waitingUrl = "127.0.0.1:" + std::to_string(unanswered.port());
  uint32_t waiting = 0;
  ASSERT_EQ(zorvan_hw_network_servers_add(waitingUrl.c_str(), 64, &waiting), 1);
  ASSERT_EQ(zorvan_hw_server_connect(waiting, 1), 1);
  const auto end = std::chrono::steady_clock::now() + kHoldBound;
  while (!unanswered.hasPendingConnect() && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(unanswered.hasPendingConnect()) << "the new context's connect never began";

  InstrumentServer simulated("127.0.0.1", 0);
  const std::string servedUrl = "127.0.0.1:" + std::to_string(simulated.port());
  HeldDelivery held;
  ASSERT_EQ(zorvan_hw_network_servers_add(servedUrl.c_str(), 64, &held.server), 1);
  ASSERT_EQ(zorvan_hw_server_connect(held.server, 0), 1);
  zorvan_hw_object_set_event_callback(held.server, &HeldDelivery::onEvent, &held);
  simulated.closeConnections();
  const bool deliveryHeld = held.reached.waitFor(kHoldBound);
  EXPECT_TRUE(deliveryHeld) << "the connection's end never reached the callback";

  release();
  EXPECT_TRUE(callReturnsWithin(kInitBound))
      << "the old context's teardown waited for the new context's delivery";
  held.released.open();
  m_call.join();
  EXPECT_EQ(zorvan_hw_server_get_status(waiting), 1u) << "the new context's connect was given up";
  EXPECT_EQ(zorvan_hw_server_get_last_error(waiting), 0u);
  EXPECT_TRUE(unanswered.hasPendingConnect());
  EXPECT_EQ(zorvan_hw_server_disconnect(waiting, 1), 1);
  zorvan_hw_object_set_event_callback(held.server, nullptr, nullptr);
  zorvan_hw_object_close(held.server);
  zorvan_hw_object_close(waiting);
}

}  // namespace
