// The KXP's private parameters written by object I/O while starts read them
// and data-ready events come on the driver's loop.
#include "core/event.h"
#include "hw/kxp_test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Private parameters change while starts run and data-ready events come.
TEST_F(KxpTest, PrivateParametersRaceStartsAndEvents) {
  auto hardware = openUnit();
  auto kxp = kxpOf(hardware);
  ASSERT_TRUE(kxp);
  auto log = std::make_shared<KxaEventLog>();
  logEventsOf(*kxp, log);
  model->setStream(std::vector<int16_t>(2048, 5), 1024);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    const PrivateRecord records[] = {{{1, 2, 3, 4}, 1, 2, 0.001f, 0.001f, 100, 100},
                                     {{-1, -2, -3, -4}, 3, 4, 0.002f, 0.002f, 200, 200}};
    for (int i = 0; !done.load(); ++i) {
      const auto bytes = records[i % 2].bytes();
      kxp->io(HardwareOscilloscopeKXP::ioSetPrivateParameters, bytes.data(), 36, nullptr, nullptr);
      if (i % 7 == 0)
        kxp->io(HardwareOscilloscopeKXP::ioClearPrivateParameters, nullptr, 0, nullptr, nullptr);
    }
  });
  size_t ready = 0;
  for (int round = 0; round < 10; ++round) {
    ASSERT_TRUE(kxp->start(kxpSettings(round % 2 ? 200'000 : 250'000, round % 9), false));
    ready += 2;
    EXPECT_TRUE(log->waitFor(Event::DataReady, ready));
    ASSERT_TRUE(kxp->stop());
  }
  done = true;
  writer.join();
  EXPECT_EQ(model->measurementCommands().size(), 10u);
  PlaKxpWorld::quietenEvents(hardware);
}

}  // namespace
