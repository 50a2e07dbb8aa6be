// A TLS server of the library as peers from outside see it: the library's
// own client trusting a certificate the library generated, openssl s_client
// behind a relay that plays the plain start-TLS step, and the library's
// cloud client meeting its cloud server through a relay that takes off
// their preambles.
#include "client_support.h"
#include "echo_server.h"
#include "file_text.h"

#include "support/child_process.h"
#include "support/python.h"
#include "support/temporary_directory.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

using namespace Zorvan::Test;

namespace {

// Inherits everything else, tear-down included, from ClientWorldTest and only puts one step ahead
// of its set-up. The throwaway thread is joined before the base class runs, so just one thread is
// left when the namespace is entered. The step repeats for each test and costs little after the
// first.
class ServerOutsidePeerTest : public ClientWorldTest {
protected:
  void SetUp() override {
    // ThreadSanitizer starts a helper thread with the process's first
    // thread. Made inside the namespace, it would share this thread's
    // file-system context and the namespace could not be left, so every
    // later test would skip.
    std::thread([] {}).join();
    ClientWorldTest::SetUp();
  }
};

// The trust store the library's client loads while it lives.
class TrustStore {
public:
  // The old value is copied into m_previous before setenv runs, because a later setenv may
  // invalidate the pointer getenv returned. The new value reaches only clients that read the
  // variable afterwards, so build this object before connecting.
  explicit TrustStore(const std::string& file) : m_previous(std::getenv("SSL_CERT_FILE")) {
    setenv("SSL_CERT_FILE", file.c_str(), 1);
  }
  // Puts the saved value back, which lets stores nest: in the first test trustBoth is destroyed
  // before trust, so the variable goes from both.pem to server.pem and then to the value it had at
  // the start.
  ~TrustStore() { setenv("SSL_CERT_FILE", m_previous.c_str(), 1); }

private:
  std::string m_previous;
};

// Sends a request and returns the response's data; nothing on failure.
std::optional<std::string> roundTrip(zorvan_nw_connection* connection, uint32_t command,
                                     const std::string& data) {
  // The length is passed along with the pointer, so data may be empty or hold zero bytes.
  zorvan_nw_message* request = nullptr;
  zorvan_nw_message_new_request(command, static_cast<uint32_t>(data.size()), data.data(), &request);
  zorvan_nw_message* response = nullptr;
  // Blocks the calling thread until the answer or the limit, so the side that answers must run on
  // another thread.
  const zorvan_nw_status status =
      zorvan_nw_connection_send_message_and_wait_for_response(connection, request, &response, 60);
  // Sending does not take the request over. Deleting it before the status is looked at covers the
  // failing path as well.
  zorvan_nw_message_delete(request);
  // Callers compare the optional with the expected text. An empty optional differs even from an
  // empty string, so a failure cannot pass for the echo of zero bytes.
  if (status != 0 || response == nullptr)
    return std::nullopt;
  uint32_t size = 0;
  uint8_t* bytes = nullptr;
  uint32_t answeredCommand = 0;
  zorvan_nw_message_data_size(response, &size);
  zorvan_nw_message_data(response, &bytes);
  zorvan_nw_message_command(response, &answeredCommand);
  // Copied by length, since the data may contain zero bytes, and before the response that supplied
  // the pointer is deleted.
  std::string result(reinterpret_cast<const char*>(bytes), size);
  zorvan_nw_message_delete(response);
  // An answer under another command counts as a failure even when its data is right.
  if (answeredCommand != command)
    return std::nullopt;
  return result;
}

// Fixed text despite the name, so a failure repeats exactly. Each byte is bits 13 to 20 of the
// index times the constant: index 0 gives 0, index 1 gives 324027, whose low byte is 187, and
// index 2 gives 648055, whose low byte is 119. Zero bytes occur, so the text has to travel with
// its length.
std::string randomText(size_t size) {
  std::string text(size, '\0');
  for (size_t i = 0; i < size; ++i)
    text[i] = static_cast<char>((i * 2654435761u) >> 13);
  return text;
}

// Runs in three steps: a client without trust is refused, the same server then serves a client
// that trusts its certificate, and a second server does it again from one file. The trust store
// changes between the steps, so their order matters.
TEST_F(ServerOutsidePeerTest, LibraryClientTrustingAGeneratedCertificateIsServed) {
  TemporaryDirectory directory;
  const std::string key = directory.file("server.key");
  const std::string certificate = directory.file("server.pem");
  // Pairs of field and value, ended by the null pointer. CN has to equal the host the clients
  // connect to, or the later check that no verify callback came would not hold.
  const char* name[] = {"O", "Zorvan Tests", "CN", "tls.test", nullptr};
  ASSERT_EQ(zorvan_nw_generate_self_signed_certificate(key.c_str(), 2048, certificate.c_str(), 1,
                                                       name, name),
            0);
  EchoServer server;
  ASSERT_NE(server.handle(), nullptr);
  ASSERT_EQ(zorvan_nw_server_start_ssl_file(server.handle(), certificate.c_str(), key.c_str(),
                                            nullptr),
            0);
  const std::string host = "tls.test:" + std::to_string(server.port());

  {
    // Without trust in it the client refuses the server.
    ClientOutcome refused;
    ASSERT_EQ(zorvan_nw_client_connect(host.c_str(), 1, ClientOutcome::onStatus,
                                       ClientOutcome::onVerify, &refused, &refused.connection,
                                       &refused.client),
              0);
    // The optional is empty when no status came. ASSERT_TRUE asks only whether there is one, and
    // must come before the dereference; the value itself has to be an error.
    const std::optional<zorvan_nw_status> status = refused.waitStatus();
    ASSERT_TRUE(status);
    EXPECT_NE(*status, 0);
  }

  // Starts after the refused attempt, which had to see the old store, and before the next connect,
  // which has to see this one.
  TrustStore trust(certificate);
  ClientOutcome outcome;
  ASSERT_EQ(zorvan_nw_client_connect(host.c_str(), 1, ClientOutcome::onStatus,
                                     ClientOutcome::onVerify, &outcome, &outcome.connection,
                                     &outcome.client),
            0);
  // A missing status fails here too, because an empty optional is not equal to 0.
  ASSERT_EQ(outcome.waitStatus(), 0);
  EXPECT_TRUE(outcome.verifyCalls().empty()) << "the certificate names the host";
  // From no data at all to 1048576 bytes. A TLS record carries at most 16384 bytes of plaintext,
  // so 70000 bytes need at least five records and the largest size at least 64.
  for (const size_t size : {size_t{0}, size_t{17}, size_t{70000}, size_t{1} << 20}) {
    SCOPED_TRACE(size);
    // Small sizes repeat one letter, which reads well in a failure message. Large ones use the
    // patterned text, where lost or swapped pieces change the result.
    const std::string data = size < 1000 ? std::string(size, 'q') : randomText(size);
    EXPECT_EQ(roundTrip(outcome.connection, 4711, data), data);
  }
  // The server announced its host's name, as this namespace names it.
  const char* remote = nullptr;
  // Polled, because the name may arrive after the set-up has already reported success.
  EXPECT_TRUE(eventually([&] {
    return zorvan_nw_connection_get_remote_hostname(outcome.connection, &remote) == 0;
  }));
  char local[256];
  // Goes in as the size of the buffer and comes back as the length of the name, from which the
  // string below is built.
  size_t length = sizeof local;
  ASSERT_EQ(zorvan_nw_get_hostname(local, &length), 0);
  EXPECT_EQ(std::string(remote != nullptr ? remote : ""), std::string(local, length));

  // Equal paths: one file, key first, serves as both.
  const std::string both = directory.file("both.pem");
  ASSERT_EQ(zorvan_nw_generate_self_signed_certificate(both.c_str(), 2048, both.c_str(), 1, name,
                                                       name),
            0);
  EchoServer fromOneFile;
  ASSERT_NE(fromOneFile.handle(), nullptr);
  ASSERT_EQ(zorvan_nw_server_start_ssl_file(fromOneFile.handle(), both.c_str(), both.c_str(),
                                            nullptr),
            0);
  // The second certificate has the same names but a key of its own, so the first store would not
  // vouch for it. The file trusted here also contains that private key.
  TrustStore trustBoth(both);
  ClientOutcome second;
  const std::string secondHost = "tls.test:" + std::to_string(fromOneFile.port());
  ASSERT_EQ(zorvan_nw_client_connect(secondHost.c_str(), 1, ClientOutcome::onStatus,
                                     ClientOutcome::onVerify, &second, &second.connection,
                                     &second.client),
            0);
  ASSERT_EQ(second.waitStatus(), 0);
  EXPECT_EQ(roundTrip(second.connection, 4712, "one file"), "one file");
}

// s_client's report of one handshake through the start-TLS relay: its
// output, ending with "exit N".
std::string opensslClient(uint16_t serverPort, const std::string& options,
                          std::string* request) {
  const TestCertificates& certificates = TestCertificates::get();
  ChildProcess relay(pythonCommand(testDataPath("nwpeer/tls_relay.py"),
                                   {"--to-server", std::to_string(serverPort)}));
  // The relay prints two lines in a fixed order, the server's request and then its own port. The
  // request is handed to the caller only when both have come.
  const std::optional<std::string> requestLine = relay.readLine(std::chrono::seconds(60));
  const std::optional<std::string> portLine = relay.readLine(std::chrono::seconds(60));
  if (!requestLine || !portLine)
    return "no relay";
  *request = requestLine->substr(requestLine->find(' ') + 1);
  // Empty input lets s_client end after the handshake instead of waiting for text. With
  // -verify_return_error a bad chain breaks the handshake rather than just being reported, and
  // 2>&1 brings alerts into the report. The relay is a local object and so stays alive until the
  // command has finished.
  return runCommand("openssl s_client -connect 127.0.0.1:" + portLine->substr(5) +
                    " -servername tls.test -CAfile '" + certificates.path("ca.pem") +
                    "' -verify_return_error -showcerts -msg " + options +
                    " </dev/null 2>&1; echo exit $?");
}

TEST_F(ServerOutsidePeerTest, OpensslClientSeesTls13TheWholeChainAndNoCertificateRequest) {
  const TestCertificates& certificates = TestCertificates::get();
  EchoServer server;
  ASSERT_NE(server.handle(), nullptr);
  // zorvan_nw_server_start_ssl takes the PEM texts themselves, not paths, so the files are read
  // first.
  const std::string chain = fileText(certificates.path("name-chain.pem"));
  const std::string key = fileText(certificates.path("name.key"));
  ASSERT_EQ(zorvan_nw_server_start_ssl(server.handle(), chain.c_str(), key.c_str(), nullptr), 0);

  std::string request;
  const std::string report = opensslClient(server.port(), "", &request);
  // Command 4, a request of default priority, no data.
  EXPECT_EQ(request.substr(0, 16), "0400000050000000") << request;
  // Two digits make a byte. Digits 16 to 23 are left unchecked, and exactly eight zeros must
  // follow, so the request is 32 digits or 16 bytes long.
  EXPECT_EQ(request.substr(24), "00000000") << request;
  EXPECT_NE(report.find("exit 0"), std::string::npos) << report;
  EXPECT_NE(report.find("New, TLSv1.3, Cipher is"), std::string::npos) << report;
  EXPECT_NE(report.find("Verify return code: 0 (ok)"), std::string::npos) << report;
  // s_client numbers the certificates in the order they were sent: 0 is the server's own, 1 its
  // issuer, and a 2 would be the root.
  EXPECT_NE(report.find(" 0 s:C = DE, O = Zorvan Test, CN = tls.test"), std::string::npos)
      << report;
  EXPECT_NE(report.find(" 1 s:CN = Intermediate"), std::string::npos) << report;
  EXPECT_EQ(report.find(" 2 s:"), std::string::npos) << "the root is not sent";
  // Gives the next check its weight: in TLS 1.3 a CertificateRequest would follow this message,
  // and its absence proves something only if the report shows messages of that stage.
  EXPECT_NE(report.find("EncryptedExtensions"), std::string::npos) << "-msg shows the handshake";
  EXPECT_EQ(report.find("CertificateRequest"), std::string::npos) << report;

  // The same server is asked again by a client that offers nothing above TLS 1.2. It must answer
  // with an alert, and no cipher may be agreed.
  const std::string refused = opensslClient(server.port(), "-tls1_2", &request);
  EXPECT_EQ(refused.find("exit 0"), std::string::npos) << refused;
  EXPECT_NE(refused.find("fatal protocol_version"), std::string::npos) << refused;
  EXPECT_NE(refused.find("New, (NONE), Cipher is (NONE)"), std::string::npos) << refused;
}

// An event callback answering every request of its connection.
struct Echo {
  // Static so that it fits the C callback; the Echo arrives as user data. The callback owns the
  // message and deletes it after answering. Other kinds of event are ignored.
  static void onEvent(int32_t kind, zorvan_nw_message* message, void* user) {
    if (kind == ZORVAN_NW_CONNECTION_EVENT_MESSAGE) {
      echoRequest(static_cast<Echo*>(user)->connection, message);
      zorvan_nw_message_delete(message);
    }
  }
  // Borrowed, not owned. Set it before installing the callback, which uses it without a check.
  zorvan_nw_connection* connection;
};

TEST_F(ServerOutsidePeerTest, CloudClientAndCloudServerMeetThroughARelay) {
  const TestCertificates& certificates = TestCertificates::get();
  // The two preambles differ in length, 21 and 30 bytes, so the relay cannot take the same count
  // off both sides.
  const std::string clientPreamble = "zorvan cloud client 7";
  const std::string serverPreamble = "zorvan cloud server 7 (longer)";
  // Hex carries the spaces and brackets through the command line unharmed: 'z' is 0x7a and becomes
  // "7a". Reading the characters as unsigned keeps the table index from going negative.
  const auto hex = [](const std::string& text) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : text)
      out += {digits[c >> 4], digits[c & 15]};
    return out;
  };
  ChildProcess relay(pythonCommand(testDataPath("nwpeer/cloud_relay.py"),
                                   {hex(clientPreamble), hex(serverPreamble)}));
  const std::optional<std::string> portLine = relay.readLine(std::chrono::seconds(60));
  ASSERT_TRUE(portLine);
  const std::string host = "tls.test:" + portLine->substr(5);

  const std::string chain = fileText(certificates.path("name-chain.pem"));
  const std::string key = fileText(certificates.path("name.key"));
  // Outlive the connections, whose callbacks they are.
  Echo serverEcho{nullptr};
  Echo clientEcho{nullptr};
  ClientOutcome server;
  // The cloud server also connects outwards, hence the client-side types. It has no verify
  // callback, unlike the cloud client below.
  ASSERT_EQ(zorvan_nw_client_connect_cloud_server(
                host.c_str(), serverPreamble.data(), serverPreamble.size(), chain.c_str(),
                key.c_str(), nullptr, ClientOutcome::onStatus, &server, &server.connection,
                &server.client),
            0);
  ClientOutcome client;
  ASSERT_EQ(zorvan_nw_client_connect_cloud_client(
                host.c_str(), clientPreamble.data(), clientPreamble.size(),
                ClientOutcome::onStatus, ClientOutcome::onVerify, &client, &client.connection,
                &client.client),
            0);
  // Read only after both connects were issued, since the relay needs both ends. One thread issues
  // them, so neither call may wait for its set-up to finish.
  EXPECT_EQ(relay.readLine(std::chrono::seconds(60)), "met");
  ASSERT_EQ(server.waitStatus(), 0);
  ASSERT_EQ(client.waitStatus(), 0);
  EXPECT_TRUE(client.verifyCalls().empty());
  // Filled in once the set-up has succeeded and before the callback that reads it is installed.
  serverEcho.connection = server.connection;
  ASSERT_EQ(zorvan_nw_connection_set_event_callback(server.connection, Echo::onEvent, &serverEcho),
            0);
  for (const size_t size : {size_t{0}, size_t{5000}, size_t{300000}}) {
    SCOPED_TRACE(size);
    const std::string data = randomText(size);
    EXPECT_EQ(roundTrip(client.connection, 999, data), data);
  }
  // And the other way: the cloud server's side asks, the client answers.
  clientEcho.connection = client.connection;
  ASSERT_EQ(zorvan_nw_connection_set_event_callback(client.connection, Echo::onEvent, &clientEcho),
            0);
  // The client answers from its callback while this thread waits. The server side still has its
  // own event callback, so the response must go to the waiting call and not to that callback.
  EXPECT_EQ(roundTrip(server.connection, 1234, "from the server side"),
            "from the server side");
}

}  // namespace
