// The signal hold that driver tests put on a library's event signals: it
// may go while its slots still run on the emitting thread, which a test
// that fails half way, or ends as soon as it has seen what it waits for,
// makes it do.
#include "support/signal_hold.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <boost/signals2/signal.hpp>

#include <chrono>
#include <future>
#include <memory>

using namespace Zorvan::Test;
using namespace std::chrono_literals;

namespace {

enum class EventKind { Held, Other };
using KindSignal = boost::signals2::signal<void(EventKind, int)>;
using KindHold = SignalHold<KindSignal, EventKind>;

constexpr auto kHoldBound = 10s;

// Each round destroys the hold while an emission still runs its slots: in
// odd rounds while the held event is parked in the first slot, whose
// release wakes it to leave the gate it waited on; in even rounds once the
// last slot has told that the event was handed over, while it may still be
// leaving that gate and later events of the kind run through both slots.
// Either way they run after the hold has gone; many rounds make each order
// of the two threads likely.
TEST(SignalHold, GoesWhileItsSlotsStillRun) {
  for (int round = 0; round < 200; ++round) {
    KindSignal signal;
    auto hold = std::make_unique<KindHold>(signal, EventKind::Held);
    auto emission = std::async(std::launch::async, [&signal] {
      signal(EventKind::Other, 0);
      // The kind once taken is not held again.
      for (int value = 0; value < 32; ++value)
        signal(EventKind::Held, value);
    });
    const bool reached = hold->reached.waitFor(kHoldBound);
    bool handedOver = true;
    if (round % 2 == 0) {
      hold->release();
      handedOver = hold->handedOver.waitFor(kHoldBound);
    }
    hold.reset();
    getWithin(emission, kHoldBound, "an emission whose hold went");
    ASSERT_TRUE(reached) << "round " << round << ": the held event never reached the hold";
    ASSERT_TRUE(handedOver) << "round " << round << ": the released event was never handed over";
  }
}

// Held, the event reaches no later slot until released; then every slot
// has it, and a second event of the kind passes without stopping.
TEST(SignalHold, HoldsTheFirstEventOfItsKindUntilReleased) {
  KindSignal signal;
  KindHold hold(signal, EventKind::Held);
  Gate laterSlotHadIt;
  int seen = 0;
  const boost::signals2::scoped_connection later =
    signal.connect([&](EventKind event, int) {
      if (event == EventKind::Held && ++seen == 1)
        laterSlotHadIt.open();
    });
  auto emission = std::async(std::launch::async, [&signal] {
    signal(EventKind::Held, 1);
    signal(EventKind::Held, 2);
  });
  const bool reached = hold.reached.waitFor(kHoldBound);
  const bool passedEarly = laterSlotHadIt.waitFor(50ms);
  hold.release();
  const bool handedOver = hold.handedOver.waitFor(kHoldBound);
  getWithin(emission, kHoldBound, "an emission after its release");
  EXPECT_TRUE(reached);
  EXPECT_FALSE(passedEarly) << "a later slot had the event while it was held";
  EXPECT_TRUE(handedOver);
  EXPECT_EQ(seen, 2);
}

}  // namespace
