// Every kind of callback the library hands a caller on its I/O threads is
// watched by the loop's monitor: one of each kind holds its thread while
// unwatched code holds the other, and the loop still runs, which only a
// stand-in for the callback's thread can bring about. A kind the library
// called unmarked would hold the loop. Nothing is counted: under load the
// monitor may rightly stand in for short callbacks held up by the machine,
// while the loop can run on no other thread than the stand-in.
//
// Each row runs in a network namespace of its own with only lo, where names
// resolve from the test's hosts file and the discovery row's broadcasts stay
// (ClientWorldTest). Making it and returning to the namespace the test came
// from needs root in the system's own user namespace (CAP_SYS_ADMIN there);
// without, the rows skip, saying why: in a user namespace of the test's own
// (unshare -rn) a namespace can be made but not left ("cannot return to a
// namespace"), and no row runs.

#include "client_support.h"
#include "connection_support.h"
#include "messaging/discovery_datagram.h"
#include "messaging/frame.h"
#include "messaging/io_context.h"
#include "server_support.h"

#include "support/gate.h"
#include "support/meeting.h"
#include "support/threads.h"

#include <zorvan/nw.h>

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>

using namespace Zorvan::Nw;
using namespace Zorvan::Test;

namespace {

constexpr auto kHoldLimit = std::chrono::seconds(20);
// How long a held thread holds at most: well past kHoldLimit, so that a loop
// that stands still while it holds fails its wait in every run.
constexpr auto kLongestThreadHold = kHoldLimit * 3;

// The two threads' holders meet before they hold, so that both are held at
// once, and hold until released.
struct ThreadHold {
  Meeting meeting{IoContext::threadCount};
  Gate released;
  Gate met;

  void hold() {
    if (meeting.arriveAndWait(kHoldLimit))
      met.open();
    released.waitFor(kLongestThreadHold);
  }
};

// One connection to a server of the library on loopback, and what the
// server's new-connection callback and the client's callbacks do.
class CallbackWorld {
public:
  explicit CallbackWorld(bool tls) {
    EXPECT_EQ(zorvan_nw_server_new("kinds", "127.0.0.1", 0, &m_server.server), 0);
    zorvan_nw_server_set_new_connection_callback(m_server.server, &CallbackWorld::onNewConnection, this);
    if (tls) {
      // Its name is not the one the client asks for: the verify callback
      // decides.
      const TestCertificates& certificates = TestCertificates::get();
      EXPECT_EQ(zorvan_nw_server_start_ssl_file(m_server.server,
                                                certificates.path("other-chain.pem").c_str(),
                                                certificates.path("other.key").c_str(), nullptr),
                0);
    } else {
      EXPECT_EQ(zorvan_nw_server_start(m_server.server), 0);
    }
  }
  ~CallbackWorld() {
    if (m_connectAsked)
      endTheConnection();
    if (m_discoveryClient != nullptr)
      zorvan_nw_discovery_client_delete(m_discoveryClient);
    if (m_discoveryServer != nullptr)
      zorvan_nw_discovery_server_delete(m_discoveryServer);
  }

  void connect(bool tls) {
    m_connectAsked = true;
    const std::string host = "tls.test:" + std::to_string(serverPort(m_server.server));
    EXPECT_EQ(zorvan_nw_client_connect(host.c_str(), tls ? 1 : 0, &CallbackWorld::onStatus,
                                       tls ? &CallbackWorld::onVerify : nullptr, this, &m_near, &m_client),
              0);
  }

  // A discovery server of the library, and a client that probes for it on
  // lo and reports it to its record callback.
  void discover() {
    EXPECT_EQ(zorvan_nw_discovery_server_new("kinds", Zorvan::Nw::discoveryPort, &m_discoveryServer),
              0);
    const char* names[] = {"kinds", nullptr};
    EXPECT_EQ(zorvan_nw_discovery_client_new(names, &m_discoveryClient), 0);
    EXPECT_EQ(zorvan_nw_discovery_client_set_callback(m_discoveryClient, &CallbackWorld::onRecord, this),
              0);
  }

  // Where each callback holds: none until the test says which.
  std::function<void()> atNewConnection = [] {};
  std::function<void()> atRecord = [] {};
  std::function<void()> atStatus = [] {};
  std::function<bool()> atVerify = [] { return true; };
  std::function<void()> atEvent = [] {};

  Gate connected;
  zorvan_nw_connection* near() { return m_near; }

private:
  // Each end's handle reaches the world on a network thread, in the callback
  // that hands it over; the callback of the end the test did not hold may
  // come only after the test is done with the held one. The handles are
  // taken once both callbacks have returned, or not at all.
  void endTheConnection() {
    const bool accepted = m_accepted.waitFor(kHoldLimit);
    EXPECT_TRUE(accepted) << "the server did not hand over the new connection within "
                          << kHoldLimit.count() << " s";
    const bool reported = m_reported.waitFor(kHoldLimit);
    EXPECT_TRUE(reported) << "the client did not report its connect within " << kHoldLimit.count()
                          << " s";
    if (accepted && m_far != nullptr) {
      zorvan_nw_connection_set_event_callback(m_far, nullptr, nullptr);
      zorvan_nw_connection_delete(m_far);
    }
    if (reported && m_near != nullptr)
      zorvan_nw_connection_delete(m_near);
    if (m_client != nullptr)
      zorvan_nw_client_release(m_client);
  }

  static void onNewConnection(void* user, zorvan_nw_connection* connection) {
    auto* self = static_cast<CallbackWorld*>(user);
    self->m_far = connection;
    zorvan_nw_connection_set_event_callback(
        connection,
        [](int32_t kind, zorvan_nw_message* message, void* data) {
          zorvan_nw_message_delete(message);
          if (kind == ZORVAN_NW_CONNECTION_EVENT_MESSAGE)
            static_cast<CallbackWorld*>(data)->atEvent();
        },
        self);
    self->atNewConnection();
    self->m_accepted.open();
  }
  // The client writes its end's handle just before it calls this.
  static void onStatus(void* user, zorvan_nw_status status) {
    auto* self = static_cast<CallbackWorld*>(user);
    if (status == 0)
      self->connected.open();
    self->atStatus();
    self->m_reported.open();
  }
  static bool onVerify(void* user, const char*, const char*) {
    return static_cast<CallbackWorld*>(user)->atVerify();
  }
  static void onRecord(void* user, const zorvan_nw_discovery_record*) {
    static_cast<CallbackWorld*>(user)->atRecord();
  }

  ServerHandle m_server;
  zorvan_nw_client* m_client = nullptr;
  zorvan_nw_connection* m_near = nullptr;
  zorvan_nw_connection* m_far = nullptr;
  zorvan_nw_discovery_server* m_discoveryServer = nullptr;
  zorvan_nw_discovery_client* m_discoveryClient = nullptr;
  bool m_connectAsked = false;
  Gate m_accepted;
  Gate m_reported;
};

struct CallbackKind {
  const char* name;
  bool tls;
  // Whether the row broadcasts (discovery): it runs only while nothing but
  // lo is seen.
  bool broadcasts;
  // Makes the world's callback of this kind hold, then brings it about.
  void (*holdIn)(CallbackWorld& world, ThreadHold& hold);
};

const CallbackKind kKinds[] = {
    {"AServersNewConnection", false, false,
     [](CallbackWorld& world, ThreadHold& hold) {
       world.atNewConnection = [&hold] { hold.hold(); };
       world.connect(false);
     }},
    {"AClientsStatus", false, false,
     [](CallbackWorld& world, ThreadHold& hold) {
       world.atStatus = [&hold] { hold.hold(); };
       world.connect(false);
     }},
    {"AClientsPeerCheck", true, false,
     [](CallbackWorld& world, ThreadHold& hold) {
       world.atVerify = [&hold] {
         hold.hold();
         return true;
       };
       world.connect(true);
     }},
    {"AConnectionsMessage", false, false,
     [](CallbackWorld& world, ThreadHold& hold) {
       world.connect(false);
       ASSERT_TRUE(world.connected.waitFor(kHoldLimit)) << "no connection";
       world.atEvent = [&hold] { hold.hold(); };
       zorvan_nw_message* event = nullptr;
       zorvan_nw_message_new_event(300, 0, nullptr, &event);
       EXPECT_EQ(zorvan_nw_connection_send_message(world.near(), event), 0);
       zorvan_nw_message_delete(event);
     }},
    {"ADiscoveryClientsRecord", false, true,
     [](CallbackWorld& world, ThreadHold& hold) {
       // The client's first record holds; later ones pass once released.
       world.atRecord = [&hold] { hold.hold(); };
       world.discover();
     }},
};

class LoopMonitorCallbacks : public ClientWorldTest,
                             public testing::WithParamInterface<CallbackKind> {};

TEST_P(LoopMonitorCallbacks, OneOfTheKindHeldLongHasAStandIn) {
  if (GetParam().broadcasts) {
    if (const std::string why = m_names->network().whyNotIsolated(); !why.empty())
      GTEST_SKIP() << "a row that broadcasts needs a namespace with only lo: " << why;
  }
  IoContext& loop = *libraryIoContext();
  const size_t before = loop.standInsStarted();
  ThreadHold hold;
  {
    CallbackWorld world(GetParam().tls);
    // The other I/O thread, held by code the monitor does not watch.
    boost::asio::post(loop.context(), [&hold] { hold.hold(); });
    GetParam().holdIn(world, hold);
    if (!hold.met.waitFor(kHoldLimit)) {
      hold.released.open();
      FAIL() << "the callback did not hold its thread within " << kHoldLimit.count() << " s";
    }
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> done = ran->get_future();
    boost::asio::post(loop.context(), [ran] { ran->set_value(); });
    EXPECT_EQ(done.wait_for(kHoldLimit), std::future_status::ready)
        << "the loop stood still while the callback held its thread";
    hold.released.open();
    // The world goes once nothing holds the loop: its handles end there.
    EXPECT_TRUE(eventually([&] { return loop.standInCount() == 0; }));
  }
  EXPECT_GE(loop.standInsStarted() - before, 1u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, LoopMonitorCallbacks, testing::ValuesIn(kKinds),
                         [](const testing::TestParamInfo<CallbackKind>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
