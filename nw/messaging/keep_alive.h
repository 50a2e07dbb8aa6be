#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

namespace Zorvan::Nw {

// The keep-alive's judgement of one connection's peer, from what this end
// can see: when the peer's bytes were last read, whether more wait unread
// in this end's socket, and how much of this end's bytes the peer's kernel
// has acknowledged. No I/O of its own: the connection looks when
// nextLook() says, and sends the pings and ends the connection it is told
// to.
//
// A ping goes out every period unless one waits in this end's own queue
// still or the peer's kernel holds one that is not answered yet. The peer
// is given up once nothing has come from it for two whole periods and it
// takes nothing either:
//  - while this end's ping still waits behind what this end sent before
//    it, the peer's kernel acknowledging bytes is the peer taking them (a
//    slow reader empties its socket slowly; this end's backlog is not its
//    fault);
//  - once the peer's kernel has held the ping, unanswered, for a whole
//    period, what it acknowledges counts no more (the kernel of a stopped
//    process takes whatever trickles to it until its buffer is full).
// Bytes from the peer that wait unread in this end's socket count as
// received: an end that is not reading, or whose read comes after the
// look, must not blame its peer. (The connection does not count them while
// it has stopped reading for the answers that the peer itself leaves
// unread.)
// Two periods, not one: a peer's own ping is late by as long as the
// callback that holds its connection when it falls due, so a live reader
// whose callbacks each return within a period is heard from at least every
// two periods, whatever its backlog.
class KeepAlive {
public:
  using Clock = std::chrono::steady_clock;

  // What a look saw.
  struct Sight {
    Clock::time_point now;
    // When bytes from the peer were last read.
    Clock::time_point lastReceipt;
    // Bytes from the peer wait unread in this end's socket for reasons of
    // this end's own.
    bool unreadBytes = false;
    // All bytes of this end that the peer's kernel has acknowledged; empty
    // when the kernel cannot tell.
    std::optional<uint64_t> acknowledged;
  };
  enum class Verdict { keep, sendPing, giveUp };

  // The connection starts at sight.now; its first ping is due a period
  // later.
  KeepAlive(const Sight& start, Clock::duration period);

  // Takes effect from the next ping.
  void setPeriod(Clock::duration period) { m_period = period; }
  Clock::duration period() const { return m_period; }

  Verdict look(const Sight& sight);
  // The ping asked for has been queued.
  void pingQueued(Clock::time_point now);
  // The ping's last byte has been handed to the kernel, which had then
  // been handed `handed` bytes of this end in all (empty when it cannot
  // tell).
  void pingWritten(Clock::time_point now, std::optional<uint64_t> handed);

  // When the next look is due: the next ping, or the moment the peer would
  // be given up if nothing changes, or a look whether the kernel holds
  // the ping just written.
  Clock::time_point nextLook() const;

private:
  enum class Ping { none, queued, inKernel, held };

  void noteIntake(const Sight& sight);
  void notePingHeld(const Sight& sight);
  // Something came from the peer since the ping went out.
  bool pingAnswered() const;
  // Since when the peer has been seen taking nothing; empty when nothing
  // tells until the next ping.
  std::optional<Clock::time_point> takingNothingSince() const;

  Clock::duration m_period;
  Clock::time_point m_nextPing;
  Clock::time_point m_lastReceipt;
  std::optional<uint64_t> m_acknowledged;
  // The look that first saw the kernel acknowledge more than before.
  Clock::time_point m_lastIntake;
  Ping m_ping = Ping::none;
  Clock::time_point m_pingQueuedAt;
  Clock::time_point m_pingWrittenAt;
  // Where the ping ends in this end's byte stream.
  std::optional<uint64_t> m_pingEnd;
  Clock::time_point m_pingHeldSince;
  // While the ping is in the kernel but not seen held: looks come soon
  // after the write and then less often.
  Clock::time_point m_nextHoldLook;
  Clock::duration m_holdLookInterval{};
};

}  // namespace Zorvan::Nw
