#pragma once

// A network instrument server that recognises no input/output code: enough
// for tests of what names servers and hands their events on.

#include "network/abstract_zvip_server.h"

#include <cstdint>

namespace Zorvan::Test {

class FakeServer : public AbstractZVIPServer {
public:
  uint32_t io(uint32_t, const void*, uint32_t, void*, uint32_t*) override { return 2; }
};

}  // namespace Zorvan::Test
