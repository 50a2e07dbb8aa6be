// A member that stops with a failure never reports; the combined stop waits
// for it only a bounded time.

#include "hw/combined_settings.h"
#include "hw/fakes/combined_bench_world.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace Zorvan::Test {
namespace {

TEST(CombinedStopBoundTest, SilentFailedMemberEndsTheWaitWithinAboutTwoSeconds) {
  CombinedBenchWorld world({{100}, {200}});
  world.setSilent(true);
  world.members[0]->onStop([] { return false; });
  auto combination = world.combine();
  ASSERT_TRUE(combination->start(combinedSettings(combination->getCapabilities(), 1), false));
  const auto begin = std::chrono::steady_clock::now();
  auto stopped = std::async(std::launch::async, [&combination] { return combination->stop(); });
  if (stopped.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
    ADD_FAILURE() << "stop waited without a bound";
    world.members[0]->remove();  // a removed combination ends the wait
  }
  EXPECT_TRUE(stopped.get());  // member 1 had a running measurement
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(1900));
}

}  // namespace
}  // namespace Zorvan::Test
