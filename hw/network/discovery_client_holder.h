#pragma once

#include <zorvan/nw.h>

#include <functional>

namespace Zorvan::Network {

// One discovery client of the network library looking for the given service
// names, and the function its reports go to. Construction throws when the
// library refuses.
class DiscoveryClientHolder {
public:
  using Callback = std::function<void(const zorvan_nw_discovery_record*)>;

  explicit DiscoveryClientHolder(const char* const* names);
  // Deletes the client, which stops its probing first.
  ~DiscoveryClientHolder();

  DiscoveryClientHolder(const DiscoveryClientHolder&) = delete;
  DiscoveryClientHolder& operator=(const DiscoveryClientHolder&) = delete;

  // Removes the library's callback first, so that the stored function is
  // not running when it is replaced. An empty function stops the probing
  // and leaves the stored one in place, never to be called again. Once this
  // has returned no report runs the old function.
  void setCallback(Callback callback);

private:
  static void trampoline(void* holder, const zorvan_nw_discovery_record* record);

  zorvan_nw_discovery_client* m_client = nullptr;
  Callback m_callback;
};

}  // namespace Zorvan::Network
