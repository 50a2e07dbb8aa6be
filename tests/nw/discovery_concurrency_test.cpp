#include "discovery_world.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

class DiscoveryConcurrency : public DiscoveryWorld {};

// One per thread: its callback may run only between its own install and the
// return of its own removal.
struct Installer {
  std::atomic<bool> allowed{false};
  std::atomic<int> calls{0};
  std::atomic<int> lateCalls{0};
};

void count(void* user, const zorvan_nw_discovery_record* record) {
  auto* installer = static_cast<Installer*>(user);
  if (record->name == nullptr || record->address == nullptr)
    std::abort();
  installer->calls.fetch_add(1);
  if (!installer->allowed.load())
    installer->lateCalls.fetch_add(1);
}

TEST_F(DiscoveryConcurrency, CallbacksReplacedAndRemovedFromSeveralThreadsWhileRepliesArrive) {
  ZORVAN_SKIP_UNLESS_ISOLATED();
  DiscoveryPeer peer;
  // Many answers per probe keep replies arriving while the callbacks change.
  std::vector<PeerAnswer> answers(8, PeerAnswer{"Zorvan#ZVISS"});
  peer.respond(answers);
  zorvan_nw_discovery_client* client = nullptr;
  const char* names[] = {"ZVISS", nullptr};
  ASSERT_EQ(zorvan_nw_discovery_client_new(names, &client), ZORVAN_NW_STATUS_SUCCESS);

  constexpr int threadCount = 4;
  std::vector<Installer> installers(threadCount);
  std::vector<std::thread> threads;
  for (int index = 0; index < threadCount; ++index) {
    threads.emplace_back([&, index] {
      Installer& self = installers[index];
      for (int round = 0; round < 15; ++round) {
        self.allowed.store(true);
        EXPECT_EQ(zorvan_nw_discovery_client_set_callback(client, count, &self),
                  ZORVAN_NW_STATUS_SUCCESS);
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + 37 * index));
        EXPECT_EQ(zorvan_nw_discovery_client_set_callback(client, nullptr, nullptr),
                  ZORVAN_NW_STATUS_SUCCESS);
        self.allowed.store(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // Replies still on their way find no callback.
  std::this_thread::sleep_for(500ms);
  int calls = 0;
  for (const Installer& installer : installers) {
    EXPECT_EQ(installer.lateCalls.load(), 0);
    calls += installer.calls.load();
  }
  EXPECT_GT(calls, 0);
  EXPECT_EQ(zorvan_nw_discovery_client_delete(client), ZORVAN_NW_STATUS_SUCCESS);
}

// Inside its first call the callback removes itself and installs itself
// again: the removal returns at once, and the client goes on probing, so a
// server that answers is heard alive again.
struct Reinstaller {
  zorvan_nw_discovery_client* client = nullptr;
  DiscoveryLog log;
  std::atomic<int> calls{0};
  std::atomic<double> removalSeconds{-1};
  std::atomic<double> reinstalledAt{0};
  std::atomic<bool> reinstalled{false};
};

void removeAndReinstall(void* user, const zorvan_nw_discovery_record* record) {
  auto* self = static_cast<Reinstaller*>(user);
  if (self->calls.fetch_add(1) == 0) {
    const double before = steadySeconds();
    EXPECT_EQ(zorvan_nw_discovery_client_set_callback(self->client, nullptr, nullptr),
              ZORVAN_NW_STATUS_SUCCESS);
    self->removalSeconds.store(steadySeconds() - before);
    EXPECT_EQ(zorvan_nw_discovery_client_set_callback(self->client, removeAndReinstall, self),
              ZORVAN_NW_STATUS_SUCCESS);
    self->reinstalledAt.store(steadySeconds());
    self->reinstalled.store(true);
    return;
  }
  if (self->reinstalled.load())
    self->log.add(record);
}

TEST_F(DiscoveryConcurrency, ACallbackThatRemovesAndReinstallsItselfKeepsTheClientProbing) {
  ZORVAN_SKIP_UNLESS_ISOLATED();
  DiscoveryPeer peer;
  peer.respond({{"Zorvan#ZVISS"}});
  Reinstaller self;
  const char* names[] = {"ZVISS", nullptr};
  ASSERT_EQ(zorvan_nw_discovery_client_new(names, &self.client), ZORVAN_NW_STATUS_SUCCESS);
  ASSERT_EQ(zorvan_nw_discovery_client_set_callback(self.client, removeAndReinstall, &self),
            ZORVAN_NW_STATUS_SUCCESS);
  // Reinstalled, the client goes on probing: the peer hears a probe sent
  // after the reinstall.
  const auto& seen = peer.datagramsUntil(
      [&self](const std::vector<PeerDatagram>& all) {
        const double after = self.reinstalledAt.load();
        for (const PeerDatagram& datagram : all) {
          if (after > 0 && datagram.time > after)
            return true;
        }
        return false;
      },
      15s);
  const double after = self.reinstalledAt.load();
  ASSERT_GT(after, 0.0);
  bool probed = false;
  for (const PeerDatagram& datagram : seen)
    probed = probed || datagram.time > after;
  EXPECT_TRUE(probed) << "the client stopped probing";
  // A removal from inside the callback waits for nothing: no callback can
  // run after it anyway.
  EXPECT_GE(self.removalSeconds.load(), 0.0);
  EXPECT_LT(self.removalSeconds.load(), 1.0);
  EXPECT_EQ(zorvan_nw_discovery_client_delete(self.client), ZORVAN_NW_STATUS_SUCCESS);
}

}  // namespace
