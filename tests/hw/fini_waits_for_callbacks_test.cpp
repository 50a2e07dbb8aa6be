// The last fini made outside the caller's callbacks returns only once none
// of them runs any more, so that the caller may free what they use at once.
// Callbacks of every kind are each inside a call of the library as the fini
// comes: a synchronous connect to a peer that answers nothing until the
// test lets it hang up, which it does only once the fini has begun. Their
// data is freed as the fini returns: a callback still running would write
// into freed memory, which AddressSanitizer reports.

#include "hw/remote_scope_fixture.h"
#include "nwpeer/silent_listener.h"
#include "support/threads.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// What the test sees of one callback; never freed.
struct Watch {
  std::string kind;
  std::atomic<bool> entered{false};
  std::atomic<bool> returned{false};
};

// What the callback uses, freed once the fini has returned.
struct CallbackData {
  Watch* watch = nullptr;
  // The server whose event calls it, and the one it connects.
  uint32_t server = 0;
  uint32_t held = 0;
  // An instrument of the server to open and measure first.
  uint32_t serialNumber = 0;
  int connectsReturned = 0;

  // Once, on the first event that asks for it: what comes first, then the
  // connect that the test holds.
  template <typename First>
  void once(First first) {
    if (watch->entered.load())
      return;
    first();
    watch->entered.store(true);
    zorvan_hw_server_connect(held, 0);
    ++connectsReturned;
    watch->returned.store(true);
  }
  void once() {
    once([] {});
  }
};

// Opens an instrument of a server that has just connected, measures a
// block and stops, closing what it opened.
void openAndMeasure(uint32_t serialNumber) {
  uint32_t item = 0;
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((item = zorvan_hw_devicelist_get_item_by_serial_number(serialNumber)) == 0 &&
         std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
  zorvan_hw_object_close(item);
  zorvan_hw_oscilloscope_set_record_length(scope, 1000);
  zorvan_hw_oscilloscope_trigger_set_timeout(scope, 0.001);
  if (zorvan_hw_oscilloscope_start(scope)) {
    while (!zorvan_hw_oscilloscope_is_data_ready(scope) && std::chrono::steady_clock::now() < end)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  zorvan_hw_oscilloscope_stop(scope);
  zorvan_hw_object_close(scope);
}

class FiniWaitsForCallbacks : public RemoteScopeFixture {
protected:
  // A callback's data, whose connect goes to the held peer.
  CallbackData* callback(const std::string& kind) {
    m_watches.push_back(std::make_unique<Watch>());
    m_watches.back()->kind = kind;
    m_data.push_back(new CallbackData{.watch = m_watches.back().get(), .held = addServer(m_held)});
    return m_data.back();
  }

  uint32_t addServer(const SilentListener& peer) {
    const std::string url = "127.0.0.1:" + std::to_string(peer.port());
    uint32_t handle = 0;
    EXPECT_EQ(zorvan_hw_network_servers_add(url.c_str(), static_cast<uint32_t>(url.size()), &handle),
              1);
    return handle;
  }

  // Each connect gets a server of its own on the same peer: the list keys
  // servers by URL, so each has a peer port of its own.
  uint32_t addServer(std::vector<std::unique_ptr<SilentListener>>& peers) {
    peers.push_back(std::make_unique<SilentListener>());
    return addServer(*peers.back());
  }

  std::vector<std::unique_ptr<SilentListener>> m_held;
  std::vector<std::unique_ptr<Watch>> m_watches;
  std::vector<CallbackData*> m_data;
};

TEST_F(FiniWaitsForCallbacks, EveryCallbackInsideACallHasReturnedWhenTheLastFiniReturns) {
  // Server event callbacks of servers whose peer hangs up at once, six of
  // them reconnecting at once, as a caller's reconnect on event 8 would.
  constexpr size_t kReconnecting = 6;
  std::vector<std::unique_ptr<SilentListener>> hangingUp;
  for (size_t index = 0; index < kReconnecting; ++index) {
    hangingUp.push_back(std::make_unique<SilentListener>(std::chrono::milliseconds(50)));
    CallbackData* reconnect = callback("server event " + std::to_string(index) + ", a connect");
    reconnect->server = addServer(*hangingUp.back());
    zorvan_hw_object_set_event_callback(
        reconnect->server,
        [](void* user, uint32_t event, uint32_t) {
          auto* self = static_cast<CallbackData*>(user);
          if (event == 8 && zorvan_hw_server_get_status(self->server) == 0)
            self->once();
        },
        reconnect);
  }
  // A server's event callback that opens, measures and stops its server's
  // instrument as the server connects, then connects.
  CallbackData* remote = callback("server event, a remote measurement and a connect");
  remote->serialNumber = m_simulated->addInstrument(kKxf);
  const std::string simulated = "127.0.0.1:" + std::to_string(m_simulated->port());
  ASSERT_EQ(zorvan_hw_network_servers_add(simulated.c_str(), 64, &remote->server), 1);
  zorvan_hw_object_set_event_callback(
      remote->server,
      [](void* user, uint32_t event, uint32_t) {
        auto* self = static_cast<CallbackData*>(user);
        if (event == 8 && zorvan_hw_server_get_status(self->server) == 2)
          self->once([self] { openAndMeasure(self->serialNumber); });
      },
      remote);
  // An instrument's data-ready callback, on its event thread.
  CallbackData* event = callback("data-ready event, a connect");
  const uint32_t scope = open(localDemo(kKxf));
  ASSERT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
  configureBlock(scope, 1000);
  zorvan_hw_object_set_event_callback(
      scope,
      [](void* user, uint32_t number, uint32_t) {
        if (number == 2)
          static_cast<CallbackData*>(user)->once();
      },
      event);
  // A device-list callback, on the library's event thread.
  CallbackData* added = callback("device-added, a connect");
  zorvan_hw_devicelist_set_callback_device_added(
      [](void* user, uint32_t, uint32_t) { static_cast<CallbackData*>(user)->once(); }, added);

  for (size_t index = 0; index < kReconnecting; ++index)
    ASSERT_EQ(zorvan_hw_server_connect(m_data[index]->server, 1), 1);
  ASSERT_EQ(zorvan_hw_server_connect(remote->server, 1), 1);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope));
  ASSERT_NE(zorvan_hw_devicelist_create_demo_device(kKxf), 0u);
  for (const auto& one : m_watches) {
    if (!eventually([&] { return one->entered.load(); }, std::chrono::seconds(30)))
      endOnDeadlock(one->kind + ": the callback did not begin its call within 30 s");
  }
  // Every held connect has reached its peer: each callback is inside its
  // call, and stays there until the peers hang up.
  for (size_t index = 0; index < m_held.size(); ++index) {
    if (!eventually([&] { return m_held[index]->acceptedCount() == 1; }, std::chrono::seconds(30)))
      endOnDeadlock(m_watches[index]->kind + ": the connect did not reach its peer within 30 s");
  }
  for (const auto& one : m_watches)
    ASSERT_FALSE(one->returned.load()) << one->kind << ": the connect returned before its peer hung up";

  // The peers hang up once the fini has begun; a fini that does not wait
  // returns before they do.
  std::thread hangUp([this] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (const auto& peer : m_held)
      peer->hangUpAll();
  });
  zorvan_hw_fini();
  m_initialised = false;
  for (const auto& one : m_watches)
    EXPECT_TRUE(one->returned.load()) << one->kind << ": still inside its call as the fini returned";
  for (CallbackData* one : m_data)
    delete one;
  m_data.clear();
  hangUp.join();
}

}  // namespace
