#pragma once

#include "support/gate.h"

#include <chrono>
#include <memory>

namespace Zorvan::Test {

// Where a handler on a library thread stops until the test lets it go. The
// handler keeps a share of it, so what it waits on stays valid for as long
// as it waits, whenever the test's scope ends.
struct HoldPoint {
  Gate reached;
  Gate released;

  void stopHere() {
    reached.open();
    released.wait();
  }
};

// The test's side of a hold point: it lets the handler go when the test
// says, and at the latest when the hold goes out of scope, by a failed
// assertion or an exception too. Declared after an object whose end waits
// for the handler (a server handle whose delete waits for a callback under
// way), it goes first and so lets the handler go before that wait.
class HandlerHold {
public:
  HandlerHold() = default;
  ~HandlerHold() { release(); }
  HandlerHold(const HandlerHold&) = delete;
  HandlerHold& operator=(const HandlerHold&) = delete;

  // For the handler to keep, by value.
  std::shared_ptr<HoldPoint> point() const { return m_point; }
  // False when no handler reached the point within the limit.
  bool waitReached(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    return m_point->reached.waitFor(limit);
  }
  void release() { m_point->released.open(); }

private:
  std::shared_ptr<HoldPoint> m_point = std::make_shared<HoldPoint>();
};

}  // namespace Zorvan::Test
