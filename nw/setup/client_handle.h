#pragma once

#include "client.h"

#include <zorvan/nw.h>

#include <memory>

// What a zorvan_nw_client pointer points to: one shared reference to the
// client; its pending operations hold others.
struct _zorvan_nw_client {
  std::shared_ptr<Zorvan::Nw::Client> client;
};
