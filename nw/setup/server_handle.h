#pragma once

#include "server.h"

#include <zorvan/nw.h>

#include <memory>

// What a zorvan_nw_server pointer points to: one shared reference to the
// server; its pending accept and its set-ups under way hold others.
struct _zorvan_nw_server {
  std::shared_ptr<Zorvan::Nw::Server> server;
};
