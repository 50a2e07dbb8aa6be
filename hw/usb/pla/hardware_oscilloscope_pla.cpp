/*
 * Drives the one-channel PLA in block and stream mode. The constructor reads the calibration and
 * fits the capabilities to it. A start sets the front end, builds the start block, opens the data
 * stream when streaming and sends the block. The trigger event then stores what caused the
 * trigger, and the data-ready event fetches the trigger address in block mode, which has to be
 * known before readData can find the record in the instrument's memory. Start and the data-ready
 * event share the driver mutex.
 */
#include "usb/pla/hardware_oscilloscope_pla.h"

#include "models/pla/capabilities_pla.h"
#include "models/pla/verify_pla.h"
#include "usb/fx2_block_position.h"
#include "usb/pla/start_block_pla.h"
#include "usb/sample_rate_maxima.h"
#include "usb/usb_wait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

namespace Zorvan {

namespace {

constexpr uint16_t kRegisterVersionPLA = 1;
constexpr uint16_t kRegisterTriggerStatusPLA = 4;
constexpr uint16_t kRegisterTriggerAddressPLA = 5;
constexpr uint8_t kFrontEndDevicePLA = 0x20;
constexpr uint8_t kFrontEndRegisterPLA = 2;
constexpr uint32_t kFrontEndReplyPLA = 8;
// The front end takes this long to settle on a new calibration.
constexpr std::chrono::milliseconds kFrontEndSettlePLA{100};
constexpr uint32_t kPreSampleMarginPLA = 4;
constexpr uint16_t kStreamBuffersPLA = 32;
constexpr double kStreamTimeoutPLA = 10.0;
constexpr uint32_t kReadUnitPLA = 512;
constexpr uint8_t kTriggeredChannelBitPLA = 0x01;
constexpr uint8_t kTriggeredForceBitPLA = 0x20;
constexpr uint8_t kTriggeredTimeoutBitPLA = 0x40;

}  // namespace

HardwareOscilloscopePLA::HardwareOscilloscopePLA(std::shared_ptr<FX2> fx2,
                                                 std::shared_ptr<EepromIFF> deviceData)
    : AbstractHardwareUSB(fx2->getUsbio()), AbstractHardwareOscilloscopeFX2(fx2, channelCount) {
  rawType = DataRawType::UInt16;
  preSampleMargin = kPreSampleMarginPLA;
  info.fpgaWord1 = controller->readRegisterU16(kRegisterVersionPLA);
  parseDeviceData(deviceData.get());
  info.name = "Pellum PLA";
  info.shortName = "PLA";
  // Must follow the device data, which fill info. The calibration then adjusts the finished
  // capabilities, and the verifier and the fitted maxima build on the adjusted ones.
  buildOscilloscopeCapabilitiesPLA(capabilities, info);
  applyCalibration();
  verify = makeOscilloscopeVerifyPLA(capabilities, static_cast<uint32_t>(info.productId));
  fitSampleRateMaxima(capabilities, *verify);
  // The bits a sample lacks to 16: a resolution of 12 gives 4.
  shift = static_cast<uint8_t>(16 - capabilities.resolutions.front());
  eventLoop.start();
}

HardwareOscilloscopePLA::~HardwareOscilloscopePLA() { tearDown(); }

void HardwareOscilloscopePLA::parseDeviceData(const EepromIFF* deviceData) {
  try {
    if (deviceData == nullptr)
      throw std::runtime_error("Invalid root");
    // The layout follows the product id in the connected device's USB descriptor, not the one in
    // info.
    readDeviceDataPLA(*deviceData, usbio->getDeviceDescriptor().product_id, m_calibration, info,
                      [this](const uint8_t* record, size_t length) {
                        // A record shorter than its fields is refused, never
                        // read past its end.
                        setIdentification(record, length);
                      });
  } catch (const std::exception&) {
    throw ENoCalibration();
  }
}

void HardwareOscilloscopePLA::applyCalibration() {
  // Rates are only ever lowered: a unit limit above a model entry leaves that entry alone. The
  // block record length further down is replaced outright.
  for (double& rate : capabilities.sampleRateMax[MeasureMode::Block])
    rate = std::min(rate, m_calibration.blockSampleRateMax);
  for (double& rate : capabilities.sampleRateMax[MeasureMode::Stream])
    rate = std::min(rate, m_calibration.streamSampleRateMax);
  capabilities.recordLengthMax[MeasureMode::Block] = m_calibration.blockRecordLengthMax;
  // Rounds up to whole bytes: 12 bits give (12 + 7) / 8 = 2, so the stream length is an eighth of
  // the stream memory's byte count.
  const uint64_t bytesPerSample = (capabilities.resolutions.front() + 7u) / 8u;
  capabilities.recordLengthMax[MeasureMode::Stream] =
    usbio->dataStreamMemorySizeMax() / (bytesPerSample * 4);
}

bool HardwareOscilloscopePLA::isChannelTriggered(uint16_t channel) {
  // The PLA has one channel, so other channel numbers answer false.
  return channel == 0 && m_channelTriggered.load() != 0;
}

void HardwareOscilloscopePLA::setFrontEnd(uint8_t byte, uint16_t offset, uint16_t gain) {
  // Repeating the last accepted setting sends nothing and spares the start the 100 ms of settling.
  if (byte == m_frontEnd.byte && offset == m_frontEnd.offset && gain == m_frontEnd.gain)
    return;
  controller->i2cWriteRegisterU8(kFrontEndDevicePLA, kFrontEndRegisterPLA, byte);
  const FrontEndCommandPLA command = frontEndCommandPLA(offset, gain);
  // Filled so that a status byte the controller does not write counts as a refusal: success needs
  // reply[1] to come back as 0.
  uint8_t reply[kFrontEndReplyPLA] = {0xFF, 0xFF};
  // A refused command leaves the cache as it was: the next start sends it
  // again.
  if (!controller->command(command.data(), command.size(), reply, sizeof reply) || reply[1] != 0)
    throw std::runtime_error("cmd failed");
  usbWait(kFrontEndSettlePLA);
  m_frontEnd = {byte, offset, gain};
}

// Nothing is caught here: a refused front end command or a range outside the tables leaves as an
// exception. False stands for a missing decimation factor, a stream that did not open or a
// measurement that did not start.
bool HardwareOscilloscopePLA::start(const OscilloscopeSettings& settings, bool /*initialiseOnly*/) {
  std::lock_guard lock(driverMutex);
  return startLocked(settings);
}

bool HardwareOscilloscopePLA::startLocked(const OscilloscopeSettings& settings) {
  const StartAttempt attempt(*this);
  const ChannelSettings none;
  const ChannelSettings& channel = settings.channels.empty() ? none : settings.channels.front();
  channels[0].enabled = channel.enabled;
  if (channel.enabled) {
    const uint64_t range = channel.rangeIndex.load();
    // The table lookups are evaluated before the call, so a range index past 11 throws with
    // nothing sent to the front end.
    setFrontEnd(frontEndBytePLA(range, channel.coupling), m_calibration.offset.at(range),
                m_calibration.gain.at(range));
    // Coupling and range are recorded once the front end has taken them; after a failed command
    // they still name the previous setting.
    channels[0].coupling = channel.coupling;
    rangeIndex[0] = range;
  }

  StartInputsPLA inputs;
  inputs.stream = settings.measureMode == MeasureMode::Stream;
  inputs.sampleRate = settings.sampleRate;
  inputs.recordLength = settings.recordLength;
  inputs.preSampleRatio = settings.preSampleRatio;
  inputs.presamplesValid = settings.presamplesValid;
  inputs.triggerTimeout = settings.triggerTimeout;
  inputs.triggerKind = channel.triggerKind;
  inputs.triggerLevels[0] = channel.triggerLevels[0].load();
  inputs.triggerLevels[1] = channel.triggerLevels[1].load();
  inputs.triggerHysteresis = channel.triggerHysteresis[0];
  resolution = settings.resolution;
  if (inputs.stream) {
    // Works on the fields of inputs by address, so the start block and the stream below use the
    // rate and length it leaves there. Block mode keeps the requested values.
    const uint32_t factor = findDecimationFactor(&inputs.sampleRate, &inputs.recordLength,
                                                 settings.resolution, enabledChannels());
    if (factor == 0)
      return false;
    decimationFactor = factor;
    inputs.maxPacketSize = getStreamMaxPacketSize();
  } else {
    inputs.maxPacketSize = usbio->getMaxPacketSize(FX2::dataEndpoint);
  }

  // Cleared before the start command goes out; clearing later could wipe the flags of a trigger
  // that the new measurement has already reported.
  m_channelTriggered = 0;
  m_timeoutTriggered = 0;
  m_forceTriggered = 0;
  // Built before the stream is opened, because the pre-sample count it works out is stored first
  // and the block is sent last.
  const StartPlanPLA plan = buildStartBlockPLA(inputs);
  recordLength = inputs.recordLength;
  preSampleCount = plan.preSamples;
  preSampleLimit = settings.presamplesValid ? plan.preSamples : 0;
  fullPreSamples = false;
  validPreSamples = 0;

  if (inputs.stream && startDataStream(recordLength, kStreamBuffersPLA, inputs.sampleRate,
                                       kStreamTimeoutPLA) == 0)
    return false;
  return startMeasurement(plan.block.data(), static_cast<uint32_t>(plan.block.size()));
}

void HardwareOscilloscopePLA::eventTriggered() {
  try {
    // Read before the base handler runs, so whoever it notifies finds the flags of this trigger. A
    // status of 0x41 sets the channel and timeout flags and clears the force flag.
    const uint8_t status = controller->readRegisterU8(kRegisterTriggerStatusPLA);
    m_channelTriggered = (status & kTriggeredChannelBitPLA) != 0;
    m_timeoutTriggered = (status & kTriggeredTimeoutBitPLA) != 0;
    m_forceTriggered = (status & kTriggeredForceBitPLA) != 0;
  } catch (const std::exception&) {
    // The flags stay as they were; the event still counts.
  }
  AbstractHardwareOscilloscopeFX2::eventTriggered();
}

void HardwareOscilloscopePLA::eventDataReady() {
  bool found = true;
  {
    // Covers the address lookup alone: both ways out below call their handler with the mutex
    // released.
    std::lock_guard lock(driverMutex);
    if (measureMode == measureModeBlock) {
      const std::optional<uint32_t> address =
        readTriggerAddress(kRegisterTriggerAddressPLA, TriggerAddressWidth::Bits24);
      found = address.has_value();
      if (found)
        setTriggerAddress(*address);
    }
  }
  // A block without a trigger address cannot be located in memory, so it is reported as not found
  // and not as ready data.
  if (!found) {
    eventBlockNotFound();
    return;
  }
  AbstractHardwareOscilloscopeFX2::eventDataReady();
}

// In block mode start counts from the first pre-sample, so start equal to preSampleCount lands on
// readStart: with 1000 pre-samples and readStart 5000, start 0 reads from address 4000. Returns
// the number of samples per channel, or 0 when nothing could be read.
uint32_t HardwareOscilloscopePLA::readData(void* const* buffers, uint16_t count, uint32_t start,
                                           uint32_t length) {
  if (measureMode != measureModeBlock)
    return AbstractHardwareOscilloscopeFX2::readData(buffers, count, start, length);
  // Only samples inside the record's valid region are read and reported.
  const auto samples =
    static_cast<uint32_t>(blockReadCount(recordLength, preSampleCount, validPreSamples, length));
  const size_t channelsRead = std::min<size_t>(count, channels.size());
  if (buffers == nullptr || channelsRead == 0 || samples == 0)
    return 0;
  const uint64_t bytes = uint64_t{samples} * sizeof(uint16_t);
  // Whole 512-byte units with at least one byte to spare: 1000 bytes become 1024, while 1024 bytes
  // become 1536.
  const uint64_t size = (bytes + kReadUnitPLA) / kReadUnitPLA * kReadUnitPLA;
  // The size is worked out in 64 bits so that one too large for the 32-bit transfer length is
  // caught here and not cut by the cast.
  if (size > UINT32_MAX)
    return 0;
  // Takes the rounded-up transfer, which is larger than what the caller's buffer has to hold; only
  // the requested bytes are copied out.
  std::vector<uint8_t> scratch(size, 0);
  // The instrument's addresses are 32 bits wide and wrap.
  const auto address = static_cast<uint32_t>(start - preSampleCount + readStart);
  for (size_t c = 0; c < channelsRead; ++c) {
    // A null buffer skips its channel without lowering the returned count.
    if (buffers[c] == nullptr)
      continue;
    // A failed transfer returns 0 before this channel's buffer is written.
    if (!controller->readDataAcknowledged(static_cast<uint8_t>(c), address,
                                          static_cast<uint32_t>(size), 1, scratch.data()))
      return 0;
    std::memcpy(buffers[c], scratch.data(), bytes);
  }
  return samples;
}

}  // namespace Zorvan
