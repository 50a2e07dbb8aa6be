/*
 * Wraps a client of the C discovery library so that its reports reach a std::function, by way of a
 * static function that gets the holder back from the context pointer.
 */
#include "network/discovery_client_holder.h"

#include "network/network_exceptions.h"

#include <utility>

namespace Zorvan::Network {

DiscoveryClientHolder::DiscoveryClientHolder(const char* const* names) {
  checkStatus(zorvan_nw_discovery_client_new(names, &m_client));
}

DiscoveryClientHolder::~DiscoveryClientHolder() {
  if (m_client)
    zorvan_nw_discovery_client_delete(m_client);
}

void DiscoveryClientHolder::setCallback(Callback callback) {
  checkStatus(zorvan_nw_discovery_client_set_callback(m_client, nullptr, nullptr));
  if (!callback)
    return;
  m_callback = std::move(callback);
  // The library keeps this address, so the holder must not move while a callback is set.
  checkStatus(zorvan_nw_discovery_client_set_callback(m_client, &trampoline, this));
}

void DiscoveryClientHolder::trampoline(void* holder, const zorvan_nw_discovery_record* record) {
  static_cast<DiscoveryClientHolder*>(holder)->m_callback(record);
}

}  // namespace Zorvan::Network
