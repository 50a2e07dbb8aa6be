/*
 * Follows a block measurement from the USB event to samples in the caller's buffers. onUsbEvent
 * reads the status register under the driver mutex; triggeredLocked records what caused the
 * trigger, and dataReadyLocked turns the position counters into sample positions, using those
 * causes for the fine correction. readBlockLocked then addresses the acquisition memory relative
 * to that trigger position, so it depends on data ready having been handled first. Base class
 * events are raised after the mutex is released. Stream measurements mostly go to the base class,
 * and the link test and resistance conversion build on the block data.
 */
#include "usb/kxf/hardware_oscilloscope_kxf.h"

#include "usb/checked_integer.h"
#include "usb/kxf/kxf_command_entry.h"
#include "usb/usb_wait.h"

#include <algorithm>
#include <bit>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <numeric>
#include <stdexcept>

namespace Zorvan {
namespace {

constexpr uint32_t kKxfEventMeasurement = 1;
constexpr uint32_t kKxfEventEarthLock = 8;
constexpr uint16_t kKxfRegStatus = 8;
constexpr uint16_t kKxfRegTriggerPosition = 9;
constexpr uint16_t kKxfRegChannelBits = 13;
constexpr uint16_t kKxfRegTriggerStatus = 14;
// Some register numbers have two roles. Number 15 gives the sync counter when read and takes the
// read-selection word when written; 24 and 25 control a block read when written but give the
// trigger input bits when read in triggeredLocked.
constexpr uint16_t kKxfRegSyncCounter = 15;
constexpr uint16_t kKxfRegReadSelectWord = 15;
constexpr uint16_t kKxfRegStreamControl = 19;
constexpr uint16_t kKxfRegReadLength = 20;
constexpr uint16_t kKxfRegReadControl = 24;
constexpr uint16_t kKxfRegReadAddress = 25;
constexpr uint16_t kKxfRegForce = 66;
constexpr uint8_t kKxfStatusTriggered = 0x02;
constexpr uint8_t kKxfStatusDataReady = 0x04;
constexpr uint8_t kKxfEarthLockMonitor = 0x11;
constexpr uint8_t kKxfEarthLockRegister = 3;
// Together with the wait below, this lets stop wait about one second (100 times 10 ms) for the
// trigger handler.
constexpr int kKxfPendingWaits = 100;
constexpr std::chrono::milliseconds kKxfPendingWait{10};
// Long enough for the last averaging window of evaluateLinkTest, which ends at sample 63400.
constexpr uint32_t kKxfLinkTestLength = 75000;
constexpr uint32_t kKxfMemory = 0x10000000;

// Indexed by ADC mode 0 to 5 and multiplied by the sample rate, so each entry is a time in
// seconds: mode 0 at 1e9 samples per second gives 233 samples.
constexpr double kKxfSyncFactors[6] = {2.33e-7, 2.34e-7, 2.85e-7, 4.16e-7, 5.25e-7, 2.8e-7};

double kxfInputDelay(uint32_t mode, size_t count) {
  // A count of 0 uses the one-channel entry and a count above 4 the last one, so the index stays
  // inside the tables.
  const size_t i = std::clamp<size_t>(count, 1, 4) - 1;
  static constexpr double twoMode[4] = {75.0, 68.0, 0.0, 0.0};
  static constexpr double fourMode8[4] = {36.0, 36.0, 34.0, 34.0};
  static constexpr double fourModeWide[4] = {18.0, 18.0, 17.0, 17.0};
  switch (mode) {
    case 0: return 137.0;
    case 1: return twoMode[i];
    case 2: return fourMode8[i];
    case 3: return 141.0;
    case 4: return 71.0;
    case 5: return fourModeWide[i];
    default: return 0.0;
  }
}

// The read-selection word of a channel for the block read.
std::array<uint8_t, 4> kxfReadSelection(size_t count, size_t indexInEnabled, uint16_t channel,
                                        bool wide) {
  // With one or two channels the word depends on the place among the enabled channels, so channels
  // 1 and 3 use the same two words as 0 and 1. From three on it follows the channel number itself:
  // channel 2 gives 0x02, 0x60 for 8-bit and 0x04, 0x50 for wide samples.
  if (count == 1)
    return {0x10, 0x9D, 0xF5, 0x03};
  if (count == 2) {
    if (wide)
      return indexInEnabled == 0 ? std::array<uint8_t, 4>{0x10, 0x90, 0x01, 0x01}
                                 : std::array<uint8_t, 4>{0x34, 0xD0, 0x03, 0x01};
    return indexInEnabled == 0 ? std::array<uint8_t, 4>{0x20, 0x90, 0x02, 0x01}
                               : std::array<uint8_t, 4>{0x32, 0xB0, 0x03, 0x01};
  }
  if (wide)
    return {static_cast<uint8_t>(2 * channel), static_cast<uint8_t>(0x10 + 0x20 * channel), 0, 0};
  return {static_cast<uint8_t>(channel), static_cast<uint8_t>(0x40 + 0x10 * channel), 0, 0};
}

// Both helpers need a non-zero argument: for 0 they would answer 32 and -1, which are no bit
// positions. The callers test for that first.
int kxfLowestBit(uint32_t bits) { return std::countr_zero(bits); }
int kxfHighestBit(uint32_t bits) { return 31 - std::countl_zero(bits); }

template <typename Sample>
double kxfMean(const std::vector<uint8_t>& bytes, size_t first, size_t count) {
  double sum = 0;
  for (size_t i = first; i < first + count; ++i) {
    Sample value;
    std::memcpy(&value, bytes.data() + i * sizeof(Sample), sizeof value);
    sum += value;
  }
  return sum / static_cast<double>(count);
}

}  // namespace

void HardwareOscilloscopeKXF::postUsbEvent(uint32_t event) {
  // A measurement event queued behind a stop belongs to the stopped run.
  if (event == kKxfEventMeasurement) {
    postRunEvent(usbEventTask(event));
    return;
  }
  AbstractHardwareOscilloscopeFX3::postUsbEvent(event);
}

// Answers true when a running measurement was ended and false when there was nothing left to stop,
// when data were already ready, or when a step failed. The link test state is cleared on the
// successful block paths so that a late data ready does not evaluate it.
bool HardwareOscilloscopeKXF::stop() {
  {
    std::lock_guard lock(driverMutex);
    try {
      const uint32_t mode = measureMode;
      if (mode == measureModeStream)
        controller->writeRegisterU8(kKxfRegStreamControl, 0);
      controller->writeRegisterU8(kKxfRegReadControl, 0);
      if (mode == measureModeStream) {
        stopDataStream();
        controller->requestB8();
        return true;
      }
      if (mode != measureModeBlock)
        return false;
      const uint8_t status = controller->readRegisterU8(kKxfRegStatus);
      if ((status & kKxfStatusDataReady) != 0)
        return false;
      // Only acquisition mode 3 with the trigger already seen by the hardware needs the wait
      // below, because its trigger event may still be on its way to onUsbEvent.
      if ((status & kKxfStatusTriggered) == 0 || plan.acquisitionMode != 3) {
        linkTestState = 0;
        return true;
      }
    } catch (const std::exception&) {
      return false;
    }
  }
  // The trigger handler runs on the event loop and needs the driver mutex;
  // this wait must not hold it.
  for (int waits = 0; !pending.load(); ++waits) {
    if (waits == kKxfPendingWaits)
      return false;
    usbWait(kKxfPendingWait);
  }
  std::lock_guard lock(driverMutex);
  linkTestState = 0;
  return true;
}

bool HardwareOscilloscopeKXF::forceTrigger() {
  std::lock_guard lock(driverMutex);
  try {
    controller->writeRegisterU8(kKxfRegForce, 1);
    // Bit 0 is the same bit that triggeredLocked records as the force cause, so the answer tells
    // whether the instrument took the request.
    return (controller->readRegisterU8(kKxfRegTriggerStatus) & 0x01) != 0;
  } catch (const std::exception&) {
    return false;
  }
}

void HardwareOscilloscopeKXF::onUsbEvent(uint32_t event) {
  if (event == kKxfEventEarthLock) {
    checkEarthLock();
    return;
  }
  if (event != kKxfEventMeasurement) {
    AbstractHardwareOscilloscopeFX3::onUsbEvent(event);
    return;
  }
  // The outcome is collected in these flags and acted on after the lock is gone, so the base class
  // handlers do not run with the driver mutex held.
  bool overflow = false;
  bool triggeredNow = false;
  bool readyNow = false;
  {
    std::lock_guard lock(driverMutex);
    if (measureMode == measureModeStream) {
      overflow = true;
    } else if (measureMode == measureModeBlock && blockArmed) {
      uint8_t status = 0;
      try {
        status = controller->readRegisterU8(kKxfRegStatus);
      } catch (const std::exception&) {
        // A failed read counts as no bit set; the event is then dropped without changing the state
        // of the run.
        status = 0;
      }
      // In acquisition mode 3 one event reports either the trigger or data ready, never both. A
      // status of 0x06 with the trigger not yet taken gives only the trigger here, while in the
      // other modes the same status gives both, trigger first.
      if (plan.acquisitionMode == 3) {
        if ((status & kKxfStatusTriggered) != 0 && !trigger.triggered) {
          triggeredNow = triggeredLocked();
          // Releases a stop that is waiting for this trigger to be handled.
          pending.exchange(true);
        } else if ((status & kKxfStatusDataReady) != 0 && trigger.triggered) {
          readyNow = dataReadyLocked();
        }
      } else {
        if ((status & kKxfStatusTriggered) != 0 && triggerArmed && !trigger.triggered)
          triggeredNow = triggeredLocked();
        if ((status & kKxfStatusDataReady) != 0)
          readyNow = dataReadyLocked();
      }
    }
  }
  if (overflow)
    eventDataOverflow();
  // The base versions are named explicitly because the overrides below would process the run
  // again: eventTriggered would repeat the register reads, and eventDataReady would find the run
  // already taken and raise nothing.
  if (triggeredNow)
    AbstractHardwareOscilloscopeFX3::eventTriggered();
  if (readyNow)
    AbstractHardwareOscilloscopeFX3::eventDataReady();
}

bool HardwareOscilloscopeKXF::isTriggeredThroughBus() {
  std::lock_guard lock(driverMutex);
  return trigger.origin;
}

uint32_t HardwareOscilloscopeKXF::getSyncPosition() {
  std::lock_guard lock(driverMutex);
  return syncPosition;
}

void HardwareOscilloscopeKXF::eventTriggered() {
  {
    std::lock_guard lock(driverMutex);
    if (measureMode == measureModeBlock)
      triggeredLocked();
  }
  AbstractHardwareOscilloscopeFX3::eventTriggered();
}

void HardwareOscilloscopeKXF::eventDataReady() {
  {
    std::lock_guard lock(driverMutex);
    // Only the first data ready of an armed block reaches the base class; a repeated one ends
    // here.
    if (measureMode == measureModeBlock && !dataReadyLocked())
      return;
  }
  AbstractHardwareOscilloscopeFX3::eventDataReady();
}

bool HardwareOscilloscopeKXF::triggeredLocked() {
  // Set before the reads, so that a failing register read does not make the same trigger count as
  // new at the next event. Causes read before the failure are kept.
  trigger.triggered = true;
  try {
    const uint8_t t = controller->readRegisterU8(kKxfRegChannelBits);
    trigger.channelBits = t;
    const uint8_t s = controller->readRegisterU8(kKxfRegTriggerStatus);
    trigger.statusBits = s;
    std::vector<uint16_t> enabled;
    for (uint16_t ch = 0; ch < channelCount; ++ch)
      if (channels[ch].enabled)
        enabled.push_back(ch);
    // The layout of the eight bits depends on how many channels are enabled. With one, any bit
    // counts; with two, each has four bits by its place among the enabled; from three on, each has
    // two bits by channel number. So 0x20 means channel 3 when 1 and 3 are enabled, but channel 2
    // when all four are.
    for (size_t j = 0; j < enabled.size(); ++j) {
      const uint16_t ch = enabled[j];
      bool hit = false;
      if (enabled.size() >= 3)
        hit = (t & (0x03u << (2 * ch))) != 0;
      else if (enabled.size() == 1)
        hit = t != 0;
      else
        hit = ((t >> (4 * j)) & 0x0F) != 0;
      trigger.channels[ch] = hit;
    }
    trigger.inputs = {(s & 0x08) != 0, (s & 0x10) != 0};
    trigger.timeout = (s & 0x02) != 0;
    trigger.force = (s & 0x01) != 0;
    trigger.origin = (s & 0x04) != 0;
    if (trigger.inputs[0])
      trigger.inputBits[0] = controller->readRegisterU8(kKxfRegReadControl);
    if (trigger.inputs[1])
      trigger.inputBits[1] = controller->readRegisterU8(kKxfRegReadAddress);
  } catch (const std::exception&) {
  }
  return true;
}

// The number of samples to add to a position that is only known in whole clocks. Channel bits take
// precedence, then the timeout, then the trigger inputs; with none of them it is 0.
uint32_t HardwareOscilloscopeKXF::correctionSamples() const {
  const uint32_t t = trigger.channelBits;
  const size_t count = enabledChannelCount();
  const uint32_t spc = kxfSamplesPerClock(static_cast<uint32_t>(count));
  if (t != 0) {
    if (count <= 1)
      return static_cast<uint32_t>(kxfLowestBit(t));
    const size_t groups = count == 2 ? 2 : 4;
    const uint32_t width = count == 2 ? 4 : 2;
    // The earliest sample of any channel wins. With two channels and bits 0xC8, the groups are 0x8
    // and 0xC with lowest bits 3 and 2, so the answer is 2.
    int best = 32;
    for (size_t g = 0; g < groups; ++g) {
      const uint32_t group = (t >> (width * g)) & ((1u << width) - 1);
      if (group != 0)
        best = std::min(best, kxfLowestBit(group));
    }
    return static_cast<uint32_t>(best == 32 ? 0 : best);
  }
  if (trigger.timeout)
    return 5 * spc;
  if (!trigger.inputs[0] && !trigger.inputs[1])
    return 0;
  const size_t input = trigger.inputs[0] ? 0 : 1;
  uint32_t bits = trigger.inputBits[input];
  const bool one = count == 1;
  double divisor = 1;
  // Keeps the input bits that are valid for the mode and channel count, and picks the matching
  // divisor. Modes 0 and 3 keep all bits and a divisor of 1.
  switch (adcMode) {
    case 1:
    case 4:
      bits &= one ? 0xFFu : 0x0Fu;
      divisor = one ? 2 : 1;
      break;
    case 2:
    case 5:
      if (one) {
        divisor = adcMode == 5 ? 8 : 4;
      } else if (count == 2) {
        bits &= 0x0F;
        divisor = adcMode == 5 ? 4 : 2;
      } else {
        bits &= 0x03;
        divisor = adcMode == 5 ? 2 : 1;
      }
      break;
    default: break;
  }
  // In double: the integer quotient of the branch step is 0 for a fast
  // one-channel rate and would leave nothing to divide by.
  const double x = plan.branchStep / divisor * plan.minimumStep;
  const double delay = kxfInputDelay(adcMode, count);
  double d = 0;
  if (x > 0)
    d = x >= 10 ? std::floor(delay / x) : std::ceil(delay / x);
  uint32_t k = checkedInteger<uint32_t>(std::trunc(9.0 * spc + d));
  if (bits != 0) {
    // Input kind 0 takes the highest set bit and any other kind the lowest; a kind that is not set
    // counts as 15. Bits 0x0C add 3 in the first case and 2 in the second.
    const bool edge = plan.inputKinds[input].value_or(15) == 0;
    k += static_cast<uint32_t>(edge ? kxfHighestBit(bits) : kxfLowestBit(bits));
  }
  return k;
}

// Works out the positions of a finished run. It answers true once per run, even when the positions
// could not be determined, and false for later or unarmed events.
bool HardwareOscilloscopeKXF::dataReadyLocked() {
  // A reader may already be using this run's positions without the lock.
  if (!blockArmed || dataReadyTaken)
    return false;
  dataReadyTaken = true;
  try {
    const uint32_t r9 = controller->readRegisterU32(kKxfRegTriggerPosition);
    const uint16_t r15 = controller->readRegisterU16(kKxfRegSyncCounter);
    const uint32_t spc = kxfSamplesPerClock(static_cast<uint32_t>(enabledChannelCount()));
    // The counter has 16 bits and wraps: a reading of 10 with one sample per clock gives 10 - 14,
    // which is stored as 65532.
    syncPosition = static_cast<uint16_t>(r15 - 14 * spc);
    syncOffset = 14 * spc;
    triggerPosition = (r9 - 14) * spc;
    const uint32_t k = correctionSamples();
    // The factor table has six entries, so any other mode keeps the plain 14 clocks set above.
    if (adcMode <= 5)
      syncOffset = checkedInteger<uint32_t>(
        std::trunc(sampleRate * kKxfSyncFactors[adcMode] + 14.0 * spc));
    syncPosition = static_cast<uint16_t>(syncPosition + k);
    syncOffset += k;
    triggerPosition = (r9 - 14) * spc + k + static_cast<uint32_t>(plan.delaySamples);
    const bool counted =
      triggerArmed ? plan.preSamples != 0 : plan.preTriggerTarget != 0;
    // Below the fixed offset nothing before the trigger was kept.
    measuredPreSamples = counted && triggerPosition > KxfAcquisitionPlan::positionOffset
                           ? triggerPosition - KxfAcquisitionPlan::positionOffset
                           : 0;
    positionKnown = true;
  } catch (const std::exception&) {
    // The caller waits for data ready whatever happened; the block read
    // then answers no samples instead of samples from an unknown place.
    positionKnown = false;
    measuredPreSamples = 0;
  }
  // Must come after the positions, because the check reads the block through them. Clearing the
  // state afterwards makes it run once per start.
  if (linkTestState != 0) {
    evaluateLinkTest();
    linkTestState = 0;
  }
  return true;
}

void HardwareOscilloscopeKXF::evaluateLinkTest() {
  // A result stays 0 when the check did not run, and becomes 1 for a pass and 2 for a failure.
  std::fill(linkTestResults.begin(), linkTestResults.end(), 0);
  try {
    const size_t bytes = rawType == DataRawType::UInt8 ? 1 : 2;
    std::array<std::vector<uint8_t>, 4> storage;
    std::array<void*, 4> buffers{};
    for (uint16_t ch = 0; ch < channelCount; ++ch)
      if (channels[ch].enabled) {
        storage[ch].resize(kKxfLinkTestLength * bytes);
        buffers[ch] = storage[ch].data();
      }
    // Reads without locking, since dataReadyLocked already holds the driver mutex that readData
    // would take. Disabled channels keep a null buffer and are skipped.
    const uint32_t read = readBlockLocked(buffers.data(), channelCount, 0, kKxfLinkTestLength);
    if (postProcessData(buffers.data(), channelCount, read) != kKxfLinkTestLength)
      return;
    static constexpr size_t starts[4] = {18500, 30500, 50400, 62400};
    for (uint16_t ch = 0; ch < channelCount; ++ch) {
      if (!channels[ch].enabled)
        continue;
      const ChannelMeasurement& m = measurement[ch];
      // Scales the raw range to 160 units. With raw limits 0 and 256 and a zero of 128, a mean of
      // 144 becomes 16 * 0.625 = 10.
      const double scale = 160.0 / static_cast<double>(m.rawMax - m.rawMin);
      std::array<double, 4> means{};
      for (size_t i = 0; i < 4; ++i) {
        const double mean = bytes == 1 ? kxfMean<uint8_t>(storage[ch], starts[i], 1000)
                                       : kxfMean<uint16_t>(storage[ch], starts[i], 1000);
        means[i] = (mean - static_cast<double>(m.rawZero)) * scale;
      }
      const KxfResistanceRecord& r = resistanceRecords[ch];
      const bool kind = deviceData.resistanceKind == 1 || deviceData.resistanceKind == 2;
      const bool differential =
        capabilities.channels[ch].isDifferential && !m.earthLock;
      // Comparing two windows cancels a constant offset. For a stepA of 8, means of 10.1 and 2.0
      // differ by 8.1 and pass. A differential channel without earth lock may pass on the second
      // pair alone, and other resistance kinds always pass.
      const bool pass = !kind || std::fabs((means[0] - means[1]) - r.stepA) <= 0.25 ||
                        (differential && std::fabs((means[2] - means[3]) - r.stepB) <= 0.25);
      linkTestResults[ch] = pass ? 1 : 2;
    }
  } catch (const std::exception&) {
    // A check that did not run reports no pass.
    std::fill(linkTestResults.begin(), linkTestResults.end(), 0);
  }
}

void HardwareOscilloscopeKXF::checkEarthLock() {
  std::vector<uint16_t> raised;
  {
    std::lock_guard lock(driverMutex);
    uint8_t bits = 0;
    try {
      const uint8_t reg = kKxfEarthLockRegister;
      controller->i2cWriteRead(kKxfEarthLockMonitor, &reg, 1, &bits, 1);
    } catch (const std::exception&) {
      return;
    }
    // The exchange reports a channel only when its error flag was still clear, so a monitor bit
    // that stays set raises no second event until the flag is reset. The events themselves follow
    // without the lock.
    for (uint16_t ch = 0; ch < channelCount; ++ch)
      if ((bits & (1u << ch)) != 0 && !chips.earthLockError(ch).exchange(true))
        raised.push_back(ch);
  }
  for (uint16_t ch : raised)
    eventScpEarthLockError(ch);
}

bool HardwareOscilloscopeKXF::isChannelTriggered(uint16_t channel) {
  return channel < trigger.channels.size() && trigger.channels[channel];
}

bool HardwareOscilloscopeKXF::isTriggerInputTriggered(uint32_t id) {
  const auto& inputs = capabilities.triggerInputs;
  // The recorded inputs have the same order as the capabilities, so the index of the matching id
  // selects the cause. An unknown id answers false.
  for (size_t i = 0; i < inputs.size() && i < trigger.inputs.size(); ++i)
    if (inputs[i].id == id)
      return trigger.inputs[i];
  return false;
}

uint64_t HardwareOscilloscopeKXF::getValidPreSampleCount() {
  return std::min(plan.preSamples, measuredPreSamples);
}

int64_t HardwareOscilloscopeKXF::getDataRawValueMin(uint16_t channel) {
  return channel < channelCount ? measurement[channel].rawMin : 0;
}

int64_t HardwareOscilloscopeKXF::getDataRawValueZero(uint16_t channel) {
  return channel < channelCount ? measurement[channel].rawZero : 0;
}

int64_t HardwareOscilloscopeKXF::getDataRawValueMax(uint16_t channel) {
  return channel < channelCount ? measurement[channel].rawMax : 0;
}

uint32_t HardwareOscilloscopeKXF::readData(void* const* buffers, uint16_t count, uint32_t start,
                                           uint32_t length) {
  if (measureMode == measureModeStream)
    return AbstractHardwareOscilloscopeFX3::readData(buffers, count, start, length);
  // The read's command and its data share the reply pipe with the event
  // handlers' register reads; they must not come in between.
  std::lock_guard lock(driverMutex);
  return readBlockLocked(buffers, count, start, length);
}

uint32_t HardwareOscilloscopeKXF::readBlockLocked(void* const* buffers, uint16_t count,
                                                  uint32_t start, uint32_t length) {
  std::vector<uint16_t> enabled;
  for (uint16_t ch = 0; ch < channelCount; ++ch)
    if (channels[ch].enabled)
      enabled.push_back(ch);
  // Without enabled channels there is nothing to copy, and the request counts as fulfilled.
  if (enabled.empty())
    return length;
  if (!positionKnown || buffers == nullptr || length == 0)
    return 0;
  try {
    const uint32_t b = rawType == DataRawType::UInt8 ? 1 : 2;
    const uint32_t lanes = enabled.size() < 3 ? static_cast<uint32_t>(enabled.size()) : 4;
    const uint32_t period = kKxfMemory / (lanes * b);
    // The memory is a ring. Adding one period first keeps the unsigned sum from going below zero
    // when the pre-samples reach back past its start: trigger position 100 with 1000 pre-samples
    // addresses the sample 900 before the end.
    const uint32_t address =
      static_cast<uint32_t>(start + period + triggerPosition - static_cast<uint32_t>(plan.preSamples)) %
      period;
    // The read address moves in steps of 16 bytes over all lanes, and unit is the number of
    // samples per channel in one step. Two 8-bit channels have 8, so address 1003 is written as
    // 125 << 4, and the 3 samples before it are skipped when copying.
    const uint32_t unit = 16 / (lanes * b);
    controller->writeRegisterU8(kKxfRegReadControl, 0);
    // Rounds to whole 1024-byte blocks with at least 1025 bytes to spare, which covers the at most
    // 15 bytes skipped at the front. A request of 1000 bytes reads 2048.
    const uint64_t size = (uint64_t{b} * length + 0x800) & ~uint64_t{0x3FF};
    if (size > UINT32_MAX)
      return 0;
    std::vector<uint8_t> block(size);
    for (size_t j = 0; j < enabled.size(); ++j) {
      const uint16_t ch = enabled[j];
      if (ch >= count || buffers[ch] == nullptr)
        continue;
      controller->writeRegisterU32(kKxfRegReadAddress, (address / unit) << 4);
      controller->writeRegisterU32(kKxfRegReadLength, static_cast<uint32_t>(size / 4));
      const auto select = kxfReadSelection(enabled.size(), j, ch, b == 2);
      controller->writeRegister(kKxfRegReadSelectWord, select.data(), 4);
      std::vector<uint8_t> command;
      addKxfCommandEntry(command, 0x13, {0x01});
      addKxfCommandEntry(command, 0x13, {0x81});
      addKxfCommandEntry(command, 0x18, {0x04});
      sendCommandBlock(command);
      const bool read = controller->readBulkLocked(block.data(), static_cast<uint32_t>(size));
      // Reset before the result is looked at, so a failed transfer does not leave the read
      // switched on.
      controller->writeRegisterU8(kKxfRegReadControl, 0);
      if (!read)
        return 0;
      std::memcpy(buffers[ch], block.data() + (address % unit) * b, uint64_t{b} * length);
    }
    return length;
  } catch (const std::exception&) {
    return 0;
  }
}

// After the base class step, replaces the raw samples of resistance channels with ohms as floats
// in the same buffer. Other channels keep what the base class left.
uint32_t HardwareOscilloscopeKXF::postProcessData(void* const* buffers, uint16_t count,
                                                  uint32_t samples) {
  const uint32_t result = AbstractHardwareOscilloscopeFX3::postProcessData(buffers, count, samples);
  if (buffers == nullptr || (deviceData.resistanceKind != 1 && deviceData.resistanceKind != 2))
    return result;
  for (uint16_t ch = 0; ch < count && ch < channelCount; ++ch) {
    if (buffers[ch] == nullptr || channels[ch].coupling != kUnipolarCoupling)
      continue;
    const ChannelMeasurement& m = measurement[ch];
    const double full = static_cast<double>(m.rawMax - m.rawZero);
    auto* out = static_cast<float*>(buffers[ch]);
    // Runs from the last sample down because a float is wider than a raw sample: writing sample i
    // overwrites only raw samples from i upwards, which have already been used.
    for (uint32_t i = result; i-- > 0;) {
      const double raw = rawType == DataRawType::UInt8
                           ? static_cast<const uint8_t*>(buffers[ch])[i]
                           : static_cast<const uint16_t*>(buffers[ch])[i];
      // Maps raw zero to 0 and raw maximum to m.volts, and limits anything outside. With a zero of
      // 0, a maximum of 200 and 1 volt, a raw value of 50 gives 0.25.
      const double x = std::clamp((raw - static_cast<double>(m.rawZero)) * m.volts / full, 0.0,
                                  m.volts);
      out[i] = kxfResistanceOhms(resistanceRecords[ch], m.circuit, m.currentCode,
                                 m.resistance.source, x, m.ohms);
    }
  }
  return result;
}

}  // namespace Zorvan
