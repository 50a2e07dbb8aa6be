/*
 * Simulates the pins and cables through which scopes detect each other. A detector made here holds
 * only a scope number and forwards its calls to the bench, where drive stores a pin's level and
 * sense looks up the cabled peer's pin. Scopes, cables and the call log share one mutex, and the
 * simulated call time is spent outside it.
 */
#include "hw/fakes/combining_bus_bench.h"

#include <fmt/format.h>

namespace Zorvan::Test {

namespace {

class BenchCombiDetect final : public AbstractCombiDetect {
public:
  BenchCombiDetect(CombiningBusBench& bench, size_t scope) : m_bench(bench), m_scope(scope) {}

  bool isEnabled() override { return m_bench.isEnabled(m_scope); }
  bool sense(uint64_t port) override { return m_bench.sense(m_scope, port); }
  void setEnabled(bool enabled) override { m_bench.setEnabled(m_scope, enabled); }
  void drive(uint64_t port, bool level) override { m_bench.drive(m_scope, port, level); }

private:
  // Held by reference, so the bench must outlive the detectors it makes.
  CombiningBusBench& m_bench;
  size_t m_scope;
};

}  // namespace

size_t CombiningBusBench::addScope(bool answers) {
  std::lock_guard lock(m_mutex);
  m_scopes.push_back({});
  m_scopes.back().answers = answers;
  // Scopes are only ever appended, so a number stays valid for the life of the bench.
  return m_scopes.size() - 1;
}

std::unique_ptr<AbstractCombiDetect> CombiningBusBench::makeDetector(size_t scope) {
  return std::make_unique<BenchCombiDetect>(*this, scope);
}

void CombiningBusBench::plug(size_t scopeA, uint64_t portA, size_t scopeB, uint64_t portB) {
  std::lock_guard lock(m_mutex);
  // Stored in both directions, so that either end finds its peer with one lookup and pull works
  // from either side.
  m_cables[{scopeA, portA}] = {scopeB, portB};
  m_cables[{scopeB, portB}] = {scopeA, portA};
}

void CombiningBusBench::pull(size_t scope, uint64_t port) {
  std::lock_guard lock(m_mutex);
  const auto found = m_cables.find({scope, port});
  if (found == m_cables.end())
    return;
  // The peer's entry goes first because its key is read through found, which the second erase
  // invalidates.
  m_cables.erase(found->second);
  m_cables.erase(found);
}

void CombiningBusBench::setPinCallCost(std::chrono::microseconds cost) {
  std::lock_guard lock(m_mutex);
  m_cost = cost;
}

size_t CombiningBusBench::pinCalls() const {
  std::lock_guard lock(m_mutex);
  return m_calls.size();
}

std::vector<std::string> CombiningBusBench::calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

// Clears the log only; pins, cables and an overlap already seen stay as they are.
void CombiningBusBench::clearCalls() {
  std::lock_guard lock(m_mutex);
  m_calls.clear();
}

bool CombiningBusBench::overlapSeen() const {
  std::lock_guard lock(m_mutex);
  return m_overlap;
}

bool CombiningBusBench::isEnabled(size_t scope) const {
  std::lock_guard lock(m_mutex);
  return scope < m_scopes.size() && m_scopes[scope].enabled;
}

void CombiningBusBench::setEnabled(size_t scope, bool enabled) {
  std::lock_guard lock(m_mutex);
  if (scope < m_scopes.size())
    m_scopes[scope].enabled = enabled;
}

// Compares the calling thread with the driver of each pin now driven high. If thread A holds scope
// 0 port 1 high, a call from thread B on any scope sets the flag, while further calls from A do
// not.
void CombiningBusBench::notePinCall(std::string call) {
  const std::thread::id self = std::this_thread::get_id();
  for (const Scope& scope : m_scopes) {
    for (const Pin& pin : scope.pins) {
      if (pin.output && pin.level && pin.driver != self)
        m_overlap = true;
    }
  }
  m_calls.push_back(std::move(call));
}

bool CombiningBusBench::sense(size_t scope, uint64_t port) {
  std::chrono::microseconds cost;
  bool high = false;
  {
    std::lock_guard lock(m_mutex);
    cost = m_cost;
    if (scope < m_scopes.size() && port < 2 && m_scopes[scope].answers) {
      // Sensing turns the scope's own pin into an input, which ends any level it was driving.
      m_scopes[scope].pins[port].output = false;
      const auto peer = m_cables.find({scope, port});
      if (peer != m_cables.end() && peer->second.first < m_scopes.size()) {
        const Scope& other = m_scopes[peer->second.first];
        const Pin& pin = other.pins[peer->second.second];
        // After plug(0, 1, 1, 0) and drive(1, 0, true), sense(0, 1) reads high and is logged as
        // "0.sense(1)=1".
        high = other.answers && pin.output && pin.level;
      }
    }
    notePinCall(fmt::format("{}.sense({})={}", scope, port, high ? 1 : 0));
  }
  // Sleeping without the lock lets other threads make pin calls meanwhile, which is how
  // overlapping walks can show up.
  if (cost.count() > 0)
    std::this_thread::sleep_for(cost);
  return high;
}

void CombiningBusBench::drive(size_t scope, uint64_t port, bool level) {
  std::chrono::microseconds cost;
  {
    std::lock_guard lock(m_mutex);
    cost = m_cost;
    // Noted before the pin changes, so a pin that another thread still drives high is seen even
    // when this call takes it over.
    notePinCall(fmt::format("{}.drive({},{})", scope, port, level ? 1 : 0));
    if (scope < m_scopes.size() && port < 2 && m_scopes[scope].answers) {
      Pin& pin = m_scopes[scope].pins[port];
      pin.output = true;
      pin.level = level;
      pin.driver = std::this_thread::get_id();
    }
  }
  if (cost.count() > 0)
    std::this_thread::sleep_for(cost);
}

}  // namespace Zorvan::Test
