#pragma once

// Fake scopes cabled into one combination: starting the master for
// acquisition makes every member measure once, each reporting triggered and
// then data ready on its own loop, members in a scripted order. Serial
// numbers, names and channel counts are chosen per member.

#include "hw/fakes/fake_hardware_oscilloscope.h"
#include "hw/fakes/test_combination.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Zorvan::Test {

struct BenchMemberSpec {
  uint32_t serialNumber;
  uint16_t channelCount = 2;
  const char* shortName = "KXC";
};

class CombinedBenchWorld {
public:
  explicit CombinedBenchWorld(const std::vector<BenchMemberSpec>& specs);

  // Member positions in the order their measurements report; all members,
  // in member order, unless set.
  void setReportOrder(std::vector<size_t> order);
  // Members keep quiet when started: the test sends the reports itself.
  void setSilent(bool silent);
  // Every member's samples of one channel: value = base + index, where base
  // is 1000 times the combined channel number.
  void fillRamps(uint32_t length);

  std::shared_ptr<TestCombination> combine();

  std::vector<std::shared_ptr<FakeHardwareOscilloscope>> members;
  // Flushes every member's loop, then the combination's.
  void waitForEvents(TestCombination& combination);

private:
  void measureEveryMember();

  std::vector<size_t> m_order;
  bool m_silent = false;
};

HardwareInfo benchIdentity(const BenchMemberSpec& spec);

}  // namespace Zorvan::Test
