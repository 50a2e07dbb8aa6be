/*
 * Gives the discovery tests an isolated network, a scripted peer and a log of reported servers.
 * SetUp builds the network first and only then starts the library, so that its I/O threads live
 * inside; TearDown undoes this in reverse. The peer is a Python script spoken to in lines of text,
 * either as a lasting process behind DiscoveryPeer or as a single run by probeFromPeer.
 * DiscoveryLog is filled by the client's callback and read by the test, with a mutex between them.
 */
#include "discovery_world.h"

#include "messaging/discovery_datagram.h"
#include "messaging/frame.h"

#include "support/bytes.h"
#include "support/python.h"
#include "support/threads.h"

#include <sstream>
#include <stdexcept>
#include <thread>

namespace Zorvan::Test {
namespace {

const std::string peerScript = "nw/discovery_peer.py";

std::string hexOrDash(const std::string& bytes) {
  return bytes.empty() ? "-" : hex(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
}

// Reverses hexOrDash, two digits to a byte: "5a23" becomes "Z#". A single digit left at the end is
// dropped.
std::string bytesOf(const std::string& text) {
  if (text == "-")
    return {};
  std::string bytes;
  for (size_t at = 0; at + 1 < text.size(); at += 2)
    bytes.push_back(static_cast<char>(std::stoi(text.substr(at, 2), nullptr, 16)));
  return bytes;
}

std::vector<pid_t> ioThreadIds() {
  std::vector<pid_t> ids;
  for (const auto& [tid, name] : liveThreads()) {
    if (name.starts_with("nw-iocontext-"))
      ids.push_back(tid);
  }
  return ids;
}

}  // namespace

void DiscoveryWorld::SetUp() {
  m_network.emplace(IsolationOptions{.veths = {{"zv0", "zv1", "198.51.100.7/24", ""}}});
  if (const std::string why = m_network->whyNotIsolated(); !why.empty())
    GTEST_SKIP() << why;
  // The library's threads must be started from inside; one already running
  // would send from the real network.
  ASSERT_EQ(Nw::referenceCount(), 0);
  zorvan_nw_init();
  // Set before the assertions below, because GoogleTest runs TearDown even when SetUp fails or
  // skips, and it must call fini exactly when init was called.
  m_initialized = true;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::vector<pid_t> threads = ioThreadIds();
  // The threads may not show up under their names as soon as init returns, so they are polled for
  // up to ten seconds.
  while (threads.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    threads = ioThreadIds();
  }
  ASSERT_EQ(threads.size(), 2u);
  for (pid_t tid : threads)
    ASSERT_TRUE(m_network->contains(tid)) << "I/O thread " << tid << " is outside";
}

void DiscoveryWorld::TearDown() {
  if (m_initialized)
    zorvan_nw_fini();
  m_network.reset();
}

bool DiscoveryWorld::stillIsolated() { return m_network->whyNotIsolated().empty(); }

DiscoveryPeer::DiscoveryPeer()
    : m_process(pythonCommand(testDataPath(peerScript), {"serve"})) {
  // An empty optional also differs from "ready", so a peer that stays silent is treated like one
  // that says something else.
  const std::optional<std::string> line = nextLine(std::chrono::seconds(30));
  if (line != "ready")
    throw std::runtime_error("the discovery peer did not start");
}

DiscoveryPeer::~DiscoveryPeer() {
  // An exception leaving a destructor would end the whole test program.
  try {
    m_process.writeLine("quit");
  } catch (...) {
  }
}

// Datagram reports can arrive between other lines, so they are stored here whichever method is
// reading. The line is returned as well, letting the caller tell a report from the reply it waits
// for.
std::optional<std::string> DiscoveryPeer::nextLine(std::chrono::milliseconds limit) {
  std::optional<std::string> line = m_process.readLine(limit);
  if (line && line->starts_with("datagram ")) {
    std::istringstream words(line->substr(9));
    PeerDatagram datagram;
    std::string data;
    words >> datagram.time >> data >> datagram.source >> datagram.sourcePort >>
        datagram.destination;
    datagram.data = bytesOf(data);
    m_datagrams.push_back(std::move(datagram));
  }
  return line;
}

std::vector<uint16_t> DiscoveryPeer::respond(const std::vector<PeerAnswer>& answers) {
  std::string command = "respond";
  for (const PeerAnswer& answer : answers) {
    for (const std::string& word :
         {hexOrDash(answer.data), answer.address, std::to_string(answer.port)}) {
      command += ' ';
      command += word;
    }
  }
  m_process.writeLine(command);
  // Lines before "responders" are passed over, with datagrams already stored by nextLine. The 30
  // seconds apply to each line, not to the whole wait.
  for (;;) {
    const std::optional<std::string> line = nextLine(std::chrono::seconds(30));
    if (!line)
      throw std::runtime_error("the discovery peer did not take its answers");
    if (line->starts_with("responders")) {
      std::istringstream words(line->substr(10));
      std::vector<uint16_t> ports;
      for (uint16_t port; words >> port;)
        ports.push_back(port);
      return ports;
    }
  }
}

// Datagrams collected earlier count too, since done is tested before anything is read. Running out
// of time is not an error: the list comes back as it is, so the caller has to check it. The
// reference is to the live list, which later reads extend.
const std::vector<PeerDatagram>& DiscoveryPeer::datagramsUntil(
    const std::function<bool(const std::vector<PeerDatagram>&)>& done,
    std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done(m_datagrams)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !nextLine(left))
      break;
  }
  return m_datagrams;
}

const std::vector<PeerDatagram>& DiscoveryPeer::datagramsAfter(std::chrono::milliseconds duration) {
  return datagramsUntil([](const auto&) { return false; }, duration);
}

// The first input line holds port, senders and expected replies, and each further line one
// datagram: an empty one from socket 0 is "0 -". Missing replies only leave the result shorter, so
// callers check its size.
PeerProbeResult probeFromPeer(uint16_t port, int senders,
                              const std::vector<std::pair<int, std::string>>& datagrams,
                              int expect) {
  std::string input =
      std::to_string(port) + " " + std::to_string(senders) + " " + std::to_string(expect) + "\n";
  for (const auto& [sender, bytes] : datagrams)
    input += std::to_string(sender) + " " + hexOrDash(bytes) + "\n";
  std::string command;
  for (const std::string& word : pythonCommand(testDataPath(peerScript), {"probe"}))
    command += (command.empty() ? "" : " ") + word;
  const std::string output = runCommand(command, input);
  PeerProbeResult result;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string kind;
    words >> kind;
    if (kind == "ports") {
      for (uint16_t port; words >> port;)
        result.senderPorts.push_back(port);
    } else if (kind == "reply") {
      PeerReply reply;
      std::string data;
      words >> reply.sender >> data >> reply.source >> reply.sourcePort;
      reply.data = bytesOf(data);
      result.replies.push_back(std::move(reply));
    }
  }
  return result;
}

double steadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void DiscoveryLog::record(void* log, const zorvan_nw_discovery_record* record) {
  static_cast<DiscoveryLog*>(log)->add(record);
}

void DiscoveryLog::add(const zorvan_nw_discovery_record* record) {
  std::lock_guard lock(m_mutex);
  // The time is taken under the lock, so times never decrease along the list.
  m_events.push_back(
      {record->name, record->address, record->port, record->state, steadySeconds()});
  m_changed.notify_all();
}

std::vector<DiscoveryEvent> DiscoveryLog::events() {
  std::lock_guard lock(m_mutex);
  return m_events;
}

bool DiscoveryLog::waitUntil(const std::function<bool(const std::vector<DiscoveryEvent>&)>& done,
                             std::chrono::milliseconds limit) {
  // The predicate runs with the mutex held, so it must use the vector it is given and not call
  // events(), which locks the same mutex. On timeout the result is the predicate's final value.
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, limit, [&] { return done(m_events); });
}

bool DiscoveryLog::waitForCount(size_t count, std::chrono::milliseconds limit) {
  return waitUntil([count](const auto& events) { return events.size() >= count; }, limit);
}

std::vector<PeerDatagram> probesFrom(const std::vector<PeerDatagram>& datagrams,
                                     const std::string& source) {
  std::vector<PeerDatagram> probes;
  for (const PeerDatagram& datagram : datagrams) {
    if (datagram.source == source && datagram.data == Nw::discoveryProbe)
      probes.push_back(datagram);
  }
  return probes;
}

}  // namespace Zorvan::Test
