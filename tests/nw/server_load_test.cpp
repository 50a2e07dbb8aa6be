// A server under load from a second process: hundreds of clients, plain and
// over TLS, each checking every echoed response, with peers that vanish
// mid-message, stall their TLS set-up or never speak mixed in; the server
// keeps serving, ends stalled set-ups at their time limit and ends up
// holding the descriptors it held before. And a server whose process ran
// out of descriptors still serves the client that waited meanwhile.
#include "client_support.h"
#include "echo_server.h"
#include "server_support.h"

#include "setup/connection_setup_server.h"

#include "support/child_process.h"
#include "support/python.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>

#include <cstring>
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
// Long enough for hundreds of handshakes at once on a slow machine, short
// enough to see stalled set-ups end within the test.
constexpr auto kSetupLimit = std::chrono::seconds(10);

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

// The load client's summary line, as "key value" pairs of its JSON.
std::map<std::string, long> runLoad(uint16_t port, bool tls) {
  std::vector<std::string> arguments = {std::to_string(port), std::to_string(kClients),
                                        std::to_string(kRequests),
                                        std::to_string(kFaultsOfEachKind)};
  if (tls) {
    arguments.push_back(TestCertificates::get().path("ca.pem"));
    arguments.push_back("tls.test");
  }
  ChildProcess load(pythonCommand(testDataPath("nwpeer/load_client.py"), arguments));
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

      std::map<std::string, long> summary = runLoad(server.port(), tls);
      EXPECT_EQ(summary["served"], kClients);
      EXPECT_EQ(summary["responses"], long{kClients} * kRequests);
      EXPECT_EQ(summary["mismatches"], 0);
      EXPECT_EQ(summary["failures"], 0);
      // A plain server hands a silent peer over at once; a TLS server ends
      // a stalled set-up at its limit without a byte.
      EXPECT_EQ(summary["silent_ready"], tls ? 0 : kFaultsOfEachKind);
      EXPECT_EQ(summary["stalls_ended"], tls ? 2 * kFaultsOfEachKind : 0);

      // Every peer is gone: so is every connection and every socket.
      EXPECT_TRUE(server.waitAllClosed());
      EXPECT_TRUE(eventually([&] { return openDescriptorCount() == listening; }))
          << openDescriptorCount() << " descriptors instead of " << listening;
      // The good clients, the silent peers and those vanishing after the
      // set-up were handed over; stalled set-ups never were.
      EXPECT_GE(server.accepted(), size_t(kClients) + 2 * kFaultsOfEachKind);
    }
    EXPECT_TRUE(eventually([&] { return openDescriptorCount() == before; }))
        << openDescriptorCount() << " descriptors instead of " << before;
  }
}

// A blocking socket's whole read with a limit; false on a time-out or end.
bool readExactly(int s, void* buffer, size_t size, int limitMs) {
  auto* bytes = static_cast<uint8_t*>(buffer);
  while (size > 0) {
    pollfd wait{s, POLLIN, 0};
    if (::poll(&wait, 1, limitMs) != 1)
      return false;
    const ssize_t got = ::recv(s, bytes, size, 0);
    if (got <= 0)
      return false;
    bytes += got;
    size -= static_cast<size_t>(got);
  }
  return true;
}

struct Header {
  uint32_t command;
  uint8_t flags;
  uint8_t reserved;
  int16_t error;
  uint32_t id;
  uint32_t length;
};
static_assert(sizeof(Header) == 16);

// Reads messages until one of the given command arrives; its data.
std::optional<std::string> readUntil(int s, uint32_t command, int limitMs) {
  for (;;) {
    Header header{};
    if (!readExactly(s, &header, sizeof header, limitMs))
      return std::nullopt;
    std::string data(header.length, '\0');
    if (!readExactly(s, data.data(), data.size(), limitMs))
      return std::nullopt;
    if (header.command == command)
      return data;
  }
}

TEST_F(ServerLoadTest, ClientWaitingWhileDescriptorsRanOutIsServedAfterwards) {
  EchoServer server;
  ASSERT_NE(server.handle(), nullptr);
  ASSERT_EQ(zorvan_nw_server_start(server.handle()), 0);
  const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(server.port());

  // The lowest free descriptor as the limit: every descriptor below is
  // taken, so the server's accept fails until the limit rises again.
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &previous), 0);
  const int lowestFree = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit lowered = previous;
  lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  // The connection completes in the listen backlog; no ready event can come
  // while the server cannot take it.
  const bool connected =
      ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
  pollfd wait{s, POLLIN, 0};
  const int readable = ::poll(&wait, 1, 1000);
  const int failedOpen = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &previous), 0);
  if (failedOpen >= 0)
    ::close(failedOpen);
  ASSERT_TRUE(connected) << std::strerror(errno);
  EXPECT_EQ(failedOpen, -1) << "the limit did not bite";
  EXPECT_EQ(readable, 0) << "served while no descriptor was free";

  // With descriptors again the waiting client is taken and served.
  ASSERT_TRUE(readUntil(s, 3, 60000)) << "no ready event";
  const std::string data = "still here";
  Header request{300, 0x50, 0, 0, 77, static_cast<uint32_t>(data.size())};
  std::string wire(reinterpret_cast<const char*>(&request), sizeof request);
  wire += data;
  ASSERT_EQ(::send(s, wire.data(), wire.size(), MSG_NOSIGNAL), static_cast<ssize_t>(wire.size()));
  EXPECT_EQ(readUntil(s, 300, 60000), data);
  ::close(s);
  EXPECT_TRUE(server.waitAllClosed());
}

}  // namespace
