// A TLS server under 64 hostile peers (inflation bombs, ping floods,
// one-byte-a-second drips, half-done TLS set-ups) while eight well-behaved
// clients time their round trips from a process of their own: every hostile
// connection ends, the typical round trip stays within ten times the
// unloaded one, the server's memory within a bound, and every connection
// is gone at the end.
#include "client_support.h"
#include "connection_support.h"
#include "echo_server.h"
#include "file_text.h"
#include "isolated_limits.h"

#include "setup/connection_setup_server.h"

#include "support/child_process.h"
#include "support/python.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <sstream>
#include <thread>

using namespace Zorvan::Nw;
using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

// The resident bytes of this process.
uint64_t residentBytes() {
  std::istringstream status(fileText("/proc/self/status"));
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0)
      return std::stoull(line.substr(6)) * 1024;
  return 0;
}

// The largest resident size while it lives, sampled.
class ResidentPeak {
public:
  ResidentPeak() : m_thread([this] { sample(); }) {}
  ~ResidentPeak() {
    m_stop = true;
    m_thread.join();
  }
  uint64_t peak() const { return m_peak.load(); }

private:
  void sample() {
    while (!m_stop) {
      m_peak = std::max(m_peak.load(), residentBytes());
      std::this_thread::sleep_for(20ms);
    }
  }
  std::atomic<bool> m_stop{false};
  std::atomic<uint64_t> m_peak{0};
  std::thread m_thread;
};

constexpr int kHostileEach = 16;  // of four kinds: 64 hostile peers
constexpr int kGoodClients = 8;
constexpr int kBombMebibytes = 16;
// What the hostile peers may make the server hold at most, beyond what it
// held before: each bomber's message and its inflated data, the send
// queues, the sanitizer's quarantine of freed memory (256 MiB) and its
// shadow.
constexpr uint64_t kMemoryBound = 1ull << 30;

class HostileLoadTest : public ::testing::Test {
protected:
  void SetUp() override {
    TestCertificates::get();  // made before the test enters its namespace
    // Smaller still: a flooder is ended after a few thousand pings.
    if (const std::string why = m_world.enter(true, "4096 8192 16384"); !why.empty())
      GTEST_SKIP() << why;
    ConnectionLimits::setSendQueueBytes(64 << 10);
    ConnectionLimits::setUndeliveredBytes(64 << 20);
    ConnectionSetupServerServer::setTimeLimit(3s);
  }
  void TearDown() override { ConnectionSetupServerServer::setTimeLimit(30s); }

  IsolatedLimits m_world;
};

std::unique_ptr<ChildProcess> startLoadRole(const std::vector<std::string>& arguments) {
  return std::make_unique<ChildProcess>(
      pythonCommand(testDataPath("nwpeer/hostile_load.py"), arguments));
}

TEST_F(HostileLoadTest, WellBehavedClientsAreServedWhileEveryHostilePeerIsEnded) {
  const TestCertificates& certificates = TestCertificates::get();
  EchoServer server;
  ASSERT_NE(server.handle(), nullptr);
  // Peers that never answer a ping are ended after two periods.
  server.setKeepAlivePeriod(1s);
  const std::string chain = fileText(certificates.path("name-chain.pem"));
  const std::string key = fileText(certificates.path("name.key"));
  ASSERT_EQ(zorvan_nw_server_start_ssl(server.handle(), chain.c_str(), key.c_str(), nullptr), 0);
  const std::string port = std::to_string(server.port());
  const std::string ca = certificates.path("ca.pem");

  auto good = startLoadRole({"good", port, ca, "tls.test", std::to_string(kGoodClients)});
  const std::optional<std::string> unloadedLine = good->readLine(120s);
  ASSERT_TRUE(unloadedLine) << "the good clients measured no unloaded round trip";
  const double unloaded = std::stod(words(*unloadedLine).at(1));

  const uint64_t before = residentBytes();
  std::optional<ResidentPeak> peak;
  peak.emplace();
  auto hostile = startLoadRole({"hostile", port, ca, "tls.test", std::to_string(kHostileEach),
                                std::to_string(kBombMebibytes)});
  const std::optional<std::string> started = hostile->readLine(120s);
  ASSERT_EQ(started.value_or("nothing"), "started");
  // Measured from here on: the hostile peers are connected and at work.
  good->writeLine("go");
  const std::optional<std::string> summary = hostile->readLine(240s);
  ASSERT_TRUE(summary) << "the hostile peers did not all end";
  good->writeLine("stop");
  const std::optional<std::string> loadedLine = good->readLine(120s);
  const uint64_t grown = peak->peak() > before ? peak->peak() - before : 0;
  peak.reset();
  EXPECT_EQ(hostile->finish(), 0);
  EXPECT_EQ(good->finish(), 0);

  // Every hostile connection of each kind ended, none failed to start.
  const std::string counts = runPython(
      "import json, sys\n"
      "s = json.loads(sys.stdin.read())\n"
      "print(' '.join(str(s['ended'].get(k, 0)) for k in ('bomb', 'flood', 'drip', 'half-tls')),"
      " s['failures'])\n",
      *summary);
  EXPECT_EQ(counts, "16 16 16 16 0\n") << "ended per kind (bomb flood drip half-tls), failures";

  ASSERT_TRUE(loadedLine);
  const std::vector<std::string> loaded = words(*loadedLine);
  ASSERT_EQ(loaded.size(), 5u);
  const double p99 = std::stod(loaded[2]);
  const double median = std::stod(loaded[3]);
  EXPECT_GT(std::stoi(loaded[1]), 0) << "no round trip while loaded";
  EXPECT_EQ(loaded[4], "0") << "good clients that failed";
  // The typical round trip stays within ten times the unloaded one. The
  // slowest percent depends on how the machine schedules five busy
  // processes' threads, so it is only held to what no hostile peer can
  // take from a thread any more: a whole inflation, a whole flood.
  const std::string figures = loaded[1] + " round trips: median " +
                              loaded[3] + " ms, 99th percentile " + loaded[2] +
                              " ms; unloaded " + std::to_string(unloaded) + " ms";
  EXPECT_LT(median, 10 * unloaded) << figures;
  EXPECT_LT(p99, 1000.0) << figures;
  RecordProperty("round_trips", figures);
  std::printf("%s\n", figures.c_str());
  EXPECT_LT(grown, kMemoryBound) << grown << " bytes more resident under load";
  EXPECT_TRUE(server.waitAllClosed(60s));
}

}  // namespace
