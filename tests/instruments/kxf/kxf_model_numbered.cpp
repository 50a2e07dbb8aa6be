// Block reads of samples that the test chooses, e.g. numbered by simulated
// time, so that instruments measuring together show any misalignment.
#include "instruments/kxf/kxf_model.h"

namespace Zorvan::Test::Instruments {

namespace {
// The trigger position the driver works out is (register 9 - 14) clock
// steps.
constexpr uint32_t kKxfModelTriggerSteps = 14;
}  // namespace

void KxfModel::setSampleSource(UsbSim::SampleSource source) {
  std::lock_guard lock(m_mutex);
  m_sampleSource = std::move(source);
}

uint32_t KxfModel::triggerRegisterFor(uint32_t triggerSample, uint32_t samplesPerClock) {
  return triggerSample / samplesPerClock + kKxfModelTriggerSteps;
}

// Under the model's lock, as every block read is.
uint16_t KxfModel::storedSample(unsigned channel, uint32_t position, bool wide) const {
  if (!m_sampleSource)
    return blockSample(channel, position, wide);
  const uint16_t value = m_sampleSource(static_cast<uint8_t>(channel), position);
  return wide ? value : static_cast<uint16_t>(value >> 8);
}

}  // namespace Zorvan::Test::Instruments
