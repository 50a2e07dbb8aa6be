#include "hw/zviss_fixture.h"
#include "instrument_server.h"
#include "nwpeer/silent_listener.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>

using namespace Zorvan;
using namespace Zorvan::Test;
using Zorvan::Simulators::InstrumentServer;

namespace {

class ServerRules : public ZvissFixture {
protected:
  void TearDown() override {
    zorvan_hw_network_servers_set_callback_added(nullptr, nullptr);
    m_simulated.reset();
    ZvissFixture::TearDown();
  }

  // A step that deadlocks cannot be recovered: name it and end the program.
  static void finishesOrDies(const char* step, const std::function<void()>& work) {
    auto done = std::async(std::launch::async, work);
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      std::fprintf(stderr, "hung: %s\n", step);
      std::_Exit(1);
    }
    done.get();
  }

  std::unique_ptr<InstrumentServer> m_simulated;
};

struct Reentry {
  std::string url;
  uint32_t countSeen = 0;
  uint32_t foundByUrl = 0;
};

// Called while the list adds the server: every list operation must work
// from here, so the list's lock is not held around the callback.
void reenterList(void* data, uint32_t handle) {
  auto* reentry = static_cast<Reentry*>(data);
  reentry->countSeen = zorvan_hw_network_servers_get_count();
  reentry->foundByUrl = zorvan_hw_network_servers_get_by_url(reentry->url.c_str(), 64);
  zorvan_hw_object_close(reentry->foundByUrl);
  zorvan_hw_network_servers_remove(reentry->url.c_str(), 64, 1);
  zorvan_hw_object_close(handle);
  // Clears itself from inside its own call.
  zorvan_hw_network_servers_set_callback_added(nullptr, nullptr);
}

// Whether a socket of this host is sending its SYN to loopback port port
// without an answer yet.
bool synSentTo(uint16_t port) {
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);
  char remote[16];
  std::snprintf(remote, sizeof remote, "0100007F:%04X", port);
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, peer, state;
    fields >> slot >> local >> peer >> state;
    if (peer == remote && state == "02")
      return true;
  }
  return false;
}

void reenterOnRemoval(void* data, uint32_t event, uint32_t) {
  if (event == 1)
    static_cast<std::atomic<int>*>(data)->store(
        static_cast<int>(zorvan_hw_network_servers_get_count()) + 100);
}

TEST_F(ServerRules, TheListLockIsNotHeldAroundCallbacksOrServerCalls) {
  Reentry reentry{.url = "192.0.2.9:5450"};
  zorvan_hw_network_servers_set_callback_added(&reenterList, &reentry);
  finishesOrDies("adding with a callback that uses the list", [&] {
    EXPECT_EQ(zorvan_hw_network_servers_add(reentry.url.c_str(), 64, nullptr), 1);
  });
  EXPECT_EQ(reentry.countSeen, 1u);
  EXPECT_NE(reentry.foundByUrl, 0u);
  EXPECT_EQ(zorvan_hw_network_servers_get_count(), 0u) << "removed from inside the callback";

  // Event 1 runs while the server is marked removed, before the list lets
  // it go: the list is usable from there too.
  uint32_t handle = 0;
  ASSERT_EQ(zorvan_hw_network_servers_add(reentry.url.c_str(), 64, &handle), 1);
  std::atomic<int> seen{0};
  zorvan_hw_object_set_event_callback(handle, &reenterOnRemoval, &seen);
  finishesOrDies("removing with an event callback that uses the list",
                 [&] { EXPECT_EQ(zorvan_hw_server_remove(handle, 1), 1); });
  EXPECT_GE(seen.load(), 100);
  zorvan_hw_object_close(handle);
}

// A connect that the peer never answers (its full accept queue drops the
// SYN) is still pending at fini: fini cancels it, and no connect thread is
// left waiting for a report that the stopped network library would never
// give.
TEST_F(ServerRules, FiniCancelsAConnectStillPending) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  // Takes the one place of the accept queue.
  const int filler = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  const uint16_t port = ntohs(address.sin_port);
  const std::string where = "127.0.0.1:" + std::to_string(port);
  uint32_t handle = 0;
  ASSERT_EQ(zorvan_hw_network_servers_add(where.c_str(), 64, &handle), 1);
  ASSERT_EQ(zorvan_hw_server_connect(handle, 1), 1);
  ASSERT_TRUE(eventually([&] { return synSentTo(port); })) << "the connect never began";
  EXPECT_EQ(zorvan_hw_server_get_status(handle), 1u);
  zorvan_hw_object_close(handle);
  finishesOrDies("fini with a connect pending", [] { zorvan_hw_fini(); });
  m_initialised = false;
  finishesOrDies("the connect thread after fini",
                 [] { AbstractZVIPServer::waitForConnectThreads(); });
  close(filler);
  close(listener);
}

TEST_F(ServerRules, QueriesRunWhileTheConnectionComesAndGoes) {
  m_simulated = std::make_unique<InstrumentServer>("127.0.0.1", 0);
  const std::string where = "127.0.0.1:" + std::to_string(m_simulated->port());
  uint32_t handle = 0;
  ASSERT_EQ(zorvan_hw_network_servers_add(where.c_str(), 64, &handle), 1);
  std::atomic<bool> stop{false};
  std::atomic<int> addresses{0};
  std::thread reader([&] {
    char text[64];
    while (!stop.load()) {
      if (zorvan_hw_server_get_ip_address(handle, text, sizeof text) != 0)
        ++addresses;
      zorvan_hw_server_get_name(handle, text, sizeof text);
      zorvan_hw_server_get_ip_port(handle);
    }
  });
  for (int round = 0; round < 15; ++round) {
    ASSERT_EQ(zorvan_hw_server_connect(handle, 0), 1) << "round " << round;
    if (round % 2 == 0)
      ASSERT_EQ(zorvan_hw_server_disconnect(handle, 1), 1);
    else {
      // The peer ends it: the connection goes on an I/O thread.
      m_simulated->closeConnections();
      ASSERT_TRUE(eventually([&] { return zorvan_hw_server_get_status(handle) == 0; }));
    }
  }
  stop = true;
  reader.join();
  zorvan_hw_object_close(handle);
}

TEST_F(ServerRules, RemovingWhileThePeerClosesTheConnection) {
  m_simulated = std::make_unique<InstrumentServer>("127.0.0.1", 0);
  const std::string where = "127.0.0.1:" + std::to_string(m_simulated->port());
  for (int round = 0; round < 5; ++round) {
    ASSERT_EQ(zorvan_hw_network_servers_add(where.c_str(), 64, nullptr), 1);
    const uint32_t handle = zorvan_hw_network_servers_get_by_url(where.c_str(), 64);
    ASSERT_EQ(zorvan_hw_server_connect(handle, 0), 1);
    std::thread closer([&] { m_simulated->closeConnections(); });
    EXPECT_EQ(zorvan_hw_network_servers_remove(where.c_str(), 64, 1), 1);
    closer.join();
    EXPECT_EQ(zorvan_hw_network_servers_get_count(), 0u);
    ASSERT_TRUE(eventually([&] { return zorvan_hw_server_get_status(handle) == 0; }));
    zorvan_hw_object_close(handle);
  }
}

// A disconnect may meet a background connect anywhere along its way: before
// the connection is made, while it is stored, while the set-up begins. Every
// attempt must end with state 0 and its connection closed, and nothing may
// touch a connection the disconnect has taken.
TEST_F(ServerRules, DisconnectsMeetingBackgroundConnectsAnywhere) {
  SilentListener listener;
  const std::string where = "127.0.0.1:" + std::to_string(listener.port());
  uint32_t handle = 0;
  ASSERT_EQ(zorvan_hw_network_servers_add(where.c_str(), 64, &handle), 1);
  std::mt19937 random(74);
  std::uniform_int_distribution<int> pause(0, 400);
  for (int attempt = 0; attempt < 2000; ++attempt) {
    ASSERT_EQ(zorvan_hw_server_connect(handle, 1), 1) << "attempt " << attempt;
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    // The silent peer never completes the set-up, so every attempt is still
    // connecting here.
    ASSERT_EQ(zorvan_hw_server_disconnect(handle, 1), 1) << "attempt " << attempt;
    ASSERT_EQ(zorvan_hw_server_get_status(handle), 0u) << "attempt " << attempt;
  }
  zorvan_hw_object_close(handle);
  ASSERT_EQ(zorvan_hw_network_servers_remove(where.c_str(), 64, 1), 1);
  AbstractZVIPServer::waitForConnectThreads();
  EXPECT_GT(listener.acceptedCount(), 0u) << "no attempt ever got as far as a connection";
  EXPECT_TRUE(eventually([&] { return listener.openCount() == 0; }))
      << listener.openCount() << " connections left open";
}

}  // namespace
