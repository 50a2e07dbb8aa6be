// The keep-alive's judgement in time of its own, for peers whose sockets
// are hard to make behave so on demand: a kernel that never reports the
// ping held (a receiver whose full buffer drops the segments that carry the
// acknowledgement), a ping that never leaves this end's queue, and a
// stopped peer whose kernel takes everything.
#include "messaging/keep_alive.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>

using Zorvan::Nw::KeepAlive;
using namespace std::chrono_literals;

namespace {
namespace judgement {

using Clock = KeepAlive::Clock;

constexpr Clock::duration kPeriod = 10s;
const Clock::time_point kStart{1000s};

// A peer as this end sees it, at any moment after the start.
struct SeenPeer {
  const char* name;
  // When bytes from the peer were last read.
  std::function<Clock::time_point(Clock::time_point)> lastReceipt;
  // All bytes of this end its kernel has acknowledged.
  std::function<uint64_t(Clock::time_point)> acknowledged;
  // How long a ping waits before its last byte is handed to the kernel;
  // empty for one that never leaves this end's queue.
  std::optional<Clock::duration> pingWaits;
  // What the keep-alive must do over 30 periods: the pings it sends at
  // least and at most, and when it gives the peer up (never when empty).
  int fewestPings;
  int mostPings;
  std::optional<Clock::time_point> givenUpAt;
};

void PrintTo(const SeenPeer& peer, std::ostream* out) { *out << peer.name; }

Clock::time_point lastMultipleOf(Clock::duration step, Clock::time_point now) {
  return kStart + (now - kStart) / step * step;
}

class KeepAliveTest : public ::testing::TestWithParam<SeenPeer> {};

TEST_P(KeepAliveTest, PingsAndGivesUpAsItsPeerDeserves) {
  const SeenPeer& peer = GetParam();
  const auto sightAt = [&](Clock::time_point now) {
    return KeepAlive::Sight{now, peer.lastReceipt(now), false, peer.acknowledged(now)};
  };
  KeepAlive keepAlive(sightAt(kStart), kPeriod);
  int pings = 0;
  uint64_t handed = 0;
  std::optional<Clock::time_point> pingWrittenAt;
  std::optional<Clock::time_point> givenUpAt;
  for (int looks = 0; looks < 10000 && !givenUpAt; ++looks) {
    Clock::time_point now = keepAlive.nextLook();
    if (pingWrittenAt && *pingWrittenAt <= now) {
      now = *pingWrittenAt;
      keepAlive.pingWritten(now, handed += 16);
      pingWrittenAt.reset();
      continue;
    }
    if (now > kStart + 30 * kPeriod)
      break;
    switch (keepAlive.look(sightAt(now))) {
    case KeepAlive::Verdict::giveUp:
      givenUpAt = now;
      break;
    case KeepAlive::Verdict::sendPing:
      ++pings;
      keepAlive.pingQueued(now);
      if (peer.pingWaits)
        pingWrittenAt = now + *peer.pingWaits;
      break;
    case KeepAlive::Verdict::keep:
      break;
    }
  }
  EXPECT_GE(pings, peer.fewestPings);
  EXPECT_LE(pings, peer.mostPings);
  EXPECT_EQ(givenUpAt, peer.givenUpAt);
}

INSTANTIATE_TEST_SUITE_P(
    Peers, KeepAliveTest,
    ::testing::Values(
        // Its pings come every period; this end's go every period, though
        // no acknowledgement of them ever comes.
        SeenPeer{"KernelNeverReportsThePingHeld",
                 [](Clock::time_point now) { return lastMultipleOf(kPeriod, now); },
                 [](Clock::time_point) { return uint64_t{0}; }, 0s, 29, 30, std::nullopt},
        // A slow reader of a long backlog: the ping never leaves the queue,
        // and no second one joins it.
        SeenPeer{"PingWaitsInTheQueue",
                 [](Clock::time_point now) { return lastMultipleOf(kPeriod, now); },
                 [](Clock::time_point) { return uint64_t{0}; }, std::nullopt, 1, 1,
                 std::nullopt},
        // Heard from every 1.9 periods, taking nothing: kept.
        SeenPeer{"HeardWithinTwoPeriods",
                 [](Clock::time_point now) { return lastMultipleOf(kPeriod * 19 / 10, now); },
                 [](Clock::time_point) { return uint64_t{0}; }, 0s, 1, 30, std::nullopt},
        // Stopped 52 s after the start; its kernel takes everything at once.
        SeenPeer{"StoppedWhileItsKernelTakesAll",
                 [](Clock::time_point now) { return std::min(now, kStart + 52s); },
                 [](Clock::time_point now) {
                   return static_cast<uint64_t>((now - kStart) / 1ms) * 16;
                 },
                 0s, 5, 7, kStart + 52s + 2 * kPeriod}),
    [](const ::testing::TestParamInfo<SeenPeer>& info) { return std::string(info.param.name); });

}  // namespace judgement
}  // namespace
