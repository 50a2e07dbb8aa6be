// A server under load from a second process: hundreds of clients, plain and
// over TLS, each checking every echoed response, with peers that vanish
// mid-message, stall their TLS set-up or never speak mixed in; the server
// keeps serving, ends stalled set-ups at their time limit, and its
// connections outlive it; the process ends up holding the descriptors it
// held before.
#include "client_support.h"
#include "echo_server.h"
#include "file_text.h"
#include "server_support.h"

#include "setup/connection_setup_server.h"

#include "support/child_process.h"
#include "support/python.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan::Test;
using Zorvan::Nw::ConnectionSetupServerServer;

namespace {

constexpr int kClients = 256;
constexpr int kRequests = 200;
constexpr int kFaultsOfEachKind = 6;
// Long enough for hundreds of handshakes at once on a loaded two-core
// machine (the Python client makes them all on one thread: with 10 s, good
// clients were cut off there), short enough to see stalled set-ups end
// within the test.
constexpr auto kSetupLimit = std::chrono::seconds(30);

class ServerLoadTest : public ServerWorldTest {
protected:
  void SetUp() override {
    // Made before the test enters its namespace.
    TestCertificates::get();
    ConnectionSetupServerServer::setTimeLimit(kSetupLimit);
    ServerWorldTest::SetUp();
  }
  void TearDown() override {
    ServerWorldTest::TearDown();
    ConnectionSetupServerServer::setTimeLimit(std::chrono::seconds(30));
  }
};

// The load client on port, running until its summary line.
std::unique_ptr<ChildProcess> startLoad(uint16_t port, bool tls) {
  std::vector<std::string> arguments = {std::to_string(port), std::to_string(kClients),
                                        std::to_string(kRequests),
                                        std::to_string(kFaultsOfEachKind)};
  if (tls) {
    arguments.push_back(TestCertificates::get().path("ca.pem"));
    arguments.push_back("tls.test");
  }
  return std::make_unique<ChildProcess>(
      pythonCommand(testDataPath("nwpeer/load_client.py"), arguments));
}

// The load client's summary line, as "key value" pairs of its JSON.
std::map<std::string, long> loadSummary(ChildProcess& load) {
  const std::optional<std::string> line = load.readLine(std::chrono::minutes(5));
  EXPECT_EQ(load.finish(), 0);
  std::map<std::string, long> summary;
  if (!line)
    return summary;
  const std::string text = runPython(
      "import json, sys\n"
      "for k, v in json.loads(sys.stdin.read()).items(): print(k, v)\n",
      *line);
  std::istringstream lines(text);
  std::string key;
  long value = 0;
  while (lines >> key >> value)
    summary[key] = value;
  return summary;
}

TEST_F(ServerLoadTest, EveryResponseMatchesAndNothingIsLeftOver) {
  const TestCertificates& certificates = TestCertificates::get();
  {
    // The library's I/O machinery opens its own descriptors with the first
    // socket; they stay.
    EchoServer first;
  }
  for (const bool tls : {false, true}) {
    SCOPED_TRACE(tls ? "TLS" : "plain");
    const size_t before = openDescriptorCount();
    {
      EchoServer server;
      ASSERT_NE(server.handle(), nullptr);
      if (tls) {
        const std::string chain = fileText(certificates.path("name-chain.pem"));
        const std::string key = fileText(certificates.path("name.key"));
        ASSERT_EQ(zorvan_nw_server_start_ssl(server.handle(), chain.c_str(), key.c_str(), nullptr),
                  0);
      } else {
        ASSERT_EQ(zorvan_nw_server_start(server.handle()), 0);
      }
      const size_t listening = openDescriptorCount();
      const std::unique_ptr<ChildProcess> load = startLoad(server.port(), tls);
      // The good clients, the silent peers and those vanishing after the
      // set-up are handed over; stalled set-ups never are.
      const size_t handedOver = kClients + (tls ? 2 : 3) * kFaultsOfEachKind;
      if (tls) {
        // Once all are handed over, the server goes while they are busy:
        // its connections live on without it, and the stalled set-ups
        // still under way end as before.
        EXPECT_TRUE(eventually([&] { return server.accepted() == handedOver; }));
        server.deleteServer();
      }

      std::map<std::string, long> summary = loadSummary(*load);
      EXPECT_EQ(summary["served"], kClients);
      EXPECT_EQ(summary["responses"], long{kClients} * kRequests);
      EXPECT_EQ(summary["mismatches"], 0);
      EXPECT_EQ(summary["failures"], 0);
      // A plain server hands a silent peer over at once; a TLS server ends
      // a stalled set-up at its limit without a byte.
      EXPECT_EQ(summary["silent_ready"], tls ? 0 : kFaultsOfEachKind);
      EXPECT_EQ(summary["stalls_ended"], tls ? 2 * kFaultsOfEachKind : 0);
      if (tls) {
        EXPECT_GE(summary["stall_min_ms"],
                  std::chrono::duration_cast<std::chrono::milliseconds>(kSetupLimit).count())
            << "a stalled set-up ended before its limit";
      }
      EXPECT_EQ(server.accepted(), handedOver);

      // Every peer is gone: so is every connection and every socket.
      EXPECT_TRUE(server.waitAllClosed());
      if (!tls) {
        EXPECT_TRUE(eventually([&] { return openDescriptorCount() == listening; }))
            << openDescriptorCount() << " descriptors instead of " << listening;
      }
    }
    EXPECT_TRUE(eventually([&] { return openDescriptorCount() == before; }))
        << openDescriptorCount() << " descriptors instead of " << before;
  }
}

}  // namespace
