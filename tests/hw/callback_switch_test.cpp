// What the last fini waits for among the caller's callbacks. Each case holds
// one callback where the window opens, until the fini's wait has returned
// or a bound has passed, and notes which came first: a wait that returned
// too early is seen as such in every run, one that waits as it should costs
// the bound.

#include "core/callback_switch.h"

#include "support/gate.h"
#include "support/threads.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// How long a held callback gives a wait that should not return to return.
constexpr std::chrono::milliseconds kHeldWindow{2000};
constexpr std::chrono::milliseconds kSwitchLimit{30000};

// The last fini: switches off, waits, and says it returned.
struct LastFini {
  explicit LastFini(CallbackSwitch& switched) : callbacks(switched) {}

  CallbackSwitch& callbacks;
  Gate returned;

  void run() {
    callbacks.switchOff();
    callbacks.waitUntilNoneRuns();
    returned.open();
  }
};

// A callback on a thread of its own, let through and called, whose
// caller's function is the body.
template <typename Body>
auto callBack(CallbackSwitch& callbacks, Body body) {
  return std::async(std::launch::async, [&callbacks, body] {
    CallbackSwitch::Call counted{callbacks};
    EXPECT_TRUE(counted) << "a callback was not let through";
    counted.calling();
    return body();
  });
}

TEST(CallbackSwitch, AFiniOffTheCallbacksWaitsForOneThatRuns) {
  CallbackSwitch callbacks;
  LastFini fini(callbacks);
  Gate entered;
  auto callback = callBack(callbacks, [&] {
    entered.open();
    // Still inside: the fini must not have returned.
    return !fini.returned.waitFor(kHeldWindow);
  });
  ASSERT_TRUE(entered.waitFor(kSwitchLimit)) << "the callback never began";
  expectReturnsWithin(kSwitchLimit, [&] { fini.run(); }, "the fini");
  EXPECT_TRUE(getWithin(callback, kSwitchLimit, "the callback"))
      << "the fini returned while the callback still ran";
}

// A callback let through before the switch went off, held before the
// caller's function is called, while another callback makes the last fini:
// that fini returns only once the held one has been called, so that no
// callback begins once it has returned.
TEST(CallbackSwitch, AFiniInsideACallbackWaitsUntilThoseLetThroughAreCalled) {
  CallbackSwitch callbacks;
  LastFini fini(callbacks);
  Gate letThrough;
  auto held = std::async(std::launch::async, [&] {
    CallbackSwitch::Call counted{callbacks};
    EXPECT_TRUE(counted);
    letThrough.open();
    const bool calledBeforeTheFiniReturned = !fini.returned.waitFor(kHeldWindow);
    counted.calling();
    return calledBeforeTheFiniReturned;
  });
  ASSERT_TRUE(letThrough.waitFor(kSwitchLimit)) << "the held callback was never let through";
  auto finalising = callBack(callbacks, [&] { fini.run(); });
  EXPECT_TRUE(getWithin(held, kSwitchLimit, "the held callback"))
      << "a callback let through before the switch was called after the fini returned";
  getWithin(finalising, kSwitchLimit, "the callback making the fini");
}

// A fini inside a callback does not wait for another that is being called:
// that one may be waiting for the fini.
TEST(CallbackSwitch, AFiniInsideACallbackDoesNotWaitForOneBeingCalled) {
  CallbackSwitch callbacks;
  LastFini fini(callbacks);
  Gate entered;
  auto waiting = callBack(callbacks, [&] {
    entered.open();
    return fini.returned.waitFor(kSwitchLimit);
  });
  ASSERT_TRUE(entered.waitFor(kSwitchLimit)) << "the waiting callback never began";
  auto finalising = callBack(callbacks, [&] { fini.run(); });
  EXPECT_TRUE(getWithin(waiting, kSwitchLimit + kSwitchLimit, "the waiting callback"))
      << "the fini waited for a callback that waited for it";
  getWithin(finalising, kSwitchLimit, "the callback making the fini");
}

TEST(CallbackSwitch, NoneIsLetThroughOnceItIsOff) {
  CallbackSwitch callbacks;
  callbacks.switchOff();
  EXPECT_FALSE(CallbackSwitch::Call{callbacks});
  expectReturnsWithin(kSwitchLimit, [&] { callbacks.waitUntilNoneRuns(); }, "the wait with none running");
  EXPECT_FALSE(CallbackSwitch::isCallingBackHere());
}

}  // namespace
