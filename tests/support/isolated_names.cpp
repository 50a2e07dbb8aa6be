/*
 * Builds a private name resolution setup in order: namespaces first, then the two files, their
 * bind mounts, and last the name server, which so starts inside the new network. A failure on the
 * way is kept as text for whyNotIsolated instead of being thrown. The other calls talk to the
 * server in lines, and need it to have started.
 */
#include "support/isolated_names.h"

#include <exception>
#include <fstream>

namespace Zorvan::Test {

IsolatedNames::IsolatedNames(const std::vector<HostEntry>& hosts)
    : m_network(IsolationOptions{.mount = true}) {
  if (!m_network.whyNotIsolated().empty())
    return;
  try {
    {
      // The inner scope closes the file, so its contents are written out before it is mounted.
      std::ofstream file(m_directory.file("hosts"));
      for (const HostEntry& entry : hosts)
        file << entry.address << ' ' << entry.name << '\n';
    }
    {
      // One quick attempt: a swallowed query must not hold a lookup long.
      std::ofstream file(m_directory.file("resolv.conf"));
      file << "nameserver 127.0.0.1\noptions timeout:1 attempts:1\n";
    }
    m_network.bindMount(m_directory.file("hosts"), "/etc/hosts");
    m_network.bindMount(m_directory.file("resolv.conf"), "/etc/resolv.conf");
    m_nameServer =
        std::make_unique<ChildProcess>(pythonCommand(testDataPath("support/name_server.py")));
    if (m_nameServer->readLine(std::chrono::seconds(60)) != "ready")
      m_failure = "the private name server did not start";
  } catch (const std::exception& error) {
    m_failure = error.what();
  }
}

IsolatedNames::~IsolatedNames() { m_nameServer.reset(); }

std::string IsolatedNames::whyNotIsolated() const {
  if (std::string why = m_network.whyNotIsolated(); !why.empty())
    return why;
  return m_failure;
}

void IsolatedNames::swallowQueries(bool swallow) {
  m_nameServer->writeLine(swallow ? "swallow" : "answer");
  // Queries told before the answer are skipped.
  while (auto line = m_nameServer->readLine(std::chrono::seconds(60))) {
    if (*line == "ok")
      return;
  }
}

std::optional<std::string> IsolatedNames::nextQuery(std::chrono::milliseconds limit) {
  auto line = m_nameServer->readLine(limit);
  // A line of another kind is consumed and gives nothing, as a timeout does.
  if (!line || line->rfind("query ", 0) != 0)
    return std::nullopt;
  return line->substr(6);
}

}  // namespace Zorvan::Test
