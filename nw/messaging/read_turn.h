#pragma once

#include <mutex>

namespace Zorvan::Nw {

// Who reads a connection's socket and its read-ahead: the I/O strand, or a
// caller of sendAndWait that reads its own response instead of waiting for
// the strand to hand it over. One at a time; the mutex orders what each of
// them leaves in the read-ahead for the next.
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

private:
  std::mutex m_mutex;
  bool m_taken = false;
  bool m_strandWaiting = false;
};

}  // namespace Zorvan::Nw
