// zorvan_nw_generate_self_signed_certificate: a new RSA key and a certificate
// signed by it, written as PEM files.
#include "c_boundary.h"

#include <zorvan/nw.h>

#include <openssl/bn.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

using namespace Zorvan::Nw;

namespace {

template <auto Free>
struct Freer {
  template <typename T>
  void operator()(T* object) const {
    Free(object);
  }
};

using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using KeyContext = std::unique_ptr<EVP_PKEY_CTX, Freer<EVP_PKEY_CTX_free>>;
using Certificate = std::unique_ptr<X509, Freer<X509_free>>;
using Number = std::unique_ptr<BIGNUM, Freer<BN_free>>;
using File = std::unique_ptr<FILE, Freer<std::fclose>>;

Key generateRsaKey(int bits) {
  Number exponent(BN_new());
  KeyContext context(EVP_PKEY_CTX_new_id(EVP_PKEY_RSA, nullptr));
  if (!exponent || !context || BN_set_word(exponent.get(), RSA_F4) != 1 ||
      EVP_PKEY_keygen_init(context.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(context.get(), bits) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(context.get(), exponent.get()) != 1)
    return {};
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen(context.get(), &key) != 1)
    return {};
  return Key(key);
}

// Adds (field, value) pairs up to the first null field name or value.
bool addEntries(X509_NAME* name, const char** entries) {
  if (entries == nullptr)
    return true;
  if (name == nullptr)
    return false;
  for (; entries[0] != nullptr && entries[1] != nullptr; entries += 2) {
    if (X509_NAME_add_entry_by_txt(name, entries[0], MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(entries[1]), -1, -1,
                                   0) != 1)
      return false;
  }
  return true;
}

Certificate makeCertificate(EVP_PKEY* key, int days, const char** issuer, const char** subject) {
  Certificate certificate(X509_new());
  if (!certificate || X509_set_pubkey(certificate.get(), key) != 1)
    return {};
  // A validity the certificate's time format cannot hold (past year 9999)
  // must fail here rather than leave an unreadable certificate.
  if (X509_gmtime_adj(X509_getm_notBefore(certificate.get()), 0) == nullptr ||
      X509_gmtime_adj(X509_getm_notAfter(certificate.get()),
                      static_cast<long>(static_cast<int64_t>(days) * 86400)) == nullptr)
    return {};
  if (!addEntries(X509_get_issuer_name(certificate.get()), issuer) ||
      !addEntries(X509_get_subject_name(certificate.get()), subject))
    return {};
  if (X509_sign(certificate.get(), key, EVP_sha512()) <= 0)
    return {};
  return certificate;
}

// A file written beside its final path and renamed over it once complete:
// a link at the path is replaced, never followed, and a file that another
// user owns or that others hold open is replaced, never rewritten.
class ReplacingFile {
public:
  ReplacingFile(const char* path, mode_t mode) : m_path(path) {
    const std::string::size_type slash = m_path.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : m_path.substr(0, slash + 1);
    for (int attempt = 0; attempt < 16 && !m_file; ++attempt) {
      unsigned char random[8];
      if (RAND_bytes(random, sizeof random) != 1)
        return;
      char suffix[2 * sizeof random + 1];
      for (size_t i = 0; i < sizeof random; ++i)
        std::snprintf(suffix + 2 * i, 3, "%02x", random[i]);
      m_temporary = folder + ".zorvan-" + suffix + ".tmp";
      const int descriptor = ::open(m_temporary.c_str(),
                                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
      if (descriptor < 0) {
        if (errno == EEXIST)
          continue;
        return;
      }
      // The mode asked for exactly, whatever the umask: a key readable by
      // its owner only, a certificate anyone may read.
      if (::fchmod(descriptor, mode) != 0 || !(m_file = File(::fdopen(descriptor, "w")))) {
        ::close(descriptor);
        ::unlink(m_temporary.c_str());
        return;
      }
    }
  }
  ~ReplacingFile() {
    if (m_file) {
      m_file.reset();
      ::unlink(m_temporary.c_str());
    }
  }
  ReplacingFile(const ReplacingFile&) = delete;
  ReplacingFile& operator=(const ReplacingFile&) = delete;

  bool isOpen() const { return static_cast<bool>(m_file); }
  FILE* get() const { return m_file.get(); }

  // Closes the file; false, with nothing left behind, when any byte may be
  // lost.
  bool close() {
    const bool flushed = std::fflush(m_file.get()) == 0 && ::fsync(::fileno(m_file.get())) == 0;
    const bool closed = std::fclose(m_file.release()) == 0;
    if (flushed && closed)
      return true;
    ::unlink(m_temporary.c_str());
    return false;
  }
  // Puts the closed file in place of the path; false, with the new file
  // removed and the path untouched, when the path cannot be replaced.
  bool replace() {
    if (::rename(m_temporary.c_str(), m_path.c_str()) == 0)
      return true;
    ::unlink(m_temporary.c_str());
    return false;
  }

private:
  std::string m_path;
  std::string m_temporary;
  File m_file;
};

// The folder of path as the system resolves it, followed by its last name.
std::string resolvedEntry(const char* path) {
  const std::string text = path;
  const std::string::size_type slash = text.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : text.substr(0, slash + 1);
  char* resolved = ::realpath(folder.c_str(), nullptr);
  if (resolved == nullptr)
    return text;
  std::string entry = std::string(resolved) + "/" + text.substr(slash + 1);
  std::free(resolved);
  return entry;
}

// Two texts naming one folder entry get one file: the key followed by the
// certificate. A link at either path is an entry of its own.
bool sameEntry(const char* keyPath, const char* certificatePath) {
  return std::strcmp(keyPath, certificatePath) == 0 ||
         resolvedEntry(keyPath) == resolvedEntry(certificatePath);
}

bool writeKey(FILE* file, EVP_PKEY* key) {
  return PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
}

bool writeCertificate(FILE* file, X509* certificate) {
  return PEM_write_X509(file, certificate) == 1;
}

}  // namespace

extern "C" zorvan_nw_status zorvan_nw_generate_self_signed_certificate(
    const char* key_path, int key_bits, const char* certificate_path, int days_valid,
    const char** issuer, const char** subject) {
  return callGuarded([&]() -> zorvan_nw_status {
    if (key_path == nullptr || certificate_path == nullptr)
      return ZORVAN_NW_STATUS_NULL_POINTER;
    if (RAND_status() != 1 && (RAND_poll() != 1 || RAND_status() != 1))
      return ZORVAN_NW_STATUS_UNKNOWN_ERROR;
    const Key key = generateRsaKey(key_bits);
    if (!key)
      return ZORVAN_NW_STATUS_UNKNOWN_ERROR;
    const Certificate certificate = makeCertificate(key.get(), days_valid, issuer, subject);
    if (!certificate)
      return ZORVAN_NW_STATUS_UNKNOWN_ERROR;

    const bool oneFile = sameEntry(key_path, certificate_path);
    ReplacingFile keyFile(key_path, 0600);
    if (!keyFile.isOpen())
      return ZORVAN_NW_STATUS_RSA_KEY_FILE_OPEN_FAILED;
    if (!writeKey(keyFile.get(), key.get()))
      return ZORVAN_NW_STATUS_RSA_KEY_FILE_WRITE_FAILED;
    if (oneFile) {
      // The key stays the owner's alone, even with the certificate beside it.
      if (!writeCertificate(keyFile.get(), certificate.get()) || !keyFile.close())
        return ZORVAN_NW_STATUS_CERTIFICATE_FILE_WRITE_FAILED;
      if (!keyFile.replace())
        return ZORVAN_NW_STATUS_CERTIFICATE_FILE_OPEN_FAILED;
      return ZORVAN_NW_STATUS_SUCCESS;
    }
    if (!keyFile.close())
      return ZORVAN_NW_STATUS_RSA_KEY_FILE_WRITE_FAILED;
    if (!keyFile.replace())
      return ZORVAN_NW_STATUS_RSA_KEY_FILE_OPEN_FAILED;

    ReplacingFile certificateFile(certificate_path, 0644);
    if (!certificateFile.isOpen()) {
      ::unlink(key_path);
      return ZORVAN_NW_STATUS_CERTIFICATE_FILE_OPEN_FAILED;
    }
    if (!writeCertificate(certificateFile.get(), certificate.get()) || !certificateFile.close()) {
      ::unlink(key_path);
      ::unlink(certificate_path);
      return ZORVAN_NW_STATUS_CERTIFICATE_FILE_WRITE_FAILED;
    }
    if (!certificateFile.replace()) {
      ::unlink(key_path);
      return ZORVAN_NW_STATUS_CERTIFICATE_FILE_OPEN_FAILED;
    }
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}
