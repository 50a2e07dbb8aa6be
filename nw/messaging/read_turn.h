#pragma once

#include <mutex>

namespace Zorvan::Nw {

// Who reads a connection's socket and its read-ahead: the I/O strand, or a
// caller of sendAndWait that reads its own response instead of waiting for
// the strand to hand it over. One at a time; the mutex orders what each of
// them leaves in the read-ahead for the next. It also knows whether a wait
// for a readable socket is pending, so that there is never more than one
// and a caller can leave one behind instead of waking the strand.
class ReadTurn {
public:
  // The strand's claim. False while a caller reads: the strand is then
  // marked as wanting the turn, and the caller restarts its read on release.
  bool takeForStrand() {
    std::lock_guard lock(m_mutex);
    if (m_taken) {
      m_strandWaiting = true;
      return false;
    }
    m_taken = true;
    return true;
  }
  // A caller's claim; false while anyone else reads.
  bool takeForCaller() {
    std::lock_guard lock(m_mutex);
    if (m_taken)
      return false;
    m_taken = true;
    return true;
  }
  // True when the strand asked for the turn meanwhile and must be restarted.
  bool release() {
    std::lock_guard lock(m_mutex);
    m_taken = false;
    const bool restart = m_strandWaiting;
    m_strandWaiting = false;
    return restart;
  }

  // What a caller that gives the turn back must do for the strand.
  enum class Next { nothing, restartStrand, watchReadable };
  // A caller's release. leftOnlyTheSocket: the caller left the strand
  // nothing to take in but what the socket has yet to bring. When the
  // strand asked for the turn meanwhile and no wait is pending, a wait for a
  // readable socket does all the strand would: it is marked pending here,
  // and the caller starts it.
  Next releaseByCaller(bool leftOnlyTheSocket) {
    std::lock_guard lock(m_mutex);
    m_taken = false;
    const bool wanted = m_strandWaiting;
    m_strandWaiting = false;
    if (!wanted)
      return Next::nothing;
    if (!leftOnlyTheSocket || m_watching)
      return Next::restartStrand;
    m_watching = true;
    return Next::watchReadable;
  }

  // False when a wait for a readable socket is pending already; else marks
  // one as pending, which the caller then starts.
  bool startWatching() {
    std::lock_guard lock(m_mutex);
    if (m_watching)
      return false;
    m_watching = true;
    return true;
  }
  // The pending wait has completed.
  void watchingEnded() {
    std::lock_guard lock(m_mutex);
    m_watching = false;
  }

private:
  std::mutex m_mutex;
  bool m_taken = false;
  bool m_strandWaiting = false;
  bool m_watching = false;
};

}  // namespace Zorvan::Nw
