/*
 * Finds and opens scopes through a shared registry, and tears one down in order.
 */
#include "network/connect_scope.h"

#include "core/living_contexts.h"

namespace Zorvan::Network {

namespace {

using Scopes = LivingContexts<ConnectScope>;

}  // namespace

std::shared_ptr<ConnectScope> ConnectScope::current() { return Scopes::instance().current(); }

std::shared_ptr<ConnectScope> ConnectScope::open() { return Scopes::instance().open(); }

void ConnectScope::close() {
  Scopes::instance().close(*this);
  // Closed before the workers stop, which would otherwise wait for jobs still blocked on the
  // network.
  m_attempts.close();
  m_workers.stop();
}

}  // namespace Zorvan::Network
