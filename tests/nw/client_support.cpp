#include "client_support.h"

namespace Zorvan::Test {

void ClientOutcome::onStatus(void* user, zorvan_nw_status status) {
  auto& self = *static_cast<ClientOutcome*>(user);
  std::lock_guard lock(self.m_mutex);
  self.connectionAtStatus = self.connection;
  self.m_statuses.push_back(status);
  self.m_changed.notify_all();
}

bool ClientOutcome::onVerify(void* user, const char* subject, const char* fingerprint) {
  auto& self = *static_cast<ClientOutcome*>(user);
  std::lock_guard lock(self.m_mutex);
  self.m_verifyCalls.emplace_back(subject, fingerprint);
  return !self.m_accepted.empty() && self.m_accepted == fingerprint;
}

std::optional<zorvan_nw_status> ClientOutcome::waitStatus(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_mutex);
  if (!m_changed.wait_for(lock, limit, [&] { return !m_statuses.empty(); }))
    return std::nullopt;
  return m_statuses.front();
}

std::vector<zorvan_nw_status> ClientOutcome::statuses() {
  std::lock_guard lock(m_mutex);
  return m_statuses;
}

std::vector<std::pair<std::string, std::string>> ClientOutcome::verifyCalls() {
  std::lock_guard lock(m_mutex);
  return m_verifyCalls;
}

void ClientOutcome::acceptFingerprint(const std::string& fingerprint) {
  std::lock_guard lock(m_mutex);
  m_accepted = fingerprint;
}

ClientOutcome::~ClientOutcome() {
  if (connection != nullptr) {
    zorvan_nw_connection_set_event_callback(connection, nullptr, nullptr);
    zorvan_nw_connection_delete(connection);
  }
  if (client != nullptr)
    zorvan_nw_client_release(client);
}

}  // namespace Zorvan::Test
