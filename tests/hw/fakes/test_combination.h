#pragma once

// The smallest concrete combination: the base's rules unchanged, for tests
// of everything the base does. Its factory fits the combined device-list
// item.

#include "combined/abstract_hardware_oscilloscope_combined.h"

#include <boost/signals2/connection.hpp>

#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace Zorvan::Test {

class TestCombination : public AbstractHardwareOscilloscopeCombined {
public:
  explicit TestCombination(Members memberList);
  ~TestCombination() override;

  const std::shared_ptr<AbstractHardwareOscilloscope>& masterMember() const { return master; }
  const std::shared_ptr<AbstractHardwareOscilloscope>& lowestSerial() const {
    return lowestSerialMember;
  }
  uint32_t dataReadyReports() const { return dataReadyCount.load(); }
  // Returns once everything posted to this object's loop before has run.
  // Not from the loop.
  void waitForEvents();
};

// Throws std::invalid_argument for no member or an empty one.
std::shared_ptr<AbstractHardwareOscilloscope> makeTestCombination(
    const std::vector<std::shared_ptr<AbstractHardwareOscilloscope>>& members);

// Members without a combining bus (demo instruments): no trigger reaches the
// slaves from the master, so every member records at once.
class UnlinkedTestCombination final : public TestCombination {
public:
  using TestCombination::TestCombination;

  void prepareMasterSettings(const OscilloscopeSettings& combined,
                             const OscilloscopeCapabilities& masterCapabilities,
                             OscilloscopeSettings& masterSettings) override;
  void prepareSlaveSettings(const OscilloscopeSettings& combined,
                            const OscilloscopeCapabilities& slaveCapabilities,
                            OscilloscopeSettings& slaveSettings) override;
};

std::shared_ptr<AbstractHardwareOscilloscope> makeUnlinkedTestCombination(
    const std::vector<std::shared_ptr<AbstractHardwareOscilloscope>>& members);

// What a hardware object raised, with whether each came on its own loop.
class HardwareEventLog {
public:
  struct Entry {
    Event event;
    uint32_t value;
    bool onOwnLoop;
  };

  explicit HardwareEventLog(AbstractHardware& hardware);

  std::vector<Entry> entries() const;
  // The events alone, in order, with their values.
  std::vector<std::pair<Event, uint32_t>> events() const;

private:
  // Shared with the slot, which may still run while the log goes away.
  struct State {
    std::mutex mutex;
    std::vector<Entry> entries;
  };

  std::shared_ptr<State> m_state = std::make_shared<State>();
  boost::signals2::scoped_connection m_connection;
};

}  // namespace Zorvan::Test
