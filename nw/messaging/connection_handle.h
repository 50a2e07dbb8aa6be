#pragma once

#include "connection.h"

#include <zorvan/nw.h>

#include <memory>

// What a zorvan_nw_connection pointer points to: one shared reference that
// keeps the connection alive until zorvan_nw_connection_delete.
struct _zorvan_nw_connection {
  std::shared_ptr<Zorvan::Nw::Connection> connection;
};

namespace Zorvan::Nw {

inline zorvan_nw_connection* newConnectionHandle(std::shared_ptr<Connection> connection) {
  return new zorvan_nw_connection{std::move(connection)};
}

}  // namespace Zorvan::Nw
