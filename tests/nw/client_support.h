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
  // The client variable's value when the status callback ran.
  zorvan_nw_client* clientAtStatus = nullptr;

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

#include "support/isolated_names.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

namespace Zorvan::Test {

// Names every client test resolves inside its private namespace.
std::vector<HostEntry> clientTestHosts();

// The certificates of make_certificates.sh, made once per program, with
// their root trusted as the system trust store (SSL_CERT_FILE, an empty
// SSL_CERT_DIR).
class TestCertificates {
public:
  static const TestCertificates& get();
  std::string path(const std::string& file) const { return m_directory.file(file); }
  // SHA-256 of the certificate's DER as 64 upper-case hex digits (Python).
  std::string fingerprint(const std::string& certificate) const;
  // The subject in OpenSSL's one-line form (openssl x509 -nameopt compat).
  std::string subject(const std::string& certificate) const;

private:
  TestCertificates();
  TemporaryDirectory m_directory;
  TemporaryDirectory m_emptyDirectory;
};

// Each test in a private network and mount namespace with the client test
// hosts, the library started inside; skips where that is impossible.
class ClientWorldTest : public ::testing::Test {
protected:
  void SetUp() override;
  void TearDown() override;

  std::unique_ptr<IsolatedNames> m_names;
  bool m_started = false;
};

}  // namespace Zorvan::Test
