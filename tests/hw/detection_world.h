#pragma once

#include "nwpeer/silent_listener.h"
#include "support/child_process.h"
#include "support/isolated_network.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Zorvan::Test {

// What server detection finds in a network namespace of the test's own:
// one working simulated server, servers that accept and never answer, and
// servers whose address drops every connect; every discovery probe is
// answered by all of them. The library (and every program the test starts)
// must be initialised after set-up, inside the namespace.
class DetectionWorld {
public:
  struct Counts {
    size_t dropping = 0;
    size_t silent = 0;
  };

  // Call from a fixture's SetUp; skips the test where no namespace of its
  // own can be had.
  void setUp(Counts counts) {
    m_network.emplace(IsolationOptions{});
    if (const std::string why = m_network->whyNotIsolated(); !why.empty())
      GTEST_SKIP() << why;
    m_server = std::make_unique<ChildProcess>(std::vector<std::string>{
        ZORVAN_INSTRUMENT_SERVER_PROGRAM, "--address", "127.0.0.1", "--instrument", "24"});
    const std::string line = m_server->readLine(std::chrono::seconds(20)).value_or("nothing");
    ASSERT_EQ(line.rfind("port ", 0), 0u) << "the simulated server did not start: " << line;
    m_serverPort = line.substr(5);
    std::string answer = "answer " + m_serverPort;
    for (size_t index = 0; index < counts.silent; ++index) {
      m_silent.push_back(std::make_unique<SilentListener>());
      answer += ' ' + std::to_string(m_silent.back()->port());
    }
    m_replies = std::make_unique<ChildProcess>(pythonCommand(
        testDataPath("nwpeer/discovery_replies.py"),
        {std::to_string(counts.dropping), "blackhole"}));
    ASSERT_EQ(m_replies->readLine(std::chrono::seconds(20)).value_or("nothing"), "ready");
    m_replies->writeLine(answer);
    ASSERT_EQ(m_replies->readLine(std::chrono::seconds(20)).value_or("no answer"), "ok");
  }

  void tearDown() {
    m_replies.reset();
    m_server.reset();
    m_silent.clear();
    m_network.reset();
  }

  // Empty while the calling thread is still isolated, the reason otherwise.
  std::string whyNotIsolated() const {
    return m_network ? m_network->whyNotIsolated() : "no network of the test's own";
  }

  // Stops or resumes every reply to a probe.
  void setReplying(bool replying) {
    m_replies->writeLine(replying ? "start" : "stop");
    const std::string expected = replying ? "started" : "stopped";
    ASSERT_EQ(m_replies->readLine(std::chrono::seconds(20)).value_or("no answer"), expected);
  }

  // Servers of the test's own at those ports, answering from the next probe.
  void answerFor(const std::vector<uint16_t>& ports) {
    std::string line = "answer";
    for (const uint16_t port : ports)
      line += ' ' + std::to_string(port);
    m_replies->writeLine(line);
    ASSERT_EQ(m_replies->readLine(std::chrono::seconds(20)).value_or("no answer"), "ok");
  }

  // One more server that drops every connect, answering from the next probe.
  void addDroppingServer() {
    m_replies->writeLine("more");
    ASSERT_EQ(m_replies->readLine(std::chrono::seconds(20)).value_or("no answer"), "ok");
  }

  // Probes answered so far; 0 when the answer did not come.
  size_t probesAnswered() {
    m_replies->writeLine("probes");
    const std::string line = m_replies->readLine(std::chrono::seconds(20)).value_or("");
    return line.rfind("probes ", 0) == 0 ? std::stoul(line.substr(7)) : 0;
  }

  // The working simulated server, as the library names it.
  std::string serverUrl() const { return "127.0.0.1:" + m_serverPort; }

private:
  std::optional<IsolatedNetwork> m_network;
  std::unique_ptr<ChildProcess> m_server;
  std::string m_serverPort;
  std::vector<std::unique_ptr<SilentListener>> m_silent;
  std::unique_ptr<ChildProcess> m_replies;
};

}  // namespace Zorvan::Test
