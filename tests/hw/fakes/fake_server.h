#pragma once

// A network instrument server that recognises only the base's input/output
// codes and speaks no protocol: connected once its plain connect is made.
// Enough for tests of what names servers, hands their events on, and lists
// and connects them.

#include "network/abstract_zvip_server.h"

#include <string>
#include <utility>

namespace Zorvan::Test {

class FakeServer : public AbstractZVIPServer {
public:
  explicit FakeServer(std::string url = "fake.invalid")
      : AbstractZVIPServer(std::move(url), false) {}
  ~FakeServer() override { stopConnectThread(); }

  bool hasOpenDevice() const override { return false; }
  const std::string& getId() const override {
    static const std::string id = "FAKE";
    return id;
  }
  Version getVersion() const override { return {}; }
  std::string getDescription() const override { return {}; }
};

}  // namespace Zorvan::Test
