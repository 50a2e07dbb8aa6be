#include "hw/remote_scope_fixture.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {


class RemoteThreads : public RemoteScopeFixture {};

TEST_F(RemoteThreads, AnOpenRacingTheServersCloseEndsEitherWay) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    uint32_t serialNumber = 0;
    const uint32_t itemHandle = shareRemote(kKxf, &serialNumber);
    std::atomic<uint32_t> handle{0};
    std::thread opener(
        [&] { handle = zorvan_hw_devicelistitem_open_oscilloscope(itemHandle); });
    // Whether or not the open reached the server, the close ends it: the
    // opener is joined before any assertion returns.
    const bool asked = eventually([&] { return m_simulated->requestCount(0x102) > 0; });
    m_simulated->closeConnections();
    opener.join();
    remember(handle);
    ASSERT_TRUE(asked);
    ASSERT_TRUE(eventually([&] { return m_server->getStatus() == 0u; }));
    // The next server's instrument may take the same serial number: the next
    // round must list its item, not this one, which leaves the list only
    // when the library's loop has handled the removal.
    ASSERT_TRUE(eventually([&] { return item(serialNumber) == 0; }));
    // The next round connects afresh.
    m_server.reset();
    m_simulated = std::make_unique<Simulators::InstrumentServer>("127.0.0.1", 0);
  }
}

TEST_F(RemoteThreads, TwoThreadsVerifyOnOneRemoteScope) {
  for (const bool asking : {false, true}) {
    SCOPED_TRACE(asking ? "asking the server" : "rebuilt rules");
    m_simulated->raiseVerifyVersion(asking);
    const uint32_t scope = open(shareRemote(kKxf));
    ASSERT_NE(scope, 0u);
    const bool enabled[4] = {true, true, false, false};
    const double expected =
        zorvan_hw_oscilloscope_verify_sample_rate_ex(scope, 7e8, 2, 8, enabled, 4);
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 40; ++i)
          if (zorvan_hw_oscilloscope_verify_sample_rate_ex(scope, 7e8, 2, 8, enabled, 4) !=
              expected)
            ++wrong;
      });
    for (std::thread& thread : threads)
      thread.join();
    EXPECT_EQ(wrong.load(), 0);
  }
}

}  // namespace
