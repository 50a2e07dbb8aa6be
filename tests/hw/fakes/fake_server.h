#pragma once

// A network instrument server that never connects anywhere and recognises
// only the base's input/output codes: enough for tests of what names
// servers and hands their events on.

#include "network/abstract_zvip_server.h"

#include <string>

namespace Zorvan::Test {

class FakeServer : public AbstractZVIPServer {
public:
  FakeServer() : AbstractZVIPServer("fake.invalid", false) {}

  bool hasOpenDevice() const override { return false; }
  const std::string& getId() const override {
    static const std::string id = "FAKE";
    return id;
  }
  Version getVersion() const override { return {}; }
  std::string getDescription() const override { return {}; }
};

}  // namespace Zorvan::Test
