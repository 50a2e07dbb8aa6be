#include "keep_alive.h"

#include <algorithm>

namespace Zorvan::Nw {
namespace {

// The first look whether the kernel holds a ping just written: about a
// round trip on a local network. Each later one comes twice as late, at
// most an eighth of a period, so that a ping held late is seen held soon
// enough, for few looks.
constexpr std::chrono::milliseconds kFirstHoldLook{1};
constexpr int kHoldLooksPerPeriod = 8;

}  // namespace

KeepAlive::KeepAlive(const Sight& start, Clock::duration period)
    : m_period(period),
      m_nextPing(start.now + period),
      m_lastReceipt(start.lastReceipt),
      m_acknowledged(start.acknowledged),
      m_lastIntake(start.now) {}

KeepAlive::Verdict KeepAlive::look(const Sight& sight) {
  m_lastReceipt = std::max(m_lastReceipt, sight.lastReceipt);
  noteIntake(sight);
  if (m_ping == Ping::inKernel)
    notePingHeld(sight);
  if (sight.unreadBytes)
    m_lastReceipt = sight.now;
  const std::optional<Clock::time_point> takingNothing = takingNothingSince();
  if (sight.now - m_lastReceipt >= 2 * m_period && takingNothing &&
      sight.now - *takingNothing >= m_period)
    return Verdict::giveUp;
  if (sight.now < m_nextPing)
    return Verdict::keep;
  // On a grid, so that a look held up by a callback does not put the later
  // pings off; one held up for longer than a period starts it afresh.
  m_nextPing += m_period;
  if (m_nextPing <= sight.now)
    m_nextPing = sight.now + m_period;
  // Never a second ping behind the first in this end's queue; one that has
  // left it goes again while the peer's kernel has not acknowledged it (a
  // receiver whose buffer is full may drop the segments that carry the
  // acknowledgement, and the peer must go on hearing from this end), or
  // once it has been answered.
  if (m_ping == Ping::none || m_ping == Ping::inKernel || (m_ping == Ping::held && pingAnswered()))
    return Verdict::sendPing;
  return Verdict::keep;
}

void KeepAlive::noteIntake(const Sight& sight) {
  if (!sight.acknowledged)
    return;
  if (!m_acknowledged || *sight.acknowledged > *m_acknowledged) {
    // Taken at some moment since the last look: counted as taken now.
    m_lastIntake = sight.now;
    m_acknowledged = sight.acknowledged;
  }
}

void KeepAlive::notePingHeld(const Sight& sight) {
  // Without the kernel's counts the ping counts as held from its write, as
  // though nothing could have been ahead of it.
  if (!m_pingEnd || !sight.acknowledged) {
    m_ping = Ping::held;
    m_pingHeldSince = m_pingWrittenAt;
    return;
  }
  if (*sight.acknowledged >= *m_pingEnd) {
    m_ping = Ping::held;
    m_pingHeldSince = sight.now;
    return;
  }
  if (sight.now >= m_nextHoldLook) {
    m_holdLookInterval = std::min<Clock::duration>(2 * m_holdLookInterval,
                                                   m_period / kHoldLooksPerPeriod);
    m_nextHoldLook = sight.now + m_holdLookInterval;
  }
}

bool KeepAlive::pingAnswered() const { return m_ping != Ping::none && m_lastReceipt > m_pingQueuedAt; }

std::optional<KeepAlive::Clock::time_point> KeepAlive::takingNothingSince() const {
  if (m_ping != Ping::held)
    return m_lastIntake;
  // The peer was heard from after the ping went out: only the next ping
  // can tell whether it still takes anything.
  if (pingAnswered())
    return std::nullopt;
  return m_pingHeldSince;
}

void KeepAlive::pingQueued(Clock::time_point now) {
  m_ping = Ping::queued;
  m_pingQueuedAt = now;
  m_pingEnd.reset();
}

void KeepAlive::pingWritten(Clock::time_point now, std::optional<uint64_t> handed) {
  if (m_ping != Ping::queued)
    return;
  m_ping = Ping::inKernel;
  m_pingWrittenAt = now;
  m_pingEnd = handed;
  m_holdLookInterval = std::min<Clock::duration>(kFirstHoldLook, m_period / kHoldLooksPerPeriod);
  m_nextHoldLook = now + m_holdLookInterval;
}

KeepAlive::Clock::time_point KeepAlive::nextLook() const {
  Clock::time_point next = m_nextPing;
  if (const std::optional<Clock::time_point> takingNothing = takingNothingSince())
    next = std::min(next, std::max(m_lastReceipt + 2 * m_period, *takingNothing + m_period));
  if (m_ping == Ping::inKernel)
    next = std::min(next, m_nextHoldLook);
  return next;
}

}  // namespace Zorvan::Nw
