#include "core/counted_delivery.h"
#include "support/gate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <memory>
#include <thread>
#include <type_traits>

using namespace Zorvan;
using Zorvan::Test::Gate;

namespace {

// A delivery says what it counts for: an empty count can no longer stand
// for the newest context's, so a delivery cannot be left uncounted, or
// counted elsewhere, by a count that was never taken.
static_assert(!std::is_default_constructible_v<CountedDelivery>);
static_assert(!std::is_constructible_v<CountedDelivery, std::nullptr_t>);
static_assert(!std::is_constructible_v<CountedDelivery, std::shared_ptr<CountedDelivery::Count>>);
static_assert(!std::is_convertible_v<CountedDelivery::NewestContext, CountedDelivery>);

// The contexts' counts, opened here, closed as the test ends.
struct OpenCount {
  ~OpenCount() { CountedDelivery::closeCount(*count); }
  const std::shared_ptr<CountedDelivery::Count> count = CountedDelivery::openCount();
};

// A delivery of an older context, running on another thread, is not one a
// newer context's teardown waits for.
TEST(CountedDelivery, ADeliveryCountsForTheCountItNames) {
  const OpenCount older;
  const OpenCount newer;
  Gate counting;
  Gate end;
  std::thread delivering([&] {
    const CountedDelivery delivery(*older.count);
    counting.open();
    end.wait();
  });
  const bool started = counting.waitFor(std::chrono::seconds(20));
  const bool newerWaited = started && CountedDelivery::waitForOthers(*newer.count);
  end.open();
  delivering.join();
  ASSERT_TRUE(started) << "the delivering thread never began";
  EXPECT_FALSE(newerWaited) << "a newer context waited for a delivery counted for an older one";
}

TEST(CountedDelivery, TheNewestContextIsNamedAndACountClosedMeanwhileGivesWayToIt) {
  const OpenCount newest;
  EXPECT_EQ(CountedDelivery::currentCount(), newest.count);
  auto closed = std::make_unique<OpenCount>();
  const std::shared_ptr<CountedDelivery::Count> gone = closed->count;
  closed.reset();
  EXPECT_EQ(CountedDelivery::currentCount(), newest.count);
  {
    const CountedDelivery delivery(*gone);
    EXPECT_TRUE(CountedDelivery::isDeliveringHere());
  }
  {
    const CountedDelivery delivery(CountedDelivery::kNewestContext);
    EXPECT_TRUE(CountedDelivery::isDeliveringHere());
  }
  EXPECT_FALSE(CountedDelivery::isDeliveringHere());
}

}  // namespace
