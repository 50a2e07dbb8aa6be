#include "hw/zviss_fixture.h"
#include "network/detected_connects.h"
#include "network/detected_servers.h"
#include "network/request_timeouts.h"
#include "nwpeer/fault_proxy.h"
#include "support/child_process.h"
#include "support/isolated_network.h"
#include "support/threads.h"

#include <zorvan/hw.h>
#include <zorvan/nw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

std::string loopbackUrl(uint16_t port) { return "127.0.0.1:" + std::to_string(port); }

uint16_t portOf(const std::string& url) {
  return static_cast<uint16_t>(std::stoul(url.substr(url.rfind(':') + 1)));
}

double elapsedSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Counts the status changes of some servers as long as it lives, and
// among them those to state 0 after a failed connect (a server that gave
// way): seen as they happen, since a server that gave way connects again
// at its next discovery report.
class StatusChanges {
public:
  explicit StatusChanges(const std::vector<std::string>& urls) : m_servers(urls.size()) {
    for (size_t index = 0; index < urls.size(); ++index) {
      Server& server = m_servers[index];
      server.changes = this;
      server.handle = zorvan_hw_network_servers_get_by_url(urls[index].c_str(), 64);
      zorvan_hw_object_set_event_callback(server.handle, &StatusChanges::onEvent, &server);
    }
  }
  ~StatusChanges() {
    for (const Server& server : m_servers) {
      zorvan_hw_object_set_event_callback(server.handle, nullptr, nullptr);
      zorvan_hw_object_close(server.handle);
    }
  }
  StatusChanges(const StatusChanges&) = delete;
  StatusChanges& operator=(const StatusChanges&) = delete;

  size_t count() const { return m_count.load(); }
  size_t failures() const { return m_failures.load(); }

private:
  struct Server {
    StatusChanges* changes = nullptr;
    uint32_t handle = 0;
  };

  static void onEvent(void* data, uint32_t event, uint32_t) {
    if (event != static_cast<uint32_t>(Event::ServerStatusChanged))
      return;
    const auto* server = static_cast<const Server*>(data);
    ++server->changes->m_count;
    if (zorvan_hw_server_get_status(server->handle) == 0 &&
        zorvan_hw_server_get_last_error(server->handle) == 1)
      ++server->changes->m_failures;
  }

  // Never resized: the callbacks hold pointers into it.
  std::vector<Server> m_servers;
  std::atomic<size_t> m_count{0};
  std::atomic<size_t> m_failures{0};
};

// What the server-added callback read of each server it was given.
struct AddedStates {
  std::mutex mutex;
  std::vector<uint32_t> states;

  static void onAdded(void* data, uint32_t handle) {
    auto* added = static_cast<AddedStates*>(data);
    const uint32_t state = zorvan_hw_server_get_status(handle);
    std::lock_guard lock(added->mutex);
    added->states.push_back(state);
  }
  std::vector<uint32_t> read() {
    std::lock_guard lock(mutex);
    return states;
  }
};

// The library detecting servers in a network namespace of the test's own,
// from discovery replies that tests/nwpeer/discovery_replies.py plays for
// servers of several kinds, beside simulated instrument servers.
class DetectionInIsolation : public testing::Test {
protected:
  void SetUp() override {
    m_network.emplace(IsolationOptions{});
    if (const std::string why = m_network->whyNotIsolated(); !why.empty())
      GTEST_SKIP() << why;
  }

  void TearDown() override {
    if (m_initialised) {
      zorvan_hw_network_servers_set_callback_added(nullptr, nullptr);
      zorvan_hw_fini();
    }
    DetectedServers::setLimit(DetectedServers::kDefaultLimit);
    Network::setTimeoutScaleForTests(1.0);
    m_working.reset();
    m_replies.reset();
    m_network.reset();
  }

  // Starts the library and the replies, then detection.
  void startDetecting(const std::vector<std::string>& replies,
                      const std::function<void()>& beforeDetecting = {}) {
    zorvan_hw_init();
    m_initialised = true;
    if (beforeDetecting)
      beforeDetecting();
    m_replies = std::make_unique<ChildProcess>(
        pythonCommand(testDataPath("nwpeer/discovery_replies.py"), replies));
    ASSERT_EQ(m_replies->readLine(std::chrono::seconds(20)).value_or("nothing"), "ready");
    ASSERT_TRUE(m_network->whyNotIsolated().empty()) << m_network->whyNotIsolated();
    ASSERT_EQ(zorvan_hw_network_set_auto_detect_enabled(1), 1);
  }

  void control(const std::string& line, const std::string& answer) {
    m_replies->writeLine(line);
    ASSERT_EQ(m_replies->readLine(std::chrono::seconds(20)).value_or("no answer to " + line),
              answer);
  }

  // Simulated servers on loopback, not yet known to the discovery: their
  // ports.
  std::vector<uint16_t> startSimulatedServers(size_t count) {
    m_working = std::make_unique<ChildProcess>(std::vector<std::string>{
        ZORVAN_INSTRUMENT_SERVER_PROGRAM, "--address", "127.0.0.1", "--ports",
        std::to_string(count), "--instrument",
        std::to_string(zorvan_hw_devicelist_get_demo_device_info()->product_id)});
    std::vector<uint16_t> ports;
    for (size_t index = 0; index < count; ++index) {
      const std::string line = m_working->readLine(std::chrono::seconds(20)).value_or("nothing");
      if (line.rfind("port ", 0) != 0) {
        ADD_FAILURE() << "the simulated servers did not start: " << line;
        return {};
      }
      ports.push_back(static_cast<uint16_t>(std::stoul(line.substr(5))));
    }
    return ports;
  }

  // The replies answer for these ports too: their URLs.
  std::vector<std::string> answerFor(const std::vector<uint16_t>& ports) {
    std::vector<std::string> urls;
    std::string answer = "answer";
    for (const uint16_t port : ports) {
      urls.push_back(loopbackUrl(port));
      answer += ' ' + std::to_string(port);
    }
    control(answer, "ok");
    return urls;
  }

  // Simulated servers answering the discovery through the replies: their
  // URLs.
  std::vector<std::string> startWorkingServers(size_t count) {
    const std::vector<uint16_t> ports = startSimulatedServers(count);
    return ports.size() == count ? answerFor(ports) : std::vector<std::string>{};
  }

  // Servers of the replies listed, each connecting: their URLs.
  std::vector<std::string> listedConnecting(size_t count) {
    std::vector<std::string> urls;
    const bool listed = eventually(
        [&] {
          urls = listedUrls();
          return urls.size() == count && std::all_of(urls.begin(), urls.end(), [](const auto& url) {
                   return statusOf(url) == 1;
                 });
        },
        std::chrono::seconds(30));
    if (!listed)
      ADD_FAILURE() << urls.size() << " of " << count << " servers listed connecting";
    return urls;
  }

  static uint32_t statusOf(const std::string& url) {
    const uint32_t handle = zorvan_hw_network_servers_get_by_url(url.c_str(), 64);
    const uint32_t status = handle == 0 ? 99 : zorvan_hw_server_get_status(handle);
    zorvan_hw_object_close(handle);
    return status;
  }

  // The URLs listed now.
  static std::vector<std::string> listedUrls() {
    std::vector<std::string> urls;
    for (uint32_t index = 0; index < zorvan_hw_network_servers_get_count(); ++index) {
      const uint32_t handle = zorvan_hw_network_servers_get_by_index(index);
      char url[64] = {};
      zorvan_hw_server_get_url(handle, url, sizeof url);
      zorvan_hw_object_close(handle);
      urls.emplace_back(url);
    }
    return urls;
  }

  // When a server was listed, took a place among the detected connects
  // (a connect of the library's to it, under way or made, at the system's
  // sockets of the test's own namespace) and connected, as far as looks at
  // it see; each look notes what changed.
  class Progress {
  public:
    using Clock = std::chrono::steady_clock;

    explicit Progress(std::string url) : m_url(std::move(url)) {}

    void look() {
      const uint32_t status = statusOf(m_url);
      const Clock::time_point now = Clock::now();
      if (!listed && status != 99)
        listed = now;
      if (listed && !placed && (status == 2 || tcpClientSockets({portOf(m_url)}) != 0))
        placed = now;
      if (!connected && status == 2)
        connected = now;
    }
    // Listed longer ago than that without a place.
    bool placeOverdue(double seconds) const {
      return listed && !placed && elapsedSince(*listed) > seconds;
    }
    double secondsToPlace() const { return secondsUntil(*listed, placed); }
    // What it went through, once listed: from its start to its listing,
    // and from there on.
    std::string describe(Clock::time_point started) const {
      char text[160];
      std::snprintf(text, sizeof text,
                    "listed %.2f s after its start, %s %.2f s after, %s %.2f s after",
                    secondsUntil(started, listed), placed ? "placed" : "no place yet",
                    secondsUntil(*listed, placed), connected ? "connected" : "not connected",
                    secondsUntil(*listed, connected));
      return text;
    }

    std::optional<Clock::time_point> listed;
    std::optional<Clock::time_point> placed;
    std::optional<Clock::time_point> connected;

  private:
    // Until now when it has not happened.
    static double secondsUntil(Clock::time_point from, const std::optional<Clock::time_point>& to) {
      return std::chrono::duration<double>(to.value_or(Clock::now()) - from).count();
    }

    std::string m_url;
  };

  std::optional<IsolatedNetwork> m_network;
  bool m_initialised = false;
  std::unique_ptr<ChildProcess> m_replies;
  std::unique_ptr<ChildProcess> m_working;
};

// How long a working server detected behind servers whose connects never
// complete may wait for a place once listed: it is the first to wait, and
// the longest held connect gives way to it as soon as that connect's turn
// is over. So one turn, and two more for a loaded machine (8 copies beside
// 8 busy loops: at most 4.1 s in 240 runs). A held connect that kept its
// place past its turn would keep it up to the connect bound, ten turns. Its
// connect itself, once under way, takes what the machine's load gives it
// (up to 6 s seen), which no turn bounds. The turn is the library's own:
// shortened, the bound too would come near the scheduling time that a
// loaded machine adds, which no scale shortens.
double fewTurns() { return 3 * Network::detectedConnectTurn().count(); }

// Servers that accept the connect and never answer hold every place; a
// working server reported meanwhile waits, connecting, and takes the first
// place one of them gives up at the end of its turn.
TEST_F(DetectionInIsolation, ServersThatAcceptAndNeverAnswerKeepNoWorkingServerWaiting) {
  constexpr size_t kPlaces = DetectedConnects::kAtOnce;
  startDetecting({std::to_string(kPlaces), "silent"});
  if (HasFatalFailure())
    return;
  const std::vector<std::string> silent = listedConnecting(kPlaces);
  ASSERT_EQ(silent.size(), kPlaces);
  std::set<uint16_t> ports;
  for (const std::string& url : silent)
    ports.insert(portOf(url));
  ASSERT_TRUE(eventually([&] { return tcpClientSockets(ports) == kPlaces; }))
      << "the silent servers never held every place: " << tcpClientSockets(ports);
  const StatusChanges changes(silent);
  const std::vector<std::string> urls = startWorkingServers(1);
  ASSERT_EQ(urls.size(), 1u);
  ports.insert(portOf(urls[0]));
  const auto reported = std::chrono::steady_clock::now();
  Progress working(urls[0]);
  // Connects under way or made, counted at the system's sockets: a silent
  // server's connection may still be closing once it gave way (or gave way
  // again, its turn come back with a late discovery report), so each change
  // of a silent server may leave one more.
  size_t beyondPlaces = 0;
  size_t changesFirst = 0;
  size_t failuresFirst = 0;
  eventually(
      [&] {
        const size_t sockets = tcpClientSockets(ports);
        const size_t allowed = kPlaces + changes.count();
        beyondPlaces = std::max(beyondPlaces, sockets - std::min(sockets, allowed));
        const bool placedBefore = working.placed.has_value();
        working.look();
        if (!placedBefore && working.placed) {
          changesFirst = changes.count();
          failuresFirst = changes.failures();
        }
        return working.connected || working.placeOverdue(fewTurns());
      },
      std::chrono::seconds(20));
  ASSERT_TRUE(working.listed) << "the working server was never listed";
  std::printf("%zu silent servers: a working one %s\n", kPlaces,
              working.describe(reported).c_str());
  EXPECT_TRUE(working.placed && working.secondsToPlace() <= fewTurns())
      << "the working server waited " << working.secondsToPlace()
      << " s for a place after it was listed";
  EXPECT_TRUE(working.connected) << "the working server behind silent ones did not connect";
  EXPECT_EQ(beyondPlaces, 0u) << "connects went beyond the places";
  if (working.placed) {
    EXPECT_GE(changesFirst, 1u) << "the working server took a place before one was free";
    EXPECT_GE(failuresFirst, 1u) << "no silent server gave way before it took a place";
  }
}

// Servers whose address drops every connect, more than there are places,
// then a working one: it connects after a few turns, not after every one of
// them had its connect bound, and no thread waits for a dropped connect.
// An update meanwhile waits for it as for any connect.
TEST_F(DetectionInIsolation, AWorkingServerWaitsAFewTurnsHoweverManyDropConnects) {
  constexpr size_t kDropping = DetectedConnects::kAtOnce + 72;
  AddedStates added;
  startDetecting({std::to_string(kDropping), "blackhole"}, [&] {
    zorvan_hw_network_servers_set_callback_added(&AddedStates::onAdded, &added);
  });
  if (HasFatalFailure())
    return;
  const size_t threadsBefore = threadNames().size();
  ASSERT_TRUE(eventually([] { return zorvan_hw_network_servers_get_count() == kDropping; },
                         std::chrono::seconds(30)))
      << zorvan_hw_network_servers_get_count() << " of " << kDropping << " servers listed";
  const std::vector<std::string> urls = startWorkingServers(1);
  ASSERT_EQ(urls.size(), 1u);
  const auto reported = std::chrono::steady_clock::now();
  Progress working(urls[0]);
  ASSERT_TRUE(eventually([&] {
    working.look();
    return working.listed.has_value();
  })) << "never listed";
  const size_t threadsDuring = threadNames().size();
  std::atomic<bool> updated{false};
  std::thread update([&] {
    zorvan_hw_devicelist_update();
    updated.store(true);
  });
  bool beforeUpdateReturned = false;
  eventually(
      [&] {
        beforeUpdateReturned = !updated.load();
        working.look();
        return working.connected || working.placeOverdue(fewTurns());
      },
      std::chrono::seconds(20));
  std::printf("%zu servers dropping connects: a working one %s; threads %zu before it, %zu "
              "while they connected\n",
              kDropping, working.describe(reported).c_str(), threadsBefore, threadsDuring);
  EXPECT_TRUE(working.placed && working.secondsToPlace() <= fewTurns())
      << "the working server waited " << working.secondsToPlace()
      << " s for a place after it was listed";
  EXPECT_TRUE(working.connected) << "the working server did not connect";
  update.join();
  EXPECT_TRUE(beforeUpdateReturned) << "an update returned while the server waited to connect";
  EXPECT_LE(threadsDuring, threadsBefore + 2) << "dropped connects held threads";
  const std::vector<uint32_t> states = added.read();
  EXPECT_EQ(states.size(), kDropping + 1);
  EXPECT_TRUE(std::all_of(states.begin(), states.end(), [](uint32_t state) { return state == 1; }))
      << "a detected server reached the server-added callback not connecting";
}

// Detection switched off and on every second, with more servers dropping
// connects than there are places: a working server still connects, a few
// turns after it was listed.
TEST_F(DetectionInIsolation, TogglingDetectionCannotStarveAWorkingServer) {
  startDetecting({std::to_string(DetectedConnects::kAtOnce + 16), "blackhole"});
  if (HasFatalFailure())
    return;
  const std::vector<std::string> urls = startWorkingServers(1);
  ASSERT_EQ(urls.size(), 1u);
  const auto reported = std::chrono::steady_clock::now();
  Progress working(urls[0]);
  // Watches the server for a while; true once there is no more to wait for.
  const auto doneWithin = [&](std::chrono::milliseconds span) {
    return eventually(
        [&] {
          working.look();
          return working.connected || working.placeOverdue(fewTurns()) ||
                 (!working.listed && elapsedSince(reported) > 20);
        },
        span);
  };
  while (elapsedSince(reported) < 40) {
    if (doneWithin(std::chrono::milliseconds(500)))
      break;
    ASSERT_EQ(zorvan_hw_network_set_auto_detect_enabled(0), 0);
    if (doneWithin(std::chrono::milliseconds(500)))
      break;
    ASSERT_TRUE(m_network->whyNotIsolated().empty()) << m_network->whyNotIsolated();
    ASSERT_EQ(zorvan_hw_network_set_auto_detect_enabled(1), 1);
  }
  ASSERT_TRUE(working.listed) << "the working server was never listed";
  std::printf("detection toggled every second: the working server %s\n",
              working.describe(reported).c_str());
  EXPECT_TRUE(working.placed && working.secondsToPlace() <= fewTurns())
      << "the working server waited " << working.secondsToPlace()
      << " s for a place after it was listed";
  EXPECT_TRUE(working.connected) << "the working server never connected";
}

// A server whose replies stop while its set-up is slow (a relay holds what
// it forwards) finishes its connect: nobody waits for its place.
TEST_F(DetectionInIsolation, ASlowServerWhoseRepliesStopFinishesItsConnect) {
  startDetecting({"0"});
  if (HasFatalFailure())
    return;
  const std::vector<uint16_t> ports = startSimulatedServers(1);
  ASSERT_EQ(ports.size(), 1u);
  FaultProxy relay(ports[0]);
  relay.blackHole();
  const std::vector<std::string> urls = answerFor({relay.port()});
  ASSERT_TRUE(eventually([&] { return statusOf(urls[0]) == 1; })) << "never listed connecting";
  control("stop", "stopped");
  // Reported stale at most two probe periods after the stale time.
  std::this_thread::sleep_for(std::chrono::seconds(8));
  EXPECT_EQ(statusOf(urls[0]), 1u) << "the slow connect was given up";
  relay.forwardAgain();
  EXPECT_TRUE(eventually([&] { return statusOf(urls[0]) == 2; }))
      << "the slow server did not connect";
}

// Replies from ever new addresses, each naming a server whose address
// drops every connect: they make the library hold no thread, and servers
// within the bound, and a working server found meanwhile connects.
TEST_F(DetectionInIsolation, SpoofedRepliesFromManyAddressesHoldBoundedThreads) {
  constexpr size_t kLimit = 32;
  DetectedServers::setLimit(kLimit);
  startDetecting({"12", "blackhole", "--fresh"});
  if (HasFatalFailure())
    return;
  size_t mostServers = 0;
  size_t mostThreads = 0;
  const auto sample = [&] {
    mostServers = std::max<size_t>(mostServers, zorvan_hw_network_servers_get_count());
    mostThreads = std::max(mostThreads, threadsNamed("zorvan-connect"));
  };
  // Six probe periods of replies, a connect bound of 30 s: connects of
  // servers that went quiet must end before it.
  const auto flood = std::chrono::steady_clock::now() + std::chrono::seconds(12);
  while (std::chrono::steady_clock::now() < flood) {
    sample();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::vector<std::string> urls = startWorkingServers(1);
  ASSERT_EQ(urls.size(), 1u);
  const auto reported = std::chrono::steady_clock::now();
  const bool connected = eventually(
      [&] {
        sample();
        return statusOf(urls[0]) == 2;
      },
      std::chrono::seconds(60));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - reported).count();
  std::printf("spoofed discovery: at most %zu servers listed, %zu connect threads; "
              "a working server connected within %.2f s\n",
              mostServers, mostThreads, seconds);
  EXPECT_LE(mostServers, kLimit);
  EXPECT_EQ(mostThreads, 0u) << "connects of detected servers held threads";
  EXPECT_TRUE(connected) << "the working server did not connect during the flood";
}

// A server that answers the discovery yet refuses connects stays listed as
// one server, whether it answers throughout while others join, or on and
// off.
TEST_F(DetectionInIsolation, ARefusingServerStaysListedWithOneHandle) {
  // A connect bound of 3 s, which the first pattern outlasts.
  Network::setTimeoutScaleForTests(0.1);
  startDetecting({"1", "refusing"});
  if (HasFatalFailure())
    return;
  ASSERT_TRUE(eventually([] { return zorvan_hw_network_servers_get_count() == 1; }))
      << "the refusing server was not listed";
  const std::string url = listedUrls().at(0);
  const uint32_t handle = zorvan_hw_network_servers_get_by_url(url.c_str(), 64);
  // Listed, it is disconnected before its connect is even tried: the
  // failed attempt is what its last error tells.
  ASSERT_TRUE(eventually([&] {
    return statusOf(url) == 0 && zorvan_hw_server_get_last_error(handle) == 1u;
  })) << "the connect was not tried and refused";
  size_t departures = 0;
  const auto watch = [&](std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
      const uint32_t found = zorvan_hw_network_servers_get_by_url(url.c_str(), 64);
      departures += found == handle ? 0 : 1;
      zorvan_hw_object_close(found);
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  };

  // Answering throughout, past the connect bound, while another joins.
  watch(std::chrono::seconds(4));
  control("more", "ok");
  const bool joined = eventually([&] {
    for (const std::string& other : listedUrls())
      if (other != url)
        return true;
    return false;
  });
  EXPECT_TRUE(joined) << "the second server was not listed";
  watch(std::chrono::seconds(1));
  EXPECT_EQ(departures, 0u) << url << " left the list while it answered";

  // On and off: quiet past the stale time (3 s) and a probe period, twice.
  for (int round = 0; round < 2; ++round) {
    control("stop", "stopped");
    watch(std::chrono::seconds(6));
    control("start", "started");
    watch(std::chrono::seconds(3));
  }
  EXPECT_EQ(departures, 0u) << url << " left the list while it answered on and off";
  EXPECT_EQ(zorvan_hw_network_servers_get_count(), 2u);
  zorvan_hw_object_close(handle);
}

}  // namespace
