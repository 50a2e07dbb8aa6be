#include "usb/abstract_hardware_oscilloscope_fx2.h"

#include "models/abstract_hardware_oscilloscope_verify_fx2.h"
#include "usb/fx2_block_position.h"
#include "usb/link_test_levels.h"
#include "usb/usb_wait.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

namespace Zorvan {
namespace {

constexpr uint8_t kStreamModeBit = 0x01;

// The mean of count unsigned samples.
template <typename Sample>
double meanOfSamples(const std::vector<uint8_t>& bytes, uint64_t count) {
  const auto* samples = reinterpret_cast<const Sample*>(bytes.data());
  double sum = 0;
  for (uint64_t i = 0; i < count; ++i)
    sum += samples[i];
  return sum / static_cast<double>(count);
}

}  // namespace

AbstractHardwareOscilloscopeFX2::AbstractHardwareOscilloscopeFX2(std::shared_ptr<FX2> fx2,
                                                                 uint16_t channelCount)
    : AbstractHardwareOscilloscopeUSB(channelCount),
      AbstractHardwareFX2(std::move(fx2)),
      rangeIndex(channelCount, 0) {
  streamEndpoint = FX2::dataEndpoint;
  verify = std::make_shared<AbstractHardwareOscilloscopeVerifyFX2>(capabilities);
}

AbstractHardwareOscilloscopeFX2::~AbstractHardwareOscilloscopeFX2() = default;

void AbstractHardwareOscilloscopeFX2::eventDataReady() {
  if (measureMode == measureModeStream)
    validPreSamples = 0;
  AbstractHardwareOscilloscope::eventDataReady();
}

std::optional<uint32_t> AbstractHardwareOscilloscopeFX2::readTriggerAddress(
  uint16_t reg, TriggerAddressWidth width) {
  try {
    return width == TriggerAddressWidth::Bits24 ? controller->readRegisterU24(reg)
                                                : controller->readRegisterU32(reg);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

void AbstractHardwareOscilloscopeFX2::eventBlockNotFound() { eventMeasurementEnded(); }

void AbstractHardwareOscilloscopeFX2::eventTriggered() {
  triggered.exchange(1);
  AbstractHardwareOscilloscope::eventTriggered();
}

bool AbstractHardwareOscilloscopeFX2::startMeasurement(const void* block, uint32_t length) {
  triggered.store(0);
  if (block == nullptr || length < 2) {
    abandonUntakenStart();
    return false;
  }
  const auto* bytes = static_cast<const uint8_t*>(block);
  measureMode = (bytes[1] & kStreamModeBit) != 0 ? measureModeStream : measureModeBlock;
  // A stream start began its measurement with its stream; a block start
  // begins its own, also after a stream whose start went wrong.
  if (!streamUntaken || measureMode != measureModeStream) {
    beginMeasurement();
    measurementUntaken = true;
  }
  if (!controller->start(block, length)) {
    abandonUntakenStart();
    return false;
  }
  measurementUntaken = false;
  streamUntaken = false;
  return true;
}

// A stream's buffers are its measurement's from the first byte, which may
// come before the unit hears of the start: a data ready of a full buffer
// that libzorvan-usb hands over in between must not count for the last
// measurement and be dropped, or the data readies fall behind the buffers
// the ring holds. Nor may the loop judge it by the last measurement's mode:
// a block's rules ask the unit whether it has triggered, which a unit
// re-armed by the last start denies.
void AbstractHardwareOscilloscopeFX2::streamStarting() {
  beginMeasurement();
  measureMode = measureModeStream;
  measurementUntaken = true;
  streamUntaken = true;
}

// Begun as late as can be, right before the unit hears of it or its stream
// starts: an event of the last measurement that libzorvan-usb hands over
// until here belongs to that one and is dropped.
void AbstractHardwareOscilloscopeFX2::beginMeasurement() {
  measurement.store((measurement.load() | 1) + 2);
}

void AbstractHardwareOscilloscopeFX2::abandonUntakenStart() noexcept {
  if (std::exchange(measurementUntaken, false))
    measurement.store(measurement.load() & ~uint64_t{1});
  if (std::exchange(streamUntaken, false)) {
    // Its full buffers that are still on their way are dropped as those of
    // a stopped stream.
    try {
      stopDataStream();
    } catch (const std::exception&) {
      // A stream that never started has nothing to stop.
    }
  }
}

bool AbstractHardwareOscilloscopeFX2::stop() {
  std::unique_lock lock(driverMutex);
  return stopMeasurement(lock);
}

bool AbstractHardwareOscilloscopeFX2::stopMeasurement(std::unique_lock<std::mutex>& lock) {
  if (!controller->stop())
    return false;
  if (measureMode == measureModeStream) {
    try {
      stopDataStream();
    } catch (const std::exception&) {
    }
  } else if (measureMode == measureModeBlock) {
    waitForAnnouncedTrigger(lock);
  }
  measurement.store(measurement.load() & ~uint64_t{1});
  measurementUntaken = false;
  streamUntaken = false;
  return true;
}

void AbstractHardwareOscilloscopeFX2::waitForAnnouncedTrigger(std::unique_lock<std::mutex>& lock) {
  bool announced = false;
  if (!controller->isTriggered(announced) || !announced)
    return;
  // The trigger event comes on the event loop, whose handlers may take the
  // driver mutex: wait for it without holding the mutex.
  lock.unlock();
  for (int check = 0; check < triggerWaitChecks && triggered.load() == 0; ++check)
    usbWait(triggerWaitStep);
  lock.lock();
}

std::function<void()> AbstractHardwareOscilloscopeFX2::measurementEventTask(uint32_t event) {
  const uint64_t arrivedIn = measurement.load();
  return usbEventTask([this, event, arrivedIn] {
    if (takeMeasurementEvent(event, arrivedIn))
      onUsbEvent(event);
  });
}

bool AbstractHardwareOscilloscopeFX2::takeMeasurementEvent(uint32_t event, uint64_t arrivedIn) {
  const uint64_t present = measurement.load();
  if (present == 0)
    return true;
  if (arrivedIn != present || (arrivedIn & 1) == 0)
    return false;
  if (measureMode != measureModeBlock)
    return true;
  if (event == usbEventTriggered)
    return triggerTakenIn.exchange(arrivedIn) != arrivedIn;
  if (event == usbEventDataReady) {
    if (!mayHaveRecordOf(arrivedIn))
      return false;
    return dataReadyTakenIn.exchange(arrivedIn) != arrivedIn;
  }
  return true;
}

bool AbstractHardwareOscilloscopeFX2::mayHaveRecordOf(uint64_t arrivedIn) {
  // The data ready may be one the unit sent before its last stop, which
  // libzorvan-usb handed over only after this start, and so may the trigger
  // ahead of it. The unit knows: re-armed, it has no record until it
  // triggers again. Asked under the driver mutex, so that no start re-arms
  // it in between.
  std::lock_guard lock(driverMutex);
  if (measurement.load() != arrivedIn)
    return false;
  bool unitTriggered = false;
  // A unit that cannot answer is taken at its word, as before.
  return !controller->isTriggered(unitTriggered) || unitTriggered;
}

bool AbstractHardwareOscilloscopeFX2::forceTrigger() {
  std::lock_guard lock(driverMutex);
  return controller->forceTrigger();
}

uint32_t AbstractHardwareOscilloscopeFX2::io(uint32_t code, const uint8_t* in, uint32_t inLength,
                                             uint8_t* out, uint32_t* outLength) noexcept {
  const uint32_t answer = AbstractHardwareOscilloscopeUSB::io(code, in, inLength, out, outLength);
  if (answer != IoResult::UnknownCode)
    return answer;
  return AbstractHardwareFX2::io(code, in, inLength, out, outLength);
}

uint16_t AbstractHardwareOscilloscopeFX2::getStreamMaxPacketSize() {
  try {
    return usbio->getMaxPacketSize(FX2::dataEndpoint);
  } catch (const std::exception&) {
    return 0;
  }
}

uint32_t AbstractHardwareOscilloscopeFX2::readData(void* const* buffers, uint16_t channelCount,
                                                   uint32_t start, uint32_t length) {
  if (measureMode != measureModeBlock)
    return AbstractHardwareOscilloscopeUSB::readData(buffers, channelCount, start, length);
  const uint32_t size = getDataRawTypeSize(rawType);
  const auto count = static_cast<uint32_t>(
    blockReadCount(recordLength, preSampleCount, validPreSamples, length));
  const size_t channelsRead = std::min<size_t>(capabilities.channels.size(), channelCount);
  if (channelsRead == 0 || count == 0 || buffers == nullptr)
    return length;
  if (size == 0 || size > std::numeric_limits<uint8_t>::max())
    return 0;
  // The instrument's addresses are 32 bits wide and wrap.
  const auto address = static_cast<uint32_t>(start - preSampleCount + readStart);
  for (size_t channel = 0; channel < channelsRead; ++channel) {
    if (buffers[channel] == nullptr)
      continue;
    if (!controller->readData(static_cast<uint8_t>(channel), address, count,
                              static_cast<uint8_t>(size), buffers[channel]))
      return 0;
  }
  // The samples really read, as the stream read answers.
  return count;
}

void AbstractHardwareOscilloscopeFX2::setTriggerAddress(uint64_t address) {
  PreSampleSettings settings;
  settings.preSampleCount = preSampleCount;
  settings.triggerAddressOffset = triggerAddressOffset;
  settings.preSampleLimit = preSampleLimit;
  settings.fullPreSamples = fullPreSamples;
  settings.preSampleMargin = preSampleMargin;
  const TriggerPosition position = triggerPosition(settings, address);
  readStart = position.readStart;
  validPreSamples = position.validPreSamples;
}

uint16_t AbstractHardwareOscilloscopeFX2::toHundredths(double value) {
  return Zorvan::toHundredths(value);
}

void AbstractHardwareOscilloscopeFX2::evaluateLinkTest(uint32_t mode,
                                                       const std::vector<float>& expected,
                                                       std::vector<uint8_t>& results,
                                                       bool clearUndefined, double tolerance) {
  const size_t n = std::min<size_t>(results.size(), std::numeric_limits<uint16_t>::max());
  const uint64_t length = recordLength;
  std::vector<std::vector<uint8_t>> scratch(n);
  std::vector<void*> pointers(n, nullptr);
  for (size_t channel = 0; channel < n; ++channel) {
    if (channel >= channels.size() || !channels[channel].enabled)
      continue;
    const uint32_t size = getDataRawTypeSize(getDataRawType(static_cast<uint16_t>(channel)));
    scratch[channel].resize(length * size);
    pointers[channel] = scratch[channel].data();
  }
  bool measured = length != 0 && length <= std::numeric_limits<uint32_t>::max() &&
                  getData(pointers.data(), static_cast<uint16_t>(n), 0,
                          static_cast<uint32_t>(length)) == length;

  for (size_t channel = 0; channel < n; ++channel) {
    const auto index = static_cast<uint16_t>(channel);
    double level = std::numeric_limits<double>::quiet_NaN();
    if (measured && pointers[channel] != nullptr) {
      const DataRawType type = getDataRawType(index);
      double mean = 0;
      if (type == DataRawType::UInt8)
        mean = meanOfSamples<uint8_t>(scratch[channel], length);
      else if (type == DataRawType::UInt16)
        mean = meanOfSamples<uint16_t>(scratch[channel], length);
      else
        throw std::invalid_argument("Unknown vt!");
      const auto& ranges = capabilities.channels.at(channel).ranges.at(channels[channel].coupling);
      const double range = ranges.at(rangeIndex.at(channel));
      level = linkTestLevel(mean, getDataRawValueZero(index), getDataRawValueMax(index),
                            isRangeMaxReachable(index), range);
    }
    // A channel without an expected level has nothing to compare with.
    const double wanted = channel < expected.size() ? expected[channel]
                                                    : std::numeric_limits<double>::quiet_NaN();
    if (mode == linkTestModeLevel && std::isnan(wanted))
      level = std::numeric_limits<double>::quiet_NaN();
    applyLinkTestLevel(mode, level, wanted, tolerance, clearUndefined, results[channel]);
  }
}

}  // namespace Zorvan
