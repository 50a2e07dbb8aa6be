#include "hw/zviss_fixture.h"
#include "network/connect_stage_hook.h"
#include "support/handler_hold.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

class ZvissServerThreads : public ZvissFixture {
protected:
  void TearDown() override {
    Network::setConnectStageHookForTests({});
    ZvissFixture::TearDown();
  }
};

// The background connect owns the server while it runs: the last reference
// may go while it still sets up, and even on that very thread.
TEST_F(ZvissServerThreads, DestroyDuringABackgroundConnect) {
  std::weak_ptr<ZVISSServer> weak = makeServer();
  ASSERT_TRUE(m_server->connect(true));
  m_server.reset();
  EXPECT_EQ(peer("accept"), "accepted");
  ASSERT_TRUE(eventually([&] { return weak.expired(); })) << "the server was never destroyed";
  EXPECT_NE(peer("closed 10"), "open");
}

// A disconnect while a background connect is under way gives the attempt
// up wherever it has got to: before it reached the network (the peer then
// never sees it), while it waits for the network, or after its connection
// was made (which it then closes). The server is back in state 0 at once
// and the attempt failed; once its thread is done, a new attempt starts
// afresh and sends the whole set-up.
TEST_F(ZvissServerThreads, DisconnectWhileConnecting) {
  makeServer();
  ASSERT_TRUE(m_server->connect(true));
  EXPECT_TRUE(m_server->disconnect(true));
  EXPECT_EQ(m_server->getStatus(), 0u);
  EXPECT_EQ(m_server->getLastError(), 1u);
  expectReturnsWithin(
      std::chrono::seconds(60), [] { AbstractZVIPServer::waitForConnectThreads(); },
      "the given-up attempt's thread");
  EXPECT_EQ(m_server->getStatus(), 0u) << "the given-up attempt came back";
  EXPECT_EQ(m_server->getLastError(), 1u);
  drain();
  EXPECT_EQ(list().getCount(), 0u);
  // A connection the attempt made is in the peer's queue by now (the peer's
  // side of a handshake completes before the attempt's side sees it): the
  // peer lets it go, so that it accepts the new attempt's.
  peer("reset");
  ASSERT_TRUE(m_server->connect(true));
  EXPECT_EQ(peer("accept"), "accepted");
  EXPECT_EQ(words(peer("setup")).size(), 6u);
}

// The attempt's thread has done its part once the set-up requests are out;
// a disconnect before the set-up exchange finishes gives the attempt up,
// so it failed even though its thread reported nothing.
TEST_F(ZvissServerThreads, DisconnectDuringTheSetUpExchangeFailsTheAttempt) {
  makeServer();
  ASSERT_EQ(acceptSetUp().size(), 5u);
  // Time for the attempt's thread to return; should it still run, it finds
  // the attempt given up and records the failure itself.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(m_server->getStatus(), AbstractZVIPServer::Connecting);
  EXPECT_TRUE(m_server->disconnect(true));
  EXPECT_EQ(m_server->getStatus(), 0u);
  EXPECT_EQ(m_server->getLastError(), 1u);
}

TEST_F(ZvissServerThreads, PeerResetDuringADisconnect) {
  makeServer();
  connectWith({"serial=5", "serial=6"});
  m_statusEvents = 0;
  m_peer->post("rst");
  // Whichever comes first disconnects; the other finds nothing to do.
  m_server->disconnect(true);
  m_peer->reply(30);
  ASSERT_TRUE(eventually([&] { return m_server->getStatus() == 0u; }));
  ASSERT_TRUE(eventually([&] { return m_statusEvents.load() >= 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(m_statusEvents.load(), 2) << "one disconnect only";
  ASSERT_TRUE(eventually([&] {
    drain();
    return list().getCount() == 0;
  }));
}

TEST_F(ZvissServerThreads, StatusCallbackThatDisconnects) {
  // The server runs its own callback, so it is alive while the callback
  // uses it; the fixture's reference is not read from another thread.
  ZVISSServer* server = makeServer().get();
  server->setEventCallback([server](Event event, uint32_t) {
    if (event == Event::ServerStatusChanged && server->getStatus() == AbstractZVIPServer::Connected)
      server->disconnect(true);
  });
  answerSetUp(acceptSetUp(), {"serial=7"});
  EXPECT_NE(peer("closed 10"), "open");
  ASSERT_TRUE(eventually([&] { return m_server->getStatus() == 0u; }));
  ASSERT_TRUE(eventually([&] {
    drain();
    return list().getCount() == 0;
  }));
}

TEST_F(ZvissServerThreads, FailingBackgroundConnectThatRemovesTheLastOwner) {
  std::weak_ptr<ZVISSServer> weak = makeServer("127.0.0.1:1");
  const uint8_t one = 1;
  ASSERT_EQ(m_server->io(0x9000B, &one, 1, nullptr, nullptr), 0u);
  ASSERT_TRUE(m_server->connect(true));
  m_server.reset();
  ASSERT_TRUE(eventually([&] { return weak.expired(); })) << "the server was never destroyed";
  EXPECT_EQ(m_removedEvents.load(), 1);
}

// A disconnect that comes after the attempt has made its connection and
// before the set-up has begun empties the slot the set-up would use: the
// attempt gives its connection back and fails, and a new one starts afresh.
TEST_F(ZvissServerThreads, DisconnectBetweenTheConnectionAndItsSetUpGivesTheConnectionBack) {
  makeServer();
  // The attempt waits after making its connection until the disconnect is
  // done, or the test has ended.
  HandlerHold made;
  Network::setConnectStageHookForTests([point = made.point()](Network::ConnectStage stage) {
    if (stage == Network::ConnectStage::Made)
      point->stopHere();
  });
  ASSERT_TRUE(m_server->connect(true));
  EXPECT_EQ(peer("accept"), "accepted");
  ASSERT_TRUE(made.waitReached()) << "the connection was never made";
  EXPECT_TRUE(m_server->disconnect(true));
  Network::setConnectStageHookForTests({});
  made.release();

  EXPECT_NE(peer("closed 10"), "open") << "the attempt kept its connection";
  EXPECT_TRUE(eventually([&] { return m_server->getLastError() == 1u; }));
  EXPECT_EQ(m_server->getStatus(), 0u);
  drain();
  EXPECT_EQ(list().getCount(), 0u);
  ASSERT_TRUE(m_server->connect(true));
  EXPECT_EQ(peer("accept"), "accepted");
  EXPECT_EQ(words(peer("setup")).size(), 6u) << "the new attempt sends the whole set-up";
}

}  // namespace
