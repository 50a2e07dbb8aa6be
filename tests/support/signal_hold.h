#pragma once

#include "support/gate.h"
#include "support/handler_hold.h"

#include <boost/signals2/connection.hpp>
#include <boost/signals2/signal.hpp>

#include <atomic>
#include <memory>

namespace Zorvan::Test {

// Holds the first emission of one event on a signal whose first argument is
// the event, ahead of every other slot, until released; then tells when
// every slot has been handed it.
//
// The slots own the gates they open. A slot may still run on the emitting
// thread when the hold goes: the held one wakes from its release, and a
// later event of the kind opens handedOver again; disconnecting never waits
// for a slot that has begun.
template <typename Signal, typename Event>
class SignalHold {
  struct Gates {
    HoldPoint point;
    Gate handedOver;
    std::atomic<bool> taken{false};
  };
  const std::shared_ptr<Gates> m_gates = std::make_shared<Gates>();

public:
  SignalHold(Signal& signal, Event held)
      : m_before(signal.connect(
          [gates = m_gates, held](Event event, const auto&... /*value*/) {
            if (event != held || gates->taken.exchange(true))
              return;
            gates->point.stopHere();
          },
          boost::signals2::at_front)),
        m_after(signal.connect(
          [gates = m_gates, held](Event event, const auto&... /*value*/) {
            if (event == held)
              gates->handedOver.open();
          },
          boost::signals2::at_back)) {}
  ~SignalHold() { release(); }
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

  void release() { m_gates->point.released.open(); }

  Gate& reached = m_gates->point.reached;
  Gate& handedOver = m_gates->handedOver;

private:
  boost::signals2::scoped_connection m_before;
  boost::signals2::scoped_connection m_after;
};

}  // namespace Zorvan::Test
