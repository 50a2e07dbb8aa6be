/*
 * Answers requests for the server's name and the legacy probe on an accepted connection, and
 * leaves other commands to the base class.
 */
#include "server_connection.h"

#include "internal_command.h"

namespace Zorvan::Nw {

ServerConnection::ServerConnection(std::string name, SocketVariant socket)
    : Connection(std::move(socket), false), m_name(std::move(name)) {}

std::shared_ptr<Message> ServerConnection::handleInternalCommand(
    const std::shared_ptr<Message>& message) {
  // Answered whatever the message's type.
  switch (message->command()) {
  case InternalCommand::serverName:
    // The size counts the name's bytes without a terminating null: "abc" gives 3.
    return Message::createResponse(message->requestId(), InternalCommand::serverName,
                                   static_cast<uint32_t>(m_name.size()), m_name.data());
  case InternalCommand::legacyProbe:
    return Message::createResponse(message->requestId(), InternalCommand::legacyProbe, 0, nullptr);
  default:
    return Connection::handleInternalCommand(message);
  }
}

}  // namespace Zorvan::Nw
