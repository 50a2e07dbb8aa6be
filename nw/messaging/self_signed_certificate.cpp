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
#include <cstdio>
#include <cstring>
#include <memory>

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

File openForWriting(const char* path, int flags, mode_t mode) {
  const int descriptor = ::open(path, O_WRONLY | O_CREAT | O_CLOEXEC | flags, mode);
  if (descriptor < 0)
    return {};
  File file(::fdopen(descriptor, (flags & O_APPEND) != 0 ? "a" : "w"));
  if (!file)
    ::close(descriptor);
  return file;
}

// Writes through the file and closes it; false when any byte may be lost.
template <typename Write>
bool writeAndClose(File file, Write write) {
  const bool written = write(file.get()) == 1 && std::fflush(file.get()) == 0;
  return std::fclose(file.release()) == 0 && written;
}

bool sameFile(const char* keyPath, const char* certificatePath) {
  if (std::strcmp(keyPath, certificatePath) == 0)
    return true;
  struct stat key {};
  struct stat certificate {};
  return ::stat(keyPath, &key) == 0 && ::stat(certificatePath, &certificate) == 0 &&
         key.st_dev == certificate.st_dev && key.st_ino == certificate.st_ino;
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

    File keyFile = openForWriting(key_path, O_TRUNC, 0600);
    if (!keyFile)
      return ZORVAN_NW_STATUS_RSA_KEY_FILE_OPEN_FAILED;
    // An existing file keeps its mode on open: the private key must never
    // be readable by others, so the mode is set before any byte is written.
    if (::fchmod(::fileno(keyFile.get()), 0600) != 0) {
      keyFile.reset();
      ::unlink(key_path);
      return ZORVAN_NW_STATUS_RSA_KEY_FILE_WRITE_FAILED;
    }
    if (!writeAndClose(std::move(keyFile), [&](FILE* file) {
          return PEM_write_PrivateKey(file, key.get(), nullptr, nullptr, 0, nullptr, nullptr);
        })) {
      ::unlink(key_path);
      return ZORVAN_NW_STATUS_RSA_KEY_FILE_WRITE_FAILED;
    }

    // Two texts naming one file must append, or the certificate would
    // truncate the key just written.
    File certificateFile = openForWriting(
        certificate_path, sameFile(key_path, certificate_path) ? O_APPEND : O_TRUNC, 0666);
    if (!certificateFile) {
      ::unlink(key_path);
      return ZORVAN_NW_STATUS_CERTIFICATE_FILE_OPEN_FAILED;
    }
    if (!writeAndClose(std::move(certificateFile),
                       [&](FILE* file) { return PEM_write_X509(file, certificate.get()); })) {
      ::unlink(key_path);
      ::unlink(certificate_path);
      return ZORVAN_NW_STATUS_CERTIFICATE_FILE_WRITE_FAILED;
    }
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}
