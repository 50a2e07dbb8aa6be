#pragma once

#include <atomic>

namespace Zorvan::Nw {

// Why a connection's I/O strand reads nothing more for now, keeping the
// read turn: a peer's requests have left too many answers in the queue, or
// too many messages wait for a callback not yet set. Reading goes on once
// every cause has been lifted; whoever lifts the last one reads on, once.
class ReadPause {
public:
  enum Cause : unsigned { answersQueued = 1u << 0, noCallback = 1u << 1 };

  // On the strand, which has just found the cause: pauses reading while
  // stillDue() holds once the pause is marked, so that a lift from another
  // thread is never missed. True when reading must wait now (a later lift
  // reads on); false when the cause went meanwhile and the strand reads on
  // itself.
  template <typename StillDue>
  bool pauseWhile(Cause cause, const StillDue& stillDue) {
    m_causes.fetch_or(cause);
    if (stillDue())
      return true;
    const unsigned before = m_causes.fetch_and(~cause);
    // Lifted meanwhile by another thread, which reads on; or paused still
    // for the other cause.
    return (before & cause) == 0 || (before & ~cause) != 0;
  }

  // From any thread: true when this lifted the last cause, and the caller
  // must read on.
  bool lift(Cause cause) {
    const unsigned before = m_causes.fetch_and(~cause);
    return (before & cause) != 0 && (before & ~cause) == 0;
  }

  bool isPausedFor(Cause cause) const { return (m_causes.load() & cause) != 0; }

private:
  std::atomic<unsigned> m_causes{0};
};

}  // namespace Zorvan::Nw
