// Host names and forward and reverse name lookup, synchronous on the
// caller's thread through the system resolver.
#include "c_boundary.h"
#include "frame.h"

#include <zorvan/nw.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Zorvan::Nw;

namespace {

// Copies as strncpy does: at most capacity bytes, zero-filled when the text
// is shorter, unterminated when it is not; *length becomes the bytes of text
// in the buffer.
void copyText(const std::string& text, char* buffer, size_t* length) {
  // Read before *length is overwritten, since the one variable carries the room in and the count
  // out.
  const size_t capacity = *length;
  // With room for 8, "host" gives its 4 bytes, 4 zeros and a length of 4. With room for 4, "hello"
  // gives "hell", no terminator and again a length of 4, so a length equal to the room means the
  // text is unterminated and perhaps cut.
  const size_t count = std::min(capacity, text.size());
  std::memcpy(buffer, text.data(), count);
  if (count < capacity)
    std::memset(buffer + count, 0, capacity - count);
  *length = count;
}

std::string addressText(const sockaddr* address, socklen_t size) {
  using boost::asio::ip::tcp;
  tcp::endpoint endpoint;
  // Checked ahead of the memcpy, which would otherwise write past the endpoint's storage before
  // resize could object.
  if (size > endpoint.capacity())
    throw std::runtime_error("address too long");
  std::memcpy(endpoint.data(), address, size);
  endpoint.resize(size);
  // Gives the '%' scope (interface name when link-local) as well.
  return endpoint.address().to_string();
}

// Lets a unique_ptr release the whole chain getaddrinfo returned: one freeaddrinfo on its head
// frees every entry.
struct AddressListFree {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Allocates with new[] and includes the terminator. Ownership passes to the caller, and the copy
// must end in a delete[], as freeResult does.
char* copyOut(const std::string& text) {
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  return copy.release();
}

// Frees each text up to the first null entry, then the array itself. The array must therefore end
// in null; a partly filled one works too, as long as the slots after the last text are null.
void freeResult(char** result) {
  if (result == nullptr)
    return;
  for (char** text = result; *text != nullptr; ++text)
    delete[] *text;
  delete[] result;
}

// Resolves host into a null-terminated array of texts that the caller owns: numeric addresses, or
// canonical names when flags holds AI_CANONNAME. *result is written only on success. Exceptions
// from building the texts pass through to the caller.
zorvan_nw_status lookupHost(const char* host, char*** result, int family, int flags) {
  if (!isLibraryInitialized())
    return ZORVAN_NW_STATUS_LIBRARY_NOT_INITIALIZED;
  if (host == nullptr || result == nullptr)
    return ZORVAN_NW_STATUS_NULL_POINTER;
  addrinfo hints{};
  hints.ai_family = family;
  // Fixing the socket type and protocol keeps the resolver from listing the same address once for
  // each kind of socket.
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = flags;
  addrinfo* raw = nullptr;
  const int error = ::getaddrinfo(host, "0", &hints, &raw);
  // Only an unknown name counts as not found; other failures, such as a temporary one of the name
  // server, become the unknown error.
  if (error == EAI_NONAME)
    return ZORVAN_NW_STATUS_HOST_NOT_FOUND;
  if (error != 0)
    return ZORVAN_NW_STATUS_UNKNOWN_ERROR;
  // Owned from here on because addressText and the string copies may throw. It must also outlive
  // canonical, which may point into it.
  const std::unique_ptr<addrinfo, AddressListFree> list(raw);

  std::vector<std::string> texts;
  const char* canonical = list->ai_canonname != nullptr ? list->ai_canonname : host;
  // With AI_CANONNAME every entry yields the same text, so a host with two addresses gives its
  // name twice; canonicalName uses just the first.
  for (const addrinfo* entry = list.get(); entry != nullptr; entry = entry->ai_next)
    texts.push_back((flags & AI_CANONNAME) != 0 ? std::string(canonical)
                                                : addressText(entry->ai_addr, entry->ai_addrlen));

  // One slot more than there are texts. The zero fill supplies the final null and also lets the
  // handler below free an array that copyOut left half filled.
  auto array = std::make_unique<char*[]>(texts.size() + 1);  // zero-filled
  try {
    for (size_t i = 0; i < texts.size(); ++i)
      array[i] = copyOut(texts[i]);
  } catch (...) {
    freeResult(array.release());
    throw;
  }
  *result = array.release();
  return ZORVAN_NW_STATUS_SUCCESS;
}

std::string systemHostName() {
  // The last byte is never offered to gethostname, so the name stays terminated even where the
  // system cuts it without adding a null.
  char name[HOST_NAME_MAX + 1] = {};
  if (::gethostname(name, sizeof name - 1) != 0)
    throw std::runtime_error("gethostname failed");
  return name;
}

// Checks buffer and length before the lookup, so that bad arguments cost no resolver call. On
// failure neither is touched.
zorvan_nw_status canonicalName(const char* host, char* buffer, size_t* length) {
  if (host == nullptr || buffer == nullptr || length == nullptr)
    return ZORVAN_NW_STATUS_NULL_POINTER;
  char** result = nullptr;
  const zorvan_nw_status status = lookupHost(host, &result, AF_UNSPEC, AI_CANONNAME);
  if (status != ZORVAN_NW_STATUS_SUCCESS)
    return status;
  // Frees the array on every way out, including an exception while copyText's string argument is
  // built.
  std::unique_ptr<char*, decltype(&freeResult)> owner(result, &freeResult);
  if (result[0] != nullptr)
    copyText(result[0], buffer, length);
  return ZORVAN_NW_STATUS_SUCCESS;
}

}  // namespace

extern "C" {

zorvan_nw_status zorvan_nw_get_hostname(char* buffer, size_t* length) {
  return initialized([&]() -> zorvan_nw_status {
    if (buffer == nullptr || length == nullptr)
      return ZORVAN_NW_STATUS_NULL_POINTER;
    copyText(systemHostName(), buffer, length);
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

zorvan_nw_status zorvan_nw_get_hostfqdn(char* buffer, size_t* length) {
  return initialized([&]() -> zorvan_nw_status {
    // The host's own name goes through the resolver, so this fails with the lookup's status when
    // that name does not resolve.
    const std::string name = systemHostName();
    return canonicalName(name.c_str(), buffer, length);
  });
}

// lookupHost checks for an initialized library itself. The array it hands out is to be given back
// through zorvan_nw_nslookup_free_result.
zorvan_nw_status zorvan_nw_nslookup(const char* host, char*** result) {
  return callGuarded([&]() -> zorvan_nw_status { return lookupHost(host, result, AF_UNSPEC, 0); });
}

zorvan_nw_status zorvan_nw_nslookup_v4(const char* host, char*** result) {
  return callGuarded([&]() -> zorvan_nw_status { return lookupHost(host, result, AF_INET, 0); });
}

zorvan_nw_status zorvan_nw_nslookup_v6(const char* host, char*** result) {
  return callGuarded([&]() -> zorvan_nw_status { return lookupHost(host, result, AF_INET6, 0); });
}

zorvan_nw_status zorvan_nw_nslookup_cname(const char* host, char* buffer, size_t* length) {
  return initialized([&]() -> zorvan_nw_status { return canonicalName(host, buffer, length); });
}

zorvan_nw_status zorvan_nw_nslookup_reverse(const char* address, char* buffer, size_t* length) {
  return initialized([&]() -> zorvan_nw_status {
    if (address == nullptr || buffer == nullptr || length == nullptr)
      return ZORVAN_NW_STATUS_NULL_POINTER;
    boost::system::error_code error;
    boost::asio::ip::address parsed = boost::asio::ip::make_address_v6(address, error);
    if (error)
      parsed = boost::asio::ip::make_address_v4(address, error);
    if (error)
      return ZORVAN_NW_STATUS_INVALID_ARGUMENT;
    const boost::asio::ip::tcp::endpoint endpoint(parsed, 0);
    char host[NI_MAXHOST] = {};
    // Without NI_NAMEREQD an address with no registered name comes back as
    // its numeric text.
    if (::getnameinfo(endpoint.data(), static_cast<socklen_t>(endpoint.size()), host, sizeof host,
                      nullptr, 0, 0) != 0 ||
        host[0] == '\0')
      return ZORVAN_NW_STATUS_UNKNOWN_ERROR;
    copyText(host, buffer, length);
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

// Takes null as well, and needs no initialized library.
zorvan_nw_status zorvan_nw_nslookup_free_result(char** result) {
  freeResult(result);
  return ZORVAN_NW_STATUS_SUCCESS;
}

}  // extern "C"
