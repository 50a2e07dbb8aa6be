/*
 * Runs the C interface's server functions against a simulated server on loopback. Each test adds
 * the server by its URL, works through the handle this gives, and checks return values, the last
 * status and the server's own last error. A callback counts events by number, so a test can tell
 * which changes were announced and how often. Closing a connection and unlisting its instruments
 * may finish after the call that caused them, so those effects are polled for.
 */
#include "hw/zviss_fixture.h"
#include "instrument_server.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Zorvan;
using namespace Zorvan::Test;
using Zorvan::Simulators::InstrumentServer;

namespace {

// The server functions of the C interface against the simulated server.
class ServerExports : public ZvissFixture {
protected:
  void TearDown() override {
    // Members outlive TearDown, so without this reset the simulated server would still be running
    // while the base fixture tears down.
    m_simulated.reset();
    ZvissFixture::TearDown();
  }

  // The query's own result is dropped: one that writes nothing leaves the zeroed buffer, which
  // reads as an empty string.
  static std::string text(uint32_t (*query)(uint32_t, char*, uint32_t), uint32_t handle) {
    char buffer[64] = {};
    query(handle, buffer, sizeof buffer);
    return buffer;
  }

  static void countEvents(void* data, uint32_t event, uint32_t value) {
    (void)value;
    // The registered pointer is the array m_events, passed as a pointer to its first counter.
    auto* counts = static_cast<std::atomic<int>*>(data);
    // Events from 16 up are ignored, as they would index past the array.
    if (event < 16)
      ++counts[event];
  }

  std::unique_ptr<InstrumentServer> m_simulated;
  std::atomic<int> m_events[16] = {};
};

TEST_F(ServerExports, AConnectedServerAnswersThroughItsHandleAndItsItems) {
  // Port 0 lets the system pick a free port, so the URL can be built only once the server exists.
  m_simulated = std::make_unique<InstrumentServer>("127.0.0.1", 0);
  const uint32_t serial = m_simulated->addInstrument(
      zorvan_hw_devicelist_get_demo_device_info()->product_id);
  const std::string where = "127.0.0.1:" + std::to_string(m_simulated->port());
  uint32_t server = 0;
  ASSERT_EQ(zorvan_hw_network_servers_add(where.c_str(), 64, &server), 1);
  // Set before the connect, or the change to connecting would go uncounted.
  zorvan_hw_object_set_event_callback(server, &ServerExports::countEvents,
                                      m_events);
  EXPECT_EQ(text(zorvan_hw_server_get_version, server), "0.0.0.0");
  // The 0 asks for a synchronous connect, so the state can be checked as soon as it returns.
  ASSERT_EQ(zorvan_hw_server_connect(server, 0), 1);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_hw_server_get_status(server), 2u);
  EXPECT_EQ(m_events[8].load(), 2) << "connecting, connected";
  EXPECT_EQ(text(zorvan_hw_server_get_name, server), "Simulated instrument server");
  EXPECT_EQ(text(zorvan_hw_server_get_version, server), "3.1.4.1-sim");
  EXPECT_NE(text(zorvan_hw_server_get_description, server), "");
  EXPECT_EQ(text(zorvan_hw_server_get_ip_address, server), "127.0.0.1");
  EXPECT_EQ(zorvan_hw_server_get_ip_port(server), m_simulated->port());

  // A network item acts for its server.
  const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(serial);
  ASSERT_NE(item, 0u);
  EXPECT_TRUE(zorvan_hw_devicelistitem_has_server(item));
  EXPECT_EQ(zorvan_hw_devicelistitem_get_server(item), server);
  // Asking again must give the same handle, not a new one.
  EXPECT_EQ(zorvan_hw_devicelistitem_get_server(item), server);
  // Masked because an item may offer other interfaces too, while the server below offers exactly
  // this one.
  EXPECT_EQ(zorvan_hw_object_get_interfaces(item) & 16, 16u);
  EXPECT_EQ(zorvan_hw_object_get_interfaces(server), 16u);
  EXPECT_EQ(text(zorvan_hw_server_get_url, item), where);
  EXPECT_EQ(zorvan_hw_server_get_status(item), 2u);
  EXPECT_EQ(zorvan_hw_devicelistitem_get_ip_port(item), m_simulated->port());
  char one = 'x';
  EXPECT_EQ(zorvan_hw_devicelistitem_get_ip_address(item, &one, 1), 9u);
  EXPECT_EQ(one, '\0');
  // A server handle is no device list item, so the getter gives 0 and sets the status checked
  // next.
  EXPECT_EQ(zorvan_hw_devicelistitem_get_ip_port(server), 0u);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_INVALID_HANDLE);

  // Removing it with force through the item: the server leaves the list at
  // once, its connection closes and its instruments leave the device list.
  ASSERT_EQ(zorvan_hw_server_remove(item, 1), 1);
  EXPECT_EQ(zorvan_hw_network_servers_get_count(), 0u);
  EXPECT_EQ(zorvan_hw_network_servers_get_by_url(where.c_str(), 64), 0u);
  EXPECT_EQ(m_events[1].load(), 1);
  // Taken once the removal has returned and compared after the connection and instruments are
  // gone, so a late status event would show.
  const int statusEvents = m_events[8].load();
  ASSERT_TRUE(eventually([&] { return m_simulated->connectionCount() == 0; }))
      << "the simulated server still sees the connection";
  ASSERT_TRUE(eventually([&] {
    drain();
    return list().getCount() == 0;
  })) << "its instruments are still listed";
  EXPECT_EQ(m_events[8].load(), statusEvents) << "no status event after removal";
  zorvan_hw_object_close(item);
  zorvan_hw_object_close(server);
}

TEST_F(ServerExports, AFailedConnectIsToldByItsResultAndTheLastError) {
  // Nothing listens on the port the simulated server held.
  uint16_t port = 0;
  {
    // The inner scope destroys this server before the connect, leaving a port number that was
    // valid a moment ago.
    InstrumentServer gone("127.0.0.1", 0);
    port = gone.port();
  }
  const std::string where = "127.0.0.1:" + std::to_string(port);
  uint32_t server = 0;
  ASSERT_EQ(zorvan_hw_network_servers_add(where.c_str(), 64, &server), 1);
  EXPECT_EQ(zorvan_hw_server_connect(server, 0), 0);
  // The call itself was valid, so the last status stays success; the failed attempt shows in the
  // result 0 and the server's last error 1.
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_hw_server_get_last_error(server), 1u);
  zorvan_hw_object_close(server);
}

TEST_F(ServerExports, RemoveOnDisconnectTakesTheServerOffTheList) {
  m_simulated = std::make_unique<InstrumentServer>("127.0.0.1", 0);
  const std::string where = "127.0.0.1:" + std::to_string(m_simulated->port());
  uint32_t server = 0;
  ASSERT_EQ(zorvan_hw_network_servers_add(where.c_str(), 64, &server), 1);
  zorvan_hw_object_set_event_callback(server, &ServerExports::countEvents,
                                      m_events);
  ASSERT_EQ(zorvan_hw_server_connect(server, 0), 1);
  const uint8_t on = 1;
  // With this byte set to 1, the disconnect below also unlists the server: event 1 comes and the
  // count drops to 0 without a remove call.
  EXPECT_TRUE(zorvan_hw_object_io(server, 0x9000B, &on, 1, nullptr, nullptr));
  ASSERT_EQ(zorvan_hw_server_disconnect(server, 1), 1);
  EXPECT_EQ(m_events[1].load(), 1);
  EXPECT_EQ(zorvan_hw_network_servers_get_count(), 0u);
  zorvan_hw_object_close(server);
}

}  // namespace
