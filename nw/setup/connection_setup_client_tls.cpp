// The switch of the client's set-up to TLS and the check of the server's
// certificate.
#include "connection_setup_client.h"

#include "OpenSSLScopedTypes.h"
#include "hex_format.h"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/system/system_error.hpp>

#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace Zorvan::Nw {

namespace {

// A TLS 1.3 server proves its key with a signature. The default server
// purpose also lets a leaf through whose key usage allows key agreement or
// encipherment only; such a certificate was not issued for this.
bool mayProveTls13Server(boost::asio::ssl::verify_context& context) {
  X509_STORE_CTX* store = context.native_handle();
  if (X509_STORE_CTX_get_error_depth(store) != 0)
    return true;
  X509* leaf = X509_STORE_CTX_get_current_cert(store);
  if (leaf == nullptr)
    return false;
  if ((X509_get_extension_flags(leaf) & EXFLAG_KUSAGE) == 0)
    return true;
  return (X509_get_key_usage(leaf) & KU_DIGITAL_SIGNATURE) != 0;
}

}  // namespace

// Held by the TLS stream, which may outlive the set-up inside the
// connection: it must not keep the set-up alive.
struct ConnectionSetupClient::PeerVerifier {
  std::weak_ptr<ConnectionSetupClient> setup;

  bool operator()(bool preverified, boost::asio::ssl::verify_context& context) const {
    const auto owner = setup.lock();
    return owner && owner->verifyCertificate(preverified, context);
  }
};

void ConnectionSetupClient::startTLShandshake() {
  TlsStream& tls = switchToTls(m_socket, m_tlsContext);
  m_lowestLayer = &tls.next_layer();
  tls.set_verify_mode(boost::asio::ssl::verify_peer);
  boost::system::error_code error;
  tls.set_verify_callback(PeerVerifier{weak_from_this()}, error);
  if (error)
    throw boost::system::system_error(error, "set_verify_callback");
  tls.async_handshake(boost::asio::ssl::stream_base::client,
                      bind([this](const boost::system::error_code& error) { onHandshake(error); }));
}

void ConnectionSetupClient::onHandshake(const boost::system::error_code& error) {
  if (error) {
    fail(ZORVAN_NW_STATUS_TLS_HANDSHAKE_FAILED);
    return;
  }
  m_tlsEstablished = true;
  readSetupMessage();
}

bool ConnectionSetupClient::verifyCertificate(bool preverified,
                                              boost::asio::ssl::verify_context& context) {
  // Called from inside OpenSSL: nothing may be thrown through it.
  try {
    if (!mayProveTls13Server(context))
      return false;
    const std::string host = splitHostText(m_client->hostText()).name;
    if (boost::asio::ssl::host_name_verification(host)(preverified, context))
      return true;
    // Only a trusted server certificate that names another host is left to
    // the caller; an untrusted chain is refused whatever its fingerprint.
    if (!preverified)
      return false;
    X509* certificate = X509_STORE_CTX_get_current_cert(context.native_handle());
    if (certificate == nullptr)
      return false;
    const ScopedOpenSSLString subject(
        X509_NAME_oneline(X509_get_subject_name(certificate), nullptr, 0));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(certificate, EVP_sha256(), digest, &length) != 1)
      return false;
    const std::string fingerprint = toHexString(digest, length, HexFlags::noSeparator);
    if (!subject || fingerprint.empty())
      return false;
    return m_client->verify(subject.get(), fingerprint);
  } catch (...) {
    return false;
  }
}

}  // namespace Zorvan::Nw
