/*
 * Turns discovery reports into entries of the server list and into background connects. Each
 * report runs under m_mutex and takes one of three paths: stopped replies mark the entry, a listed
 * URL has its mark cleared and is reconnected if disconnected, and a new URL is listed if the
 * bound has or can make room. m_entries keeps, by URL, a weak pointer to each server listed here
 * and its latest connect number, by which DetectedConnects is addressed.
 */
#include "network/detected_servers.h"

#include "network/abstract_zvip_server.h"
#include "network/detected_connects.h"
#include "network/zvip_servers.h"

#include <zorvan/nw.h>

#include <atomic>
#include <utility>

namespace Zorvan {

namespace {

// Atomic because each list reads it under its own mutex, which does not order it against other
// lists or setLimit().
std::atomic<size_t> g_detectedServerLimit{DetectedServers::kDefaultLimit};

}  // namespace

size_t DetectedServers::limit() { return g_detectedServerLimit.load(); }

void DetectedServers::setLimit(size_t limit) { g_detectedServerLimit.store(limit); }

DetectedServers::DetectedServers(ZVIPServers& servers, MakeServer makeServer,
                                 std::shared_ptr<Network::ConnectScope> scope)
    : m_servers(servers),
      m_makeServer(std::move(makeServer)),
      m_connects(DetectedConnects::create(std::move(scope))) {}

// The watcher thread of m_connects holds a reference to it, so dropping the pointer alone would
// not end it.
DetectedServers::~DetectedServers() { close(); }

void DetectedServers::close() { m_connects->close(); }

void DetectedServers::report(const std::string& protocol, const std::string& url,
                             int32_t state) {
  std::lock_guard lock(m_mutex);
  if (state == ZORVAN_NW_DISCOVERY_STATE_STALE || state == ZORVAN_NW_DISCOVERY_STATE_LOST) {
    repliesStopped(url);
    return;
  }
  // Looked up before the protocol is checked, so a listed URL is reconnected whatever protocol
  // reports it.
  if (const std::shared_ptr<AbstractZVIPServer> listed = m_servers.getByUrl(url)) {
    repliesGoOn(url, listed);
    return;
  }
  if (protocol != kZVISSId)
    return;
  if (m_entries.size() >= limit() && !makeRoom())
    return;
  list(url);
}

void DetectedServers::list(const std::string& url) {
  const std::shared_ptr<AbstractZVIPServer> server = m_makeServer(url);
  // Connecting before it is listed, so that whoever learns of it finds it
  // so; its turn comes once it is listed, so that it is still connecting
  // then.
  const uint64_t connect = m_connects->reserve(server);
  if (connect == 0)
    return;
  if (!m_servers.add(server)) {
    // Listed meanwhile under the same URL: this one goes.
    m_connects->fail(connect);
    return;
  }
  // Assigned rather than inserted: an entry left by a removed server of the same URL is replaced,
  // its stopped mark with it.
  m_entries[url] = Entry{server, connect};
  m_connects->admit(connect);
}

void DetectedServers::repliesGoOn(const std::string& url,
                                  const std::shared_ptr<AbstractZVIPServer>& listed) {
  const auto entry = m_entries.find(url);
  if (entry != m_entries.end()) {
    entry->second.repliesStopped = false;
    m_connects->setRepliesStopped(entry->second.connect, false);
  }
  if (listed->getStatus() != AbstractZVIPServer::Disconnected)
    return;
  const uint64_t connect = m_connects->request(listed);
  if (entry != m_entries.end() && connect != 0)
    entry->second.connect = connect;
}

void DetectedServers::repliesStopped(const std::string& url) {
  const auto entry = m_entries.find(url);
  if (entry == m_entries.end())
    return;
  // Only the first report of a silence sets the time: stale at 10 s and lost at 40 s keeps 10 s,
  // which makeRoom() compares.
  if (!entry->second.repliesStopped) {
    entry->second.repliesStopped = true;
    entry->second.stoppedAt = std::chrono::steady_clock::now();
  }
  m_connects->setRepliesStopped(entry->second.connect, true);
}

bool DetectedServers::makeRoom() {
  auto oldest = m_entries.end();
  for (auto entry = m_entries.begin(); entry != m_entries.end();) {
    const std::shared_ptr<AbstractZVIPServer> server = entry->second.server.lock();
    if (!server || server->isRemoved()) {
      entry = m_entries.erase(entry);
      continue;
    }
    if (entry->second.repliesStopped && !server->hasConnected() &&
        (oldest == m_entries.end() || entry->second.stoppedAt < oldest->second.stoppedAt))
      oldest = entry;
    ++entry;
  }
  // Forgetting may be enough: with a limit of 1024 and 1024 entries, 3 of them gone, 1021 remain
  // and no server is removed.
  if (m_entries.size() < limit())
    return true;
  if (oldest == m_entries.end())
    return false;
  if (const std::shared_ptr<AbstractZVIPServer> server = oldest->second.server.lock())
    server->remove(true);
  m_entries.erase(oldest);
  return true;
}

}  // namespace Zorvan
