#pragma once

// A device object of neither device class, over any fake driver, with the
// trigger lists of the driver's capability record. Its inputs behave like
// an oscilloscope's (usable in block mode only) and its outputs go to a
// generator driver when it has one, so that the device exports can be
// driven without the device classes.

#include "devices/abstract_device.h"
#include "devices/abstract_hardware_generator.h"
#include "devices/abstract_hardware_oscilloscope.h"
#include "devices/trigger_inputs.h"
#include "devices/trigger_outputs.h"

#include <atomic>
#include <memory>
#include <vector>

namespace Zorvan::Test {

class FakeDevice : public AbstractDevice, public TriggerInputs, public TriggerOutputs {
public:
  static constexpr uint32_t kStream = 0;
  static constexpr uint32_t kBlock = 1;

  explicit FakeDevice(std::shared_ptr<AbstractHardware> hardware)
      : AbstractDevice(std::move(hardware)),
        m_scope(std::dynamic_pointer_cast<AbstractHardwareOscilloscope>(getHardware())),
        m_generator(std::dynamic_pointer_cast<AbstractHardwareGenerator>(getHardware())) {
    if (m_scope) {
      m_inputs = m_scope->getCapabilities().triggerInputs;
      m_outputs = m_scope->getCapabilities().triggerOutputs;
    } else if (m_generator) {
      m_inputs = m_generator->getCapabilities().triggerInputs;
      m_outputs = m_generator->getCapabilities().triggerOutputs;
    }
    addInputs(m_inputs, m_inputStates);
    addOutputs(m_outputs, m_outputStates);
  }

  std::atomic<uint32_t> measureMode{kBlock};

  bool isAvailable(const TriggerInput& input) override {
    return isAvailableEx(input, measureMode.load());
  }
  bool isAvailableEx(const TriggerInput& /*input*/, uint32_t mode) override {
    return mode == kBlock;
  }
  bool isTriggered(const TriggerInput& input) override {
    return m_scope && m_scope->isTriggerInputTriggered(input.getId());
  }
  void outputChanged(const TriggerOutput& output) override {
    if (!m_generator)
      return;
    for (size_t i = 0; i < m_outputs.size(); ++i) {
      if (m_outputs[i].id == output.getId())
        m_generator->setTriggerOutput(output.getId(), m_outputStates[i]);
    }
  }
  bool trigger(uint32_t id) override { return m_generator && m_generator->triggerOutput(id); }

private:
  std::shared_ptr<AbstractHardwareOscilloscope> m_scope;
  std::shared_ptr<AbstractHardwareGenerator> m_generator;
  std::vector<TriggerInputDescriptor> m_inputs;
  std::vector<TriggerOutputDescriptor> m_outputs;
  std::vector<TriggerInputState> m_inputStates;
  std::vector<TriggerOutputState> m_outputStates;
};

}  // namespace Zorvan::Test
