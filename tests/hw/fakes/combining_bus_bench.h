#pragma once

// Scopes on a combining bus: each has ports 0 and 1, cables join ports of
// two scopes, and each port pin is an input or drives a level. A sensed
// port reads high only when the cabled peer's pin drives high; an open pin
// reads low. A scope that never answers senses low and drives nothing.
// Every pin call is recorded, and a call made while another thread has a
// pin driven high counts as two bus walks overlapping.

#include "devices/abstract_combi_detect.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Zorvan::Test {

class CombiningBusBench {
public:
  // Returns the new scope's number.
  size_t addScope(bool answers = true);
  // The detector of a scope, for its driver to own.
  std::unique_ptr<AbstractCombiDetect> makeDetector(size_t scope);

  void plug(size_t scopeA, uint64_t portA, size_t scopeB, uint64_t portB);
  // Pulls the cable at that port, whichever its other end.
  void pull(size_t scope, uint64_t port);

  // Time each pin call takes, as the instruments' serial bus would.
  void setPinCallCost(std::chrono::microseconds cost);

  size_t pinCalls() const;
  // "3.drive(1,1)", "0.sense(0)=1", in order.
  std::vector<std::string> calls() const;
  void clearCalls();
  bool overlapSeen() const;
  bool isEnabled(size_t scope) const;

  // Detector entry points.
  bool sense(size_t scope, uint64_t port);
  void drive(size_t scope, uint64_t port, bool level);
  void setEnabled(size_t scope, bool enabled);

private:
  using PortKey = std::pair<size_t, uint64_t>;
  struct Pin {
    bool output = false;
    bool level = false;
    std::thread::id driver;
  };
  struct Scope {
    bool answers = true;
    bool enabled = false;
    Pin pins[2];
  };

  // The caller holds m_mutex.
  void notePinCall(std::string call);

  mutable std::mutex m_mutex;
  std::vector<Scope> m_scopes;
  std::map<PortKey, PortKey> m_cables;
  std::vector<std::string> m_calls;
  bool m_overlap = false;
  std::chrono::microseconds m_cost{0};
};

}  // namespace Zorvan::Test
