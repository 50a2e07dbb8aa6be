/*
 * Connects the server-role set-up to a Client: success and failure both end in its finish(), and
 * hasReported() makes bind() skip the remaining steps once the Client has reported.
 */
#include "client.h"
#include "connection_setup_server.h"
#include "messaging/client_connection.h"

namespace Zorvan::Nw {

// The base is built before m_client, so client is still intact when its strand is read.
ConnectionSetupClientServer::ConnectionSetupClientServer(std::shared_ptr<Client> client,
                                                         TcpSocket socket,
                                                         std::shared_ptr<TlsContext> tlsContext,
                                                         bool tlsRequired)
    : ConnectionSetupServer(client->strand(), std::move(socket), std::move(tlsContext),
                            tlsRequired),
      m_client(std::move(client)) {}

ConnectionSetupClientServer::~ConnectionSetupClientServer() = default;

void ConnectionSetupClientServer::setupFinished() {
  auto connection = std::make_shared<ClientConnection>(std::move(socket()), false);
  connection->start();
  m_client->finish(std::move(connection), ZORVAN_NW_STATUS_SUCCESS);
}

// A null connection goes with the failure status.
void ConnectionSetupClientServer::setupFailed(zorvan_nw_status status) {
  m_client->finish(nullptr, status);
}

bool ConnectionSetupClientServer::isAbandoned() const { return m_client->hasReported(); }

}  // namespace Zorvan::Nw
