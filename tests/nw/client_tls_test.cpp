// The client's TLS peer check against a Python ssl server that takes over
// the set-up connection after the start-TLS exchange: which chains and
// names are accepted, when the caller's verify callback is asked and with
// which texts (checked against Python's hashlib and openssl x509), and the
// hexadecimal formatter behind the fingerprint.
#include "client_support.h"

#include "setup/hex_format.h"

#include "support/child_process.h"

#include <gtest/gtest.h>

#include <stdexcept>

using namespace Zorvan::Nw;
using namespace Zorvan::Test;

namespace {

using ClientTlsTest = ClientWorldTest;

// With none, the connect call gets a null verify callback. The other two give ClientOutcome one
// fingerprint to accept: pinServer that of the certificate the server presents, pinOther that of
// name.pem. In a row that serves name itself the two coincide, so there callbackAsked shows that
// nobody was asked.
enum class Verify { none, pinServer, pinOther };

struct TlsCase {
  const char* name;
  const char* host;      // without the port
  const char* leaf;      // <leaf>-chain.pem and <leaf>.key serve
  Verify verify;
  bool tls12Only;
  // Besides being the expected status, this picks the branch of the test: 0 goes on to finish the
  // set-up over TLS, anything else expects the peer's handshake to fail as well.
  zorvan_nw_status status;
  bool callbackAsked;
};

// The three rows serving other differ just in the callback: without one the name mismatch is
// refused, with a wrong pin it is asked and refused, with the right pin it is asked and accepted.
// The rows that combine pinServer with callbackAsked false show that a matching pin does not
// rescue an untrusted root, an expired certificate or an unsuitable key usage, because the
// callback is not consulted there.
const TlsCase kCases[] = {
    {"chain through an intermediate naming the host", "tls.test", "name", Verify::pinOther, false,
     0, false},
    {"IP host against an IP address of the certificate", "127.0.0.1", "ip", Verify::none, false, 0,
     false},
    {"IP host against a DNS name that reads as the IP", "127.0.0.1", "dnsip", Verify::none, false,
     ZORVAN_NW_STATUS_TLS_HANDSHAKE_FAILED, false},
    {"another name without a callback", "tls.test", "other", Verify::none, false,
     ZORVAN_NW_STATUS_TLS_HANDSHAKE_FAILED, false},
    {"another name, callback pins another fingerprint", "tls.test", "other", Verify::pinOther,
     false, ZORVAN_NW_STATUS_TLS_HANDSHAKE_FAILED, true},
    {"another name, callback pins its fingerprint", "tls.test", "other", Verify::pinServer, false,
     0, true},
    {"untrusted root", "tls.test", "foreign", Verify::pinServer, false,
     ZORVAN_NW_STATUS_TLS_HANDSHAKE_FAILED, false},
    {"self-signed, fingerprint pinned", "tls.test", "self", Verify::pinServer, false,
     ZORVAN_NW_STATUS_TLS_HANDSHAKE_FAILED, false},
    {"expired", "tls.test", "expired", Verify::pinServer, false,
     ZORVAN_NW_STATUS_TLS_HANDSHAKE_FAILED, false},
    {"key usage of key agreement only", "tls.test", "agree", Verify::pinServer, false,
     ZORVAN_NW_STATUS_TLS_HANDSHAKE_FAILED, false},
    {"key usage of digital signature", "tls.test", "sign", Verify::none, false, 0, false},
    {"server limited to TLS 1.2", "tls.test", "name", Verify::none, true,
     ZORVAN_NW_STATUS_TLS_HANDSHAKE_FAILED, false},
};

TEST_F(ClientTlsTest, PeerCheckTable) {
  const TestCertificates& certificates = TestCertificates::get();
  for (const TlsCase& test : kCases) {
    SCOPED_TRACE(test.name);
    const std::string leaf = std::string(test.leaf) + ".pem";
    PythonPeer peer;
    // Declared after the peer and so destroyed before it: the connection is deleted while the peer
    // object still exists, also when continue or a failed assertion leaves the row early.
    ClientOutcome outcome;
    if (test.verify == Verify::pinServer)
      outcome.acceptFingerprint(certificates.fingerprint(leaf));
    else if (test.verify == Verify::pinOther)
      outcome.acceptFingerprint(certificates.fingerprint("name.pem"));
    const uint16_t port = peer.listen();
    // Posted without waiting, since the peer has nobody to accept until the connect below has
    // begun; the matching reply is collected after that call.
    peer.post("accept");
    const std::string host = std::string(test.host) + ":" + std::to_string(port);
    // A return of 0 says that the attempt has begun, not how it ends. The result comes later
    // through onStatus, so the outcome has to outlive the attempt.
    ASSERT_EQ(zorvan_nw_client_connect(
                  host.c_str(), 1, ClientOutcome::onStatus,
                  test.verify == Verify::none ? nullptr : ClientOutcome::onVerify, &outcome,
                  &outcome.connection, &outcome.client),
              0);
    peer.reply();
    // The arguments are command, flags, error code, request id and data, with - for no data. This
    // is the start-TLS request, and the client's plain response is read before the peer switches
    // the stream to TLS.
    peer.command("send 4 0x50 0 9 -");
    EXPECT_EQ(words(peer.command("recv"))[1], "4");
    // Also posted, because the handshake needs the client to take its part meanwhile; its result
    // is the reply read in either branch below.
    peer.post("starttls " + certificates.path(std::string(test.leaf) + "-chain.pem") + " " +
              certificates.path(std::string(test.leaf) + ".key") + (test.tls12Only ? " tls12" : ""));
    if (test.status == 0) {
      EXPECT_EQ(peer.reply(), "tls -");  // no server name in the hello
      // Success is awaited after this message has gone out over the encrypted stream; a finished
      // handshake alone is not yet taken as a finished set-up.
      peer.command("send 3 0xD0 0 0 -");
      EXPECT_EQ(outcome.waitStatus(), 0);
      EXPECT_NE(outcome.connection, nullptr);
      EXPECT_EQ(words(peer.command("recv"))[1], "5");  // the connection runs over TLS
    } else {
      EXPECT_EQ(outcome.waitStatus(), test.status);
      EXPECT_THROW(peer.reply(), std::runtime_error);  // the handshake failed there too
      EXPECT_EQ(outcome.connection, nullptr);
    }
    // Copied once the status is known, when the handshake has been decided and the callback has
    // had its chance to run.
    const auto calls = outcome.verifyCalls();
    if (!test.callbackAsked) {
      EXPECT_TRUE(calls.empty());
      continue;
    }
    // Has to stop the test on failure, as the lines below index the first call. The expected texts
    // come from the leaf file although the server sends a chain, so the callback must be told
    // about the leaf and not the intermediate.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].first, certificates.subject(leaf));
    EXPECT_EQ(calls[0].second, certificates.fingerprint(leaf));
    EXPECT_EQ(calls[0].second.size(), 64u);
  }
}

TEST(HexFormatTest, BytesRenderAsTheFlagsSay) {
  const uint8_t bytes[] = {0x0A, 0xFF};
  // Read from the table, 0x01 gives lower case, 0x02 a 0x prefix, 0x04 a $ prefix, 0x08 an h
  // suffix, and 0x10 drops the spaces. More than one of the three decorations cancels them: 0x06
  // and 0x0E both render plain.
  const std::pair<unsigned, const char*> cases[] = {
      {0x00, "0A FF"}, {0x10, "0AFF"},   {0x03, "0x0a 0xff"}, {0x08, "0Ah FFh"},
      {0x06, "0A FF"}, {0x14, "$0A$FF"}, {0x0E, "0A FF"},     {0x19, "0ahffh"},
  };
  for (const auto& [flags, text] : cases)
    EXPECT_EQ(toHexString(bytes, sizeof bytes, flags), text) << flags;
  EXPECT_EQ(toHexString(bytes, 0, 0), "");
  std::vector<uint8_t> many(70);
  for (size_t i = 0; i < many.size(); ++i)
    many[i] = static_cast<uint8_t>(i);
  // Seventy bytes without separators would need 140 digits, but the result ends at 128, which is
  // 64 bytes. Its last eight digits, from offset 120, are therefore bytes 60 to 63, 3C to 3F.
  const std::string cut = toHexString(many.data(), many.size(), 0x10);
  EXPECT_EQ(cut.size(), 128u);
  EXPECT_EQ(cut.substr(120), "3C3D3E3F");
}

}  // namespace

namespace {

// openssl s_server behind the relay that plays the plain part of the set-up.
TEST_F(ClientTlsTest, OpensslServerAcceptsOrIsRefused) {
  const TestCertificates& certificates = TestCertificates::get();
  struct Case {
    const char* leaf;
    std::vector<std::string> options;
    zorvan_nw_status status;
  };
  const Case cases[] = {
      {"name", {}, 0},
      {"other", {}, ZORVAN_NW_STATUS_TLS_HANDSHAKE_FAILED},
      {"name", {"-tls1_2"}, ZORVAN_NW_STATUS_TLS_HANDSHAKE_FAILED},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.leaf);
    // The relay takes leaf, key and intermediate as separate files, unlike the Python peer, which
    // gets one chain file. Extra s_server options follow these three.
    std::vector<std::string> arguments = {certificates.path(std::string(test.leaf) + ".pem"),
                                          certificates.path(std::string(test.leaf) + ".key"),
                                          certificates.path("inter.pem")};
    arguments.insert(arguments.end(), test.options.begin(), test.options.end());
    ChildProcess relay(pythonCommand(testDataPath("nwpeer/tls_relay.py"), arguments));
    const auto port = relay.readLine(std::chrono::seconds(60));
    ASSERT_TRUE(port.has_value());
    ClientOutcome outcome;
    // The relay's first line carries the port after a five-character prefix, which substr drops.
    const std::string host = "tls.test:" + port->substr(5);
    ASSERT_EQ(zorvan_nw_client_connect(host.c_str(), 1, ClientOutcome::onStatus, nullptr, &outcome,
                                       &outcome.connection, &outcome.client),
              0);
    // The start-TLS response: command 4, flags 0x90, the request's id 9.
    EXPECT_EQ(relay.readLine(std::chrono::seconds(60)),
              "response 04000000900000000900000000000000");
    if (test.status != 0) {
      EXPECT_EQ(outcome.waitStatus(), test.status);
      EXPECT_EQ(outcome.connection, nullptr);
      continue;
    }
    // Reached just by the accepted case; the refused ones have left the loop without telling the
    // relay to go on.
    relay.writeLine("ready");
    EXPECT_EQ(outcome.waitStatus(), 0);
    ASSERT_NE(outcome.connection, nullptr);
    // The connection's first message, its host-name event, came out of
    // s_server decrypted.
    const auto got = relay.readLine(std::chrono::seconds(60));
    ASSERT_TRUE(got.has_value());
    // Four characters of "got " and sixteen hex digits make up the 20 compared: command 5 in
    // little-endian order, then the flags byte d0 and three zero bytes. What follows is left
    // unchecked.
    EXPECT_EQ(got->substr(0, 20), "got 05000000d0000000");
  }
}

}  // namespace
