// A remote generator set from two threads while its server pushes the
// controllable flag and the range index.

#include "hw/remote_scope_fixture.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

class RemoteGeneratorThreads : public RemoteScopeFixture {};

TEST_F(RemoteGeneratorThreads, SettersOnTwoThreadsMeetTheServersEvents) {
  constexpr uint32_t kKxc = 22;
  uint32_t serial = 0;
  const uint32_t generator =
      remember(zorvan_hw_devicelistitem_open_generator(shareRemote(kKxc, &serial)));
  ASSERT_NE(generator, 0u);
  zorvan_hw_generator_set_output_enable(generator, true);
  std::atomic<bool> done{false};
  std::thread pusher([&] {
    for (uint8_t round = 0; !done.load(); ++round) {
      m_simulated->pushGeneratorEvent(serial, 0x516, {static_cast<uint8_t>(round % 4 != 3)});
      m_simulated->pushGeneratorEvent(serial, 0x522, {static_cast<uint8_t>(round % 3), 0, 0, 0});
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  });
  std::vector<std::thread> setters;
  for (int which = 0; which < 2; ++which)
    setters.emplace_back([generator, which] {
      for (int i = 0; i < 40; ++i) {
        if (which == 0)
          zorvan_hw_generator_set_amplitude(generator, 0.5 + 0.01 * i);
        else
          zorvan_hw_generator_set_frequency(generator, 1e3 + i);
        zorvan_hw_generator_get_amplitude_range(generator);
        zorvan_hw_generator_is_controllable(generator);
      }
    });
  for (std::thread& setter : setters)
    setter.join();
  done = true;
  pusher.join();
  // The last push leaves the generator controllable or not; a final one
  // settles it and the generator is usable.
  m_simulated->pushGeneratorEvent(serial, 0x516, {1});
  EXPECT_TRUE(eventually([&] { return zorvan_hw_generator_is_controllable(generator); }));
  zorvan_hw_generator_set_amplitude(generator, 0.25);
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
}

}  // namespace
