#include "core/counted_delivery.h"
#include "library/library_context.h"
#include "library/library_lifetime.h"
#include "network/abstract_zvip_server.h"
#include "network/network_servers_callbacks.h"
#include "network/zvip_manager.h"
#include "network/zvip_servers.h"
#include "support/child_process.h"
#include "support/gate.h"
#include "support/handler_hold.h"
#include "support/isolated_network.h"
#include "support/threads.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

// Opens its gate as it goes: tells when whoever owned it let go.
class OpensWhenGone {
public:
  explicit OpensWhenGone(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) {}
  ~OpensWhenGone() { m_gate->open(); }
  OpensWhenGone(const OpensWhenGone&) = delete;
  OpensWhenGone& operator=(const OpensWhenGone&) = delete;

private:
  const std::shared_ptr<Gate> m_gate;
};

// Stops the report that lists the first server on the list, on the
// reporting thread, after every slot connected before (the server-added
// callbacks among them) has had it: the report is under way, and whatever
// it reaches must stay until it ends. Let go at the latest as it goes.
class FirstListingHold {
public:
  explicit FirstListingHold(ZVIPServers& servers) {
    servers.added.connect(
        [point = m_hold.point(), taken = std::make_shared<std::atomic<bool>>(false),
         counted = m_counted](const std::shared_ptr<AbstractZVIPServer>&) {
          if (taken->exchange(true))
            return;
          counted->store(CountedDelivery::isDeliveringHere());
          point->stopHere();
        },
        boost::signals2::at_back);
  }

  bool waitReached() { return m_hold.waitReached(20s); }
  void release() { m_hold.release(); }
  // Whether the held report ran as a counted delivery.
  bool wasCounted() const { return m_counted->load(); }

private:
  HandlerHold m_hold;
  const std::shared_ptr<std::atomic<bool>> m_counted = std::make_shared<std::atomic<bool>>(false);
};

// A context detecting servers in a network namespace of the test's own,
// where a simulated server answers every probe: the first report lists it
// at once, and it connects.
class TeardownDuringAReport : public testing::Test {
protected:
  void SetUp() override {
    m_network.emplace(IsolationOptions{});
    if (const std::string why = m_network->whyNotIsolated(); !why.empty())
      GTEST_SKIP() << why;
    m_server = std::make_unique<ChildProcess>(std::vector<std::string>{
        ZORVAN_INSTRUMENT_SERVER_PROGRAM, "--discovery", "1", "--instrument", "24"});
    const std::string line = m_server->readLine(20s).value_or("nothing");
    ASSERT_EQ(line, "port 5450") << "the simulated server did not start";
  }

  void TearDown() override {
    m_server.reset();
    m_network.reset();
  }

  std::optional<IsolatedNetwork> m_network;
  std::unique_ptr<ChildProcess> m_server;
};

// The teardown stops detection, waiting for the report under way, before it
// destroys anything the report reaches. Stopping it later, in the server
// manager's destructor, let a report that had taken the server-added
// callbacks' slot call them freed: a window of a few instructions. Here the
// report is held past that point and the order is seen whole: the
// callbacks must still be there when detection counts as off, which it does
// from the moment its stop begins to wait for the report.
TEST_F(TeardownDuringAReport, DetectionStopsBeforeTheServerAddedCallbacksGo) {
  auto context = std::make_unique<LibraryContext>();
  ZVIPManager& manager = context->getZVIPManager();
  const auto callbacksGone = std::make_shared<Gate>();
  context->getNetworkServersCallbacks().setServerAddedCallback(
      [gone = std::make_shared<OpensWhenGone>(callbacksGone)](uint32_t) {});
  FirstListingHold report(manager.getServers());
  manager.setAutoDetectEnabled(true);
  ASSERT_TRUE(report.waitReached()) << "no discovery report listed a server";

  auto teardown = std::async(std::launch::async, [doomed = context.release()] { delete doomed; });
  // Either the teardown stops detection first and waits for the held report,
  // or it stops it only as the manager goes, after the callbacks.
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (manager.getAutoDetectEnabled()) {
    if (std::chrono::steady_clock::now() > limit)
      endOnDeadlock("the teardown never stopped detection");
    std::this_thread::sleep_for(1ms);
  }
  const bool callbacksWentFirst = callbacksGone->waitFor(0ms);
  report.release();
  getWithin(teardown, 60s, "the teardown after the report was let go");
  EXPECT_FALSE(callbacksWentFirst)
      << "the server-added callbacks were destroyed while a discovery report was still on its "
         "way to them: detection was stopped only afterwards";
  EXPECT_TRUE(callbacksGone->waitFor(0ms)) << "the teardown kept the server-added callback";
}

// A report is a counted delivery of its context: one that lets go of the
// context's last reference hands the teardown to a thread of its own, which
// waits for the report to end, instead of tearing down the network library
// from inside it.
TEST_F(TeardownDuringAReport, AReportIsACountedDelivery) {
  auto context = std::make_unique<LibraryContext>();
  FirstListingHold report(context->getZVIPManager().getServers());
  context->getZVIPManager().setAutoDetectEnabled(true);
  ASSERT_TRUE(report.waitReached()) << "no discovery report listed a server";
  report.release();
  expectReturnsWithin(60s, [&] { context.reset(); }, "the teardown after the report");
  EXPECT_TRUE(report.wasCounted()) << "the discovery report was no counted delivery";
}

// What a caller sees of the same: its server-added callback is inside a
// call of the library (which holds the context, as every call does) while
// another thread runs the last fini, and the call returns after the fini,
// letting go of the last reference inside the report.
struct CallInsideTheCallback {
  Gate calling;
  Gate finiReturned;
  Gate returned;
  std::atomic<bool> taken{false};

  static void onAdded(void* data, uint32_t) {
    auto* self = static_cast<CallInsideTheCallback*>(data);
    if (self->taken.exchange(true))
      return;
    {
      const std::shared_ptr<LibraryContext> held = get_library_context();
      self->calling.open();
      // A fini that waits for the callback first never returns meanwhile:
      // then this call ends first, after the bound.
      self->finiReturned.waitFor(5s);
    }
    self->returned.open();
  }
};

TEST_F(TeardownDuringAReport, ACallInsideTheCallbackThatHeldTheContextLastEndsItOffTheReport) {
  CallInsideTheCallback callback;
  zorvan_hw_init();
  zorvan_hw_network_servers_set_callback_added(&CallInsideTheCallback::onAdded, &callback);
  ASSERT_EQ(zorvan_hw_network_set_auto_detect_enabled(1), 1);
  if (!callback.calling.waitFor(20s)) {
    zorvan_hw_fini();
    FAIL() << "no discovery report listed a server";
  }
  expectReturnsWithin(60s, [] { zorvan_hw_fini(); }, "the last fini during the callback's call");
  callback.finiReturned.open();
  EXPECT_TRUE(callback.returned.waitFor(60s)) << "the callback's call never returned";
  expectReturnsWithin(60s, [] { wait_for_deferred_context_destruction(); },
                      "the teardown the call's return handed over");
  EXPECT_FALSE(zorvan_hw_is_initialized());
}

}  // namespace
