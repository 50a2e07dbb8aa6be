/*
 * Checks that an added server gets a handle only while a server-added callback is set. The tests
 * announce servers through the signal ZVIPServers::added, which reaches the
 * NetworkServersCallbacks under test. The callback records the handles it is given, and handleOf
 * looks into the same HandleList to tell which server a handle names.
 */
#include "core/event_loop.h"
#include "core/handle_list.h"
#include "hw/fakes/fake_server.h"
#include "network/abstract_zvip_server.h"
#include "network/network_servers_callbacks.h"
#include "network/zvip_servers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

class NetworkServersCallbacksTest : public testing::Test {
protected:
  // The handle that names the server, 0 when it has none.
  uint32_t handleOf(const std::shared_ptr<AbstractZVIPServer>& server) {
    // Only handles 1 to 8 are probed, which is enough because no test here adds more than two
    // servers.
    for (uint32_t handle = 1; handle <= 8; ++handle) {
      const auto object = handles.get(handle);
      if (object && *object == server)
        return handle;
    }
    return 0;
  }

  // The order matters: members are destroyed in reverse, so callbacks goes before the servers and
  // handles it was built with, and handles before its loop.
  EventLoop loop;
  HandleList handles{loop};
  ZVIPServers servers;
  NetworkServersCallbacks callbacks{handles, servers};
  std::vector<uint32_t> calls;
};

TEST_F(NetworkServersCallbacksTest, WithoutACallbackNoHandleIsMade) {
  const auto server = std::make_shared<FakeServer>();
  servers.added(server);
  EXPECT_EQ(handleOf(server), 0u);
}

TEST_F(NetworkServersCallbacksTest, TheCallbackGetsTheHandleOfTheAddedServer) {
  callbacks.setServerAddedCallback([this](uint32_t handle) { calls.push_back(handle); });
  const auto first = std::make_shared<FakeServer>();
  const auto second = std::make_shared<FakeServer>();
  servers.added(first);
  servers.added(second);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_NE(calls[0], 0u);
  EXPECT_EQ(calls[0], handleOf(first));
  EXPECT_EQ(calls[1], handleOf(second));
  EXPECT_NE(calls[0], calls[1]);
}

TEST_F(NetworkServersCallbacksTest, ACallbackMayClearItselfAndLaterServersGetNoHandle) {
  callbacks.setServerAddedCallback([this](uint32_t handle) {
    callbacks.setServerAddedCallback({});
    // The running call finishes with the callable it began with.
    calls.push_back(handle);
  });
  const auto first = std::make_shared<FakeServer>();
  const auto second = std::make_shared<FakeServer>();
  servers.added(first);
  servers.added(second);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], handleOf(first));
  // The second server came after the callback had been cleared, so it must have no handle at all,
  // not just an unreported one.
  EXPECT_EQ(handleOf(second), 0u);
}

TEST_F(NetworkServersCallbacksTest, AReplacedCallbackIsNoLongerCalled) {
  std::vector<uint32_t> replaced;
  callbacks.setServerAddedCallback([&replaced](uint32_t handle) { replaced.push_back(handle); });
  callbacks.setServerAddedCallback([this](uint32_t handle) { calls.push_back(handle); });
  servers.added(std::make_shared<FakeServer>());
  EXPECT_TRUE(replaced.empty());
  EXPECT_EQ(calls.size(), 1u);
}

}  // namespace
