// Every thread the library starts names itself after what it does: one
// started on a network thread would otherwise carry that thread's name, and
// whoever counts the network's threads by name (a check that exactly two
// run) would count it among them. Each kind is started here from a thread
// that carries a network thread's name, and must show a name of its own.

#include "core/deferred_destructions.h"
#include "core/delayed_callback.h"
#include "core/event_loop.h"
#include "demo/hardware_oscilloscope_demo.h"
#include "hw/wireless_supervised.h"
#include "models/kxb/capabilities_kxb.h"
#include "models/kxb/verify_kxb.h"
#include "support/gate.h"
#include "support/threads.h"
#include "thread_name.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <ostream>
#include <set>
#include <memory>
#include <string>
#include <thread>

namespace Zorvan::Test {
namespace {

using namespace std::chrono_literals;

constexpr const char* kNetworkThread = "nw-iocontext-0";
// A thread names itself as it begins.
constexpr auto kNamingBound = 20s;

// What keeps a thread the library started running, and ends it as it goes.
class Running {
public:
  explicit Running(std::function<void()> end) : m_end(std::move(end)) {}
  ~Running() { m_end(); }
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

private:
  std::function<void()> m_end;
};

// Starts one kind of thread; null when it could not.
using Start = std::function<std::unique_ptr<Running>()>;

struct ThreadKind {
  const char* name;
  Start start;
  friend void PrintTo(const ThreadKind& kind, std::ostream* out) { *out << kind.name; }
};

std::unique_ptr<Running> anEventLoop() {
  auto loop = std::make_shared<EventLoop>();
  loop->start();
  return std::make_unique<Running>([loop] { loop->stop(); });
}

std::unique_ptr<Running> aHandedOverDestruction() {
  auto destructions = std::make_shared<DeferredDestructions>();
  auto released = std::make_shared<Gate>();
  destructions->destroyOnOwnThread([released] { released->waitFor(2 * kNamingBound); });
  return std::make_unique<Running>([destructions, released] {
    released->open();
    destructions->joinAll();
  });
}

std::unique_ptr<Running> aDelayedCallback() {
  // Cancelled as it goes, long before its delay is out.
  auto delayed = std::make_shared<DelayedCallback>([] {}, 600.0);
  return std::make_unique<Running>([delayed] { delayed->cancel(); });
}

std::unique_ptr<Running> aDemoOscilloscope() {
  HardwareInfo info;
  info.productId = static_cast<ProductID>(15);
  info.serialNumber = 1;
  info.isDemo = true;
  auto demo = std::make_shared<HardwareOscilloscopeDemo>(
      info, 4, &buildOscilloscopeCapabilitiesKXB, &makeOscilloscopeVerifyKXB, 0);
  return std::make_unique<Running>([demo] {});
}

// The first of two members reports its trigger: the watchdog waits for the
// other's (2 s at the most).
std::unique_ptr<Running> aWirelessWatchdog() {
  auto supervised = std::make_shared<Supervised>(
      std::vector<WirelessMemberSpec>{WirelessMemberSpec{1001}, WirelessMemberSpec{1002}});
  auto& combination = *supervised->combination;
  if (!combination.start(wirelessSettings(combination, MeasureMode::Block), false))
    return nullptr;
  combination.eventTriggeredHW(*supervised->bench.members[0]->scope);
  return std::make_unique<Running>([supervised] { supervised->combination->stop(); });
}

const ThreadKind kThreadKinds[] = {
    {"zorvan-events", anEventLoop},        {"zorvan-teardown", aHandedOverDestruction},
    {"zorvan-delayed", aDelayedCallback},  {"zorvan-demo", aDemoOscilloscope},
    {"zorvan-watchdog", aWirelessWatchdog},
};

// Adds the names of the threads that live now and did not before.
void addNamesBegunSince(const std::map<pid_t, std::string>& before, std::set<std::string>& names) {
  for (const auto& [id, name] : liveThreads())
    if (!before.contains(id))
      names.insert(name);
}

class LibraryThreadNames : public testing::TestWithParam<ThreadKind> {
protected:
  LibraryThreadNames() { zorvan_hw_init(); }
  ~LibraryThreadNames() override { zorvan_hw_fini(); }
};

TEST_P(LibraryThreadNames, AThreadStartedOnANetworkThreadNamesItself) {
  const ThreadKind& kind = GetParam();
  const std::map<pid_t, std::string> before = liveThreads();
  std::unique_ptr<Running> running;
  std::thread([&] {
    setThreadName(kNetworkThread);
    running = kind.start();
  }).join();
  ASSERT_NE(running, nullptr) << "the thread was not started";
  // Every name a thread begun meanwhile has shown.
  std::set<std::string> begun;
  const auto end = std::chrono::steady_clock::now() + kNamingBound;
  addNamesBegunSince(before, begun);
  while (!begun.contains(kind.name) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(2ms);
    addNamesBegunSince(before, begun);
  }
  std::string shown;
  for (const std::string& name : begun)
    shown += " " + name;
  EXPECT_TRUE(begun.contains(kind.name))
      << "no thread named " << kind.name << " began; names the threads begun meanwhile showed:"
      << shown;
}

INSTANTIATE_TEST_SUITE_P(Table, LibraryThreadNames, testing::ValuesIn(kThreadKinds),
                         [](const testing::TestParamInfo<ThreadKind>& info) {
                           std::string name;
                           for (const char* c = info.param.name; *c != '\0'; ++c)
                             if (*c != '-')
                               name += *c;
                           return name;
                         });

}  // namespace
}  // namespace Zorvan::Test
