#pragma once

#include "connection.h"

#include <string>

namespace Zorvan::Nw {

// A connection a server accepted: it also answers the legacy probe and tells
// its server's name.
class ServerConnection : public Connection {
public:
  ServerConnection(std::string name, SocketVariant socket);

  const std::string& name() const { return m_name; }

protected:
  std::shared_ptr<Message> handleInternalCommand(const std::shared_ptr<Message>& message) override;

private:
  std::string m_name;
};

}  // namespace Zorvan::Nw
