/*
 * Holds at most one OpenSSL-allocated string: moving hands the pointer over and leaves the source
 * null, so ownership has a single holder at a time.
 */
#pragma once

#include <openssl/crypto.h>

#include <utility>

namespace Zorvan::Nw {

// Owns a text that OpenSSL allocated (such as X509_NAME_oneline's result)
// and frees it with OpenSSL's own allocator.
class ScopedOpenSSLString {
public:
  ScopedOpenSSLString() = default;
  explicit ScopedOpenSSLString(char* text) : m_text(text) {}
  ~ScopedOpenSSLString() { reset(); }
  ScopedOpenSSLString(ScopedOpenSSLString&& other) noexcept
      : m_text(std::exchange(other.m_text, nullptr)) {}
  ScopedOpenSSLString& operator=(ScopedOpenSSLString&& other) noexcept {
    // Without this test a self-move would free the string and leave the object empty.
    if (this != &other) {
      reset();
      m_text = std::exchange(other.m_text, nullptr);
    }
    return *this;
  }
  ScopedOpenSSLString(const ScopedOpenSSLString&) = delete;
  ScopedOpenSSLString& operator=(const ScopedOpenSSLString&) = delete;

  const char* get() const { return m_text; }
  explicit operator bool() const { return m_text != nullptr; }

  void reset() {
    if (m_text != nullptr)
      OPENSSL_free(m_text);
    // Null here makes a repeated reset, or destruction after one, do nothing.
    m_text = nullptr;
  }

private:
  char* m_text = nullptr;
};

}  // namespace Zorvan::Nw
