#pragma once

#include "connection.h"

namespace Zorvan::Nw {

// The connection made by the client side of the set-up.
class ClientConnection : public Connection {
public:
  using Connection::Connection;
};

}  // namespace Zorvan::Nw
