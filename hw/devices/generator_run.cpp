// Run control, the burst-completed event, object io and trigger outputs of
// the Generator.

#include "devices/generator.h"

#include "devices/generator_numbering.h"

#include <cstring>

namespace Zorvan {

namespace {

// Object io codes of the generator itself.
constexpr uint32_t kIoAmplitudeOffsetCoupled = 73;
constexpr uint32_t kIoWidthMin = 74;
constexpr uint32_t kIoEdgeTimeMin = 75;

// Status indices of the driver and bits of the status word.
constexpr uint32_t kStatusUnknown = 4;
constexpr uint32_t kStatusStopped = 1;
constexpr uint32_t kStatusBurstActive = 4;

bool modeIn(uint64_t mask, uint32_t mode) { return mode < 64 && ((mask >> mode) & 1) != 0; }

uint32_t writeDouble(double value, uint8_t* out, uint32_t* outLength) {
  if (out == nullptr || outLength == nullptr || *outLength < sizeof(double))
    return IoResult::WrongOutput;
  std::memcpy(out, &value, sizeof(double));
  *outLength = sizeof(double);
  return IoResult::Done;
}

}  // namespace

bool Generator::isTriggerInputEnabled() const {
  for (uint16_t index = 0; index < TriggerInputs::getCount(); ++index)
    if (getInput(index)->isEnabled())
      return true;
  return false;
}

bool Generator::needsTriggerInput() const {
  return modeIn(GeneratorMode::NeedsTriggerInput, m_settings.mode);
}

bool Generator::start() {
  if (!isControllable())
    return false;
  if (needsTriggerInput() && !isTriggerInputEnabled())
    return false;
  std::lock_guard lock(m_mutex);
  try {
    m_hardware->start(m_settings);
  } catch (const std::exception&) {
    return false;
  }
  m_running = true;
  m_burstActive = modeIn(GeneratorMode::BurstActive, m_settings.mode);
  return true;
}

bool Generator::stop() {
  if (!isControllable())
    return false;
  std::lock_guard lock(m_mutex);
  try {
    m_hardware->stop(m_settings);
  } catch (const std::exception&) {
    return false;
  }
  m_running = false;
  m_burstActive = false;
  return true;
}

bool Generator::isRunning() const {
  std::lock_guard lock(m_mutex);
  return m_running;
}

bool Generator::isBurstActive() const {
  std::lock_guard lock(m_mutex);
  return m_running && m_burstActive;
}

uint32_t Generator::getStatus() const {
  std::lock_guard lock(m_mutex);
  if (!m_running)
    return kStatusStopped;
  const uint32_t index = m_hardware->getStatus();
  // A remote server may send any index; past the known ones there is no
  // status to report.
  if (index >= kStatusUnknown)
    return 0;
  return (1u << index) | (m_burstActive ? kStatusBurstActive : 0u);
}

bool Generator::isTakenForANewBurst(uint64_t burst) const {
  return m_running && m_burstActive && burst != 0 && !m_hardware->isPresentBurst(burst);
}

// The callback runs after the mutex is released, so it may ask for the run
// state or stop the generator from this thread. Only an end whose burst is
// still the present run changes the run; any other end is still told,
// unless a burst that a start has begun since is under way: the caller
// would take it for that burst's end.
void Generator::onHardwareEvent(Event event, uint32_t value) {
  if (event != Event::GeneratorBurstCompleted) {
    AbstractDevice::onHardwareEvent(event, value);
    return;
  }
  const uint64_t burst = m_hardware->getEndingBurst();
  {
    std::lock_guard lock(m_mutex);
    if (isTakenForANewBurst(burst))
      return;
    // Still set, the flag is this end's burst: a start or stop since has
    // left a run without a burst, or none.
    if (m_burstActive) {
      m_running = false;
      m_burstActive = false;
    }
  }
  // Asked again once the callback is free: while it ran on another thread,
  // the caller may have started a burst. The mutex is taken inside the
  // callback's lock, as a callback that starts the generator takes them.
  fireEventIf(event, value, [&] {
    std::lock_guard lock(m_mutex);
    return !isTakenForANewBurst(burst);
  });
}

uint32_t Generator::io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
                       uint32_t* outLength) {
  if (code != kIoAmplitudeOffsetCoupled && code != kIoWidthMin && code != kIoEdgeTimeMin)
    return AbstractDevice::io(code, in, inLength, out, outLength);
  if (in != nullptr || inLength != 0)
    return IoResult::WrongInput;
  switch (code) {
    case kIoWidthMin:
      return writeDouble(m_capabilities.widthMin, out, outLength);
    case kIoEdgeTimeMin:
      return writeDouble(m_capabilities.edgeTimeMin, out, outLength);
    default:
      if (out == nullptr || outLength == nullptr || *outLength == 0)
        return IoResult::WrongOutput;
      *out = m_capabilities.amplitudeOffsetCoupled ? 1 : 0;
      *outLength = 1;
      return IoResult::Done;
  }
}

// The driver may refuse the change by restoring the state it was handed.
void Generator::outputChanged(const TriggerOutput& output) {
  for (uint16_t index = 0; index < TriggerOutputs::getCount(); ++index) {
    if (getOutput(index) == &output) {
      m_hardware->setTriggerOutput(output.getId(), m_settings.triggerOutputs[index]);
      return;
    }
  }
}

bool Generator::trigger(uint32_t id) { return m_hardware->triggerOutput(id); }

}  // namespace Zorvan
