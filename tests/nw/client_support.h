#pragma once

#include "connection_support.h"

#include <zorvan/nw.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Zorvan::Test {

// The user data of a client attempt: the statuses its callback reported,
// the connection variable the library writes, and what the verify callback
// was asked and answers.
class ClientOutcome {
public:
  static void onStatus(void* user, zorvan_nw_status status);
  static bool onVerify(void* user, const char* subject, const char* fingerprint);

  // The first status, nothing when none came within the limit.
  std::optional<zorvan_nw_status> waitStatus(std::chrono::milliseconds limit = std::chrono::seconds(60));
  std::vector<zorvan_nw_status> statuses();
  // (subject, fingerprint) of every verify call.
  std::vector<std::pair<std::string, std::string>> verifyCalls();
  // The fingerprint the verify callback accepts; any other is refused.
  void acceptFingerprint(const std::string& fingerprint);

  zorvan_nw_connection* connection = nullptr;
  // The connection variable's value when the status callback ran.
  zorvan_nw_connection* connectionAtStatus = nullptr;
  zorvan_nw_client* client = nullptr;

  // Deletes the connection, if one came, and releases the client handle.
  ~ClientOutcome();

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<zorvan_nw_status> m_statuses;
  std::vector<std::pair<std::string, std::string>> m_verifyCalls;
  std::string m_accepted;
};

}  // namespace Zorvan::Test
