#include "discovery_world.h"

#include "messaging/discovery_client.h"
#include "support/gate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

using namespace Zorvan::Test;
using Zorvan::Nw::DiscoveryClient;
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

// Many rounds of callbacks replaced while the client runs, each over a
// short probe period so that the rounds take little time.
class DiscoveryReplacedCallbacks : public DiscoveryWorld {
protected:
  static constexpr int rounds = 25;
  // A probe, its reply and the report, on a loaded machine.
  static constexpr auto heardBound = 10s;

  DiscoveryReplacedCallbacks() : m_realPeriod(DiscoveryClient::probePeriod()) {
    DiscoveryClient::setProbePeriod(50ms);
  }
  ~DiscoveryReplacedCallbacks() override { DiscoveryClient::setProbePeriod(m_realPeriod); }

  // Whether log hears the server answer a probe sent after since: a report
  // of it alive (or new, when it was forgotten meanwhile).
  static bool heardAliveAfter(DiscoveryLog& log, double since) {
    return log.waitUntil(
        [since](const std::vector<DiscoveryEvent>& events) {
          return std::any_of(events.begin(), events.end(), [since](const DiscoveryEvent& event) {
            return event.time > since && (event.state == ZORVAN_NW_DISCOVERY_STATE_ALIVE ||
                                          event.state == ZORVAN_NW_DISCOVERY_STATE_NEW);
          });
        },
        heardBound);
  }

  // Runs round on a new client many times, against one server on lo that
  // answers every probe; stops at the first round that fails.
  void everyRound(const std::function<void(zorvan_nw_discovery_client*)>& round) {
    DiscoveryPeer peer;
    peer.respond({{"Zorvan#ZVISS"}});
    const char* names[] = {"ZVISS", nullptr};
    for (int index = 0; index < rounds && !HasFailure(); ++index) {
      SCOPED_TRACE(index);
      zorvan_nw_discovery_client* client = nullptr;
      ASSERT_EQ(zorvan_nw_discovery_client_new(names, &client), ZORVAN_NW_STATUS_SUCCESS);
      round(client);
      EXPECT_EQ(zorvan_nw_discovery_client_delete(client), ZORVAN_NW_STATUS_SUCCESS);
    }
  }

private:
  const std::chrono::steady_clock::duration m_realPeriod;
};

// Inside its first call the callback removes itself and installs another.
struct ReplacedInside {
  zorvan_nw_discovery_client* client = nullptr;
  DiscoveryLog log;
  std::atomic<double> replacedAt{0};
  Gate replaced;
};

void removeThenInstallAnother(void* user, const zorvan_nw_discovery_record*) {
  auto* self = static_cast<ReplacedInside*>(user);
  if (self->replacedAt.load() > 0)
    return;
  zorvan_nw_discovery_client_set_callback(self->client, nullptr, nullptr);
  self->replacedAt.store(steadySeconds());
  zorvan_nw_discovery_client_set_callback(self->client, &DiscoveryLog::record, &self->log);
  self->replaced.open();
}

TEST_F(DiscoveryReplacedCallbacks, ACallbackReplacedFromInsideItselfHearsTheServer) {
  ZORVAN_SKIP_UNLESS_ISOLATED();
  everyRound([](zorvan_nw_discovery_client* client) {
    ReplacedInside self;
    self.client = client;
    EXPECT_EQ(zorvan_nw_discovery_client_set_callback(client, removeThenInstallAnother, &self),
              ZORVAN_NW_STATUS_SUCCESS);
    const bool replaced = self.replaced.waitFor(heardBound);
    EXPECT_TRUE(replaced) << "the first callback was never called";
    if (replaced) {
      EXPECT_TRUE(heardAliveAfter(self.log, self.replacedAt.load()))
          << "the client went deaf after its callback was replaced";
    }
    // Removed before self goes, which the callback uses.
    zorvan_nw_discovery_client_set_callback(client, nullptr, nullptr);
  });
}

// One thread removes the callback while another installs one, released at
// once; whichever comes last, a callback installed afterwards hears the
// server again.
TEST_F(DiscoveryReplacedCallbacks, RemovalAndInstallFromTwoThreadsLeaveTheClientHearing) {
  ZORVAN_SKIP_UNLESS_ISOLATED();
  everyRound([](zorvan_nw_discovery_client* client) {
    DiscoveryLog first;
    EXPECT_EQ(zorvan_nw_discovery_client_set_callback(client, &DiscoveryLog::record, &first),
              ZORVAN_NW_STATUS_SUCCESS);
    // The server is known and its replies keep coming.
    EXPECT_TRUE(heardAliveAfter(first, 0));
    DiscoveryLog raced;
    Gate go;
    std::thread remover([&] {
      go.wait();
      zorvan_nw_discovery_client_set_callback(client, nullptr, nullptr);
    });
    std::thread installer([&] {
      go.wait();
      zorvan_nw_discovery_client_set_callback(client, &DiscoveryLog::record, &raced);
    });
    go.open();
    remover.join();
    installer.join();
    DiscoveryLog last;
    const double installedAt = steadySeconds();
    EXPECT_EQ(zorvan_nw_discovery_client_set_callback(client, &DiscoveryLog::record, &last),
              ZORVAN_NW_STATUS_SUCCESS);
    EXPECT_TRUE(heardAliveAfter(last, installedAt))
        << "the client went deaf after the race of a removal and an install";
    zorvan_nw_discovery_client_set_callback(client, nullptr, nullptr);
  });
}

}  // namespace
