/*
 * Collects what the library reports to its callbacks so that a test can wait for it, and builds
 * the world the client tests run in. Callbacks and test share the recorded reports under one
 * mutex. Set-up makes the certificates once per process, then the private names, and only then
 * starts the library; tear-down stops the library before the names go.
 */
#include "client_support.h"

namespace Zorvan::Test {

void ClientOutcome::onStatus(void* user, zorvan_nw_status status) {
  auto& self = *static_cast<ClientOutcome*>(user);
  std::lock_guard lock(self.m_mutex);
  self.connectionAtStatus = self.connection;
  self.clientAtStatus = self.client;
  self.m_statuses.push_back(status);
  self.m_changed.notify_all();
}

bool ClientOutcome::onVerify(void* user, const char* subject, const char* fingerprint) {
  auto& self = *static_cast<ClientOutcome*>(user);
  std::lock_guard lock(self.m_mutex);
  self.m_verifyCalls.emplace_back(subject, fingerprint);
  // With no accepted fingerprint set, every certificate is refused. The match is exact, so
  // upper-case hex as fingerprint() prints it is needed.
  return !self.m_accepted.empty() && self.m_accepted == fingerprint;
}

std::optional<zorvan_nw_status> ClientOutcome::waitStatus(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_mutex);
  // The predicate also catches a report that came before the wait began. The report stays in the
  // list, so a second call returns the same first status.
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
    // The callback is removed first, since its user data may be gone once the test ends.
    zorvan_nw_connection_set_event_callback(connection, nullptr, nullptr);
    zorvan_nw_connection_delete(connection);
  }
  if (client != nullptr)
    zorvan_nw_client_release(client);
}

}  // namespace Zorvan::Test

#include "support/child_process.h"
#include "support/python.h"

#include <cstdlib>

namespace Zorvan::Test {

std::vector<HostEntry> clientTestHosts() {
  return {{"127.0.0.1", "tls.test"},  {"127.0.0.1", "other.test"}, {"127.0.0.1", "plain.test"},
          {"127.0.0.2", "three.test"}, {"127.0.0.3", "three.test"}, {"127.0.0.1", "three.test"}};
}

const TestCertificates& TestCertificates::get() {
  static const TestCertificates certificates;
  return certificates;
}

TestCertificates::TestCertificates() {
  runCommand("sh " + testDataPath("nwpeer/make_certificates.sh") + " " + m_directory.path);
  setenv("SSL_CERT_FILE", path("ca.pem").c_str(), 1);
  // An empty directory keeps the system's own authorities out of the trust store.
  setenv("SSL_CERT_DIR", m_emptyDirectory.path.c_str(), 1);
}

std::string TestCertificates::fingerprint(const std::string& certificate) const {
  return runPython("import hashlib, ssl, sys\n"
                   "der = ssl.PEM_cert_to_DER_cert(open(sys.stdin.read()).read())\n"
                   "print(hashlib.sha256(der).hexdigest().upper(), end='')\n",
                   path(certificate));
}

std::string TestCertificates::subject(const std::string& certificate) const {
  std::string line =
      runCommand("openssl x509 -noout -subject -nameopt compat -in " + path(certificate));
  while (!line.empty() && line.back() == '\n')
    line.pop_back();
  // Cuts after the first '=' only: "subject=/CN=x" gives "/CN=x". Without any '=', npos + 1 wraps
  // to 0 and the whole line is returned.
  return line.substr(line.find('=') + 1);
}

void ClientWorldTest::SetUp() {
  TestCertificates::get();
  m_names = std::make_unique<IsolatedNames>(clientTestHosts());
  if (const std::string why = m_names->whyNotIsolated(); !why.empty())
    GTEST_SKIP() << why;
  zorvan_nw_init();
  m_started = true;
}

void ClientWorldTest::TearDown() {
  if (m_started)
    zorvan_nw_fini();
  m_names.reset();
}

}  // namespace Zorvan::Test
