/*
 * Gives tests a concrete combination of oscilloscopes and a recorder for the events a hardware
 * object raises. The combination starts its event loop on construction, and waitForEvents() lets a
 * test catch up with that loop. The event log gathers entries from whichever thread raises them
 * and hands out copies.
 */
#include "hw/fakes/test_combination.h"

#include "support/gate.h"

#include <stdexcept>

namespace Zorvan::Test {

TestCombination::TestCombination(Members memberList)
    : AbstractHardwareOscilloscopeCombined(std::move(memberList)) {
  // While this constructor runs, a derived class's overrides are not yet in place, so virtual
  // calls made from here do not reach them.
  afterConstruction();
  eventLoop.start();
}

TestCombination::~TestCombination() { tearDownCombination(); }

void TestCombination::waitForEvents() {
  // The posted function shares ownership of the gate, which therefore outlives open() even if the
  // waiter returns first. On the loop's own thread this would wait for itself.
  auto done = std::make_shared<Gate>();
  eventLoop.post([done] { done->open(); });
  done->wait();
}

std::shared_ptr<AbstractHardwareOscilloscope> makeTestCombination(
    const std::vector<std::shared_ptr<AbstractHardwareOscilloscope>>& members) {
  return std::make_shared<TestCombination>(members);
}

void UnlinkedTestCombination::prepareMasterSettings(const OscilloscopeSettings& /*combined*/,
                                                    const OscilloscopeCapabilities&,
                                                    OscilloscopeSettings& masterSettings) {
  // Replaces the base's preparation instead of adding to it: the timeout is the one field set
  // here.
  masterSettings.triggerTimeout = 0;
}

void UnlinkedTestCombination::prepareSlaveSettings(const OscilloscopeSettings& /*combined*/,
                                                   const OscilloscopeCapabilities&,
                                                   OscilloscopeSettings& slaveSettings) {
  slaveSettings.triggerTimeout = 0;
}

std::shared_ptr<AbstractHardwareOscilloscope> makeUnlinkedTestCombination(
    const std::vector<std::shared_ptr<AbstractHardwareOscilloscope>>& members) {
  // Constructed completely before afterConstruction's hooks could matter:
  // the hooks only run at start.
  return std::make_shared<UnlinkedTestCombination>(members);
}

HardwareEventLog::HardwareEventLog(AbstractHardware& hardware) {
  // The slot owns a share of the state but only refers to the hardware, whose signal calls it. On
  // destruction m_connection goes before m_state, as it is declared later.
  m_connection = hardware.eventSignal.connect(
      [state = m_state, &hardware](Event event, uint32_t value) {
        const bool onOwnLoop = hardware.isEventLoopThread();
        std::lock_guard lock(state->mutex);
        state->entries.push_back({event, value, onOwnLoop});
      });
}

std::vector<HardwareEventLog::Entry> HardwareEventLog::entries() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->entries;
}

std::vector<std::pair<Event, uint32_t>> HardwareEventLog::events() const {
  std::vector<std::pair<Event, uint32_t>> result;
  // Works on the copy from entries(), so the mutex is not held while the pairs are built.
  for (const Entry& entry : entries())
    result.emplace_back(entry.event, entry.value);
  return result;
}

}  // namespace Zorvan::Test
