/*
 * Drives the one-channel KXP as a streaming scope. The constructor reads the calibration and
 * narrows the model's capabilities to it. A start then settles rate and length, derives the clock
 * divider, opens the data stream and sends the measurement command, and the data-ready event
 * refreshes the raw window before the base class takes over. Start, event and object I/O share the
 * clock index, range and private parameters under the driver mutex; the window is atomic, so its
 * getters need no lock.
 */
#include "usb/kxp/hardware_oscilloscope_kxp.h"

#include "models/kxp/capabilities_kxp.h"
#include "models/kxp/verify_kxp.h"
#include "usb/device_data/device_data_fields.h"
#include "usb/sample_rate_maxima.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <mutex>
#include <vector>

namespace Zorvan {

namespace {

constexpr uint16_t kRegisterVersionKXP = 3;
constexpr uint16_t kRegisterBuildKXP = 1;
constexpr uint32_t kProductIdKXP = 19;
constexpr double kFullSpeedRateKXP = 250'000;
constexpr uint32_t kFullRecordLengthKXP = 1'048'576;
constexpr double kSlowBandwidthKXP = 25'000;
// Bits 0 and 1 of the trigger kinds, used as a mask.
constexpr uint64_t kRisingAndFallingKXP = 3;
constexpr uint16_t kStreamBuffersKXP = 128;
constexpr double kStreamTimeoutKXP = 180.0;

}  // namespace

HardwareOscilloscopeKXP::HardwareOscilloscopeKXP(std::shared_ptr<FX2> fx2,
                                                 std::shared_ptr<EepromIFF> deviceData)
    : AbstractHardwareUSB(fx2->getUsbio()), AbstractHardwareOscilloscopeFX2(fx2, channelCount) {
  // The twin reads the record when asked, after it is filled below.
  verify = makeOscilloscopeVerifyKXP(capabilities, kProductIdKXP);
  clip = true;
  rawType = DataRawType::Int16;
  rangeMaxReachable = true;
  // Read outside the try block, so a controller failure keeps its own type and does not turn into
  // ENoCalibration.
  info.fpgaWord1 = controller->readRegisterU16(kRegisterVersionKXP);
  info.fpgaWord2 = controller->readRegisterU8(kRegisterBuildKXP);
  try {
    if (!deviceData)
      throw std::runtime_error("Invalid root");
    readDeviceDataKXP(*deviceData, m_calibration, info);
  } catch (const std::exception&) {
    throw ENoCalibration();
  }
  info.name = "Kalvix KXP";
  info.shortName = "KXP";
  // The order matters: the model's capabilities are built from info, then narrowed to the unit,
  // and the rate maxima are fitted to the narrowed values. Events start last, once the state their
  // handlers use is complete.
  buildOscilloscopeCapabilitiesKXP(capabilities, info);
  narrowCapabilities();
  fitSampleRateMaxima(capabilities, *verify);
  eventLoop.start();
}

// Called here while this class's members and overrides still exist; in a base destructor they
// would already be gone.
HardwareOscilloscopeKXP::~HardwareOscilloscopeKXP() { tearDown(); }

void HardwareOscilloscopeKXP::narrowCapabilities() {
  // A unit whose device data state no rate keeps the model's.
  const double rate =
    statedRateLimitOr(m_calibration.maxSampleRate, kSampleRateMinKXP, kFullSpeedRateKXP);
  capabilities.sampleRateMax[MeasureMode::Stream] = {rate};
  capabilities.sampleRateMax[MeasureMode::Block] = {rate};
  capabilities.recordLengthMax[MeasureMode::Block] =
    std::min<uint64_t>(kFullRecordLengthKXP, m_calibration.maxRecordLength);
  // With 16-bit samples and 64 MiB of stream memory the limit is 67108864 / (2 * 4) = 8388608
  // samples, a quarter of what the memory could hold.
  const float memory = static_cast<float>(usbio->dataStreamMemorySizeMax());
  const float bytesPerSample = std::ceil(static_cast<float>(capabilities.resolutions.front()) / 8);
  capabilities.recordLengthMax[MeasureMode::Stream] =
    std::min(capabilities.recordLengthMax[MeasureMode::Stream],
             static_cast<uint64_t>(std::floor(memory / (bytesPerSample * 4))));
  const bool slow = rate < kFullSpeedRateKXP;
  for (ChannelCapabilities& channel : capabilities.channels) {
    // The comparison uses the length as the unit states it, not the capped one: a stated length
    // above 1048576 also counts as different and costs the channel its trigger conditions.
    if (slow || m_calibration.maxRecordLength != kFullRecordLengthKXP) {
      channel.triggerKinds &= kRisingAndFallingKXP;
      channel.triggerConditions = {};
    }
    if (slow && !channel.bandwidths.empty())
      channel.bandwidths.front() = kSlowBandwidthKXP;
  }
}

bool HardwareOscilloscopeKXP::start(const OscilloscopeSettings& settings, bool /*initialiseOnly*/) {
  std::lock_guard lock(driverMutex);
  try {
    return startLocked(settings);
  } catch (const std::exception&) {
    return false;
  }
}

bool HardwareOscilloscopeKXP::startLocked(const OscilloscopeSettings& settings) {
  // Named so that it lives until the function is left, by whichever return or exception.
  const StartAttempt attempt(*this);
  // Gives the reference below a living object when the settings hold no channel.
  const ChannelSettings none;
  const ChannelSettings& channel = settings.channels.empty() ? none : settings.channels.front();
  MeasurementInputsKXP inputs;
  inputs.channelEnabled = channel.enabled;
  inputs.rangeIndex = channel.rangeIndex.load();
  channels[0].enabled = channel.enabled;
  // A disabled channel keeps its last coupling and range, so the raw window goes on following the
  // last enabled range.
  if (channel.enabled) {
    channels[0].coupling = channel.coupling;
    rangeIndex[0] = inputs.rangeIndex;
  }
  recordLength = settings.recordLength;
  preSampleCount = 0;
  preSampleLimit = 0;
  fullPreSamples = false;

  double rate = settings.sampleRate;
  uint64_t length = settings.recordLength;
  // Rate and length go in by address and may come back changed. The divider, the stream and the
  // stored record length must use these values, not those of the settings. A factor of 0 means
  // that nothing fits.
  const uint32_t factor = findDecimationFactor(&rate, &length, settings.resolution,
                                               std::vector<bool>(channelCount, true));
  if (factor == 0)
    return false;
  decimationFactor = factor;
  recordLength = length;

  // This call is the one place in the class where m_clockIndex can change, so the index is copied
  // into the inputs only afterwards.
  inputs.divider = clockDividerKXP(rate, m_clockIndex);
  inputs.clockIndex = m_clockIndex;
  inputs.maxPacketSize = getStreamMaxPacketSize();
  // The pointer into the optional stays valid because object I/O replaces the parameters under the
  // mutex that start holds.
  inputs.parameters = m_parameters ? &*m_parameters : nullptr;
  // Built before the stream is opened: a range index outside the tables throws here, with no
  // stream started yet.
  const MeasurementCommandKXP command = buildMeasurementCommandKXP(inputs, m_calibration);

  if (startDataStream(recordLength, kStreamBuffersKXP, rate, kStreamTimeoutKXP) == 0)
    return false;
  return startMeasurement(command.data(), static_cast<uint32_t>(command.size()));
}

void HardwareOscilloscopeKXP::eventDataReady() {
  {
    // The lock ends with this block, so the base handler below runs without it and finds the new
    // window already stored.
    std::lock_guard lock(driverMutex);
    try {
      const RawWindowKXP window = rawWindowKXP(m_calibration, m_clockIndex, rangeIndex[0]);
      m_rawMin = window.minimum;
      m_rawMax = window.maximum;
    } catch (const std::exception&) {
      // A range outside the table keeps the last window.
    }
  }
  AbstractHardwareOscilloscopeFX2::eventDataReady();
}

uint32_t HardwareOscilloscopeKXP::io(uint32_t code, const uint8_t* in, uint32_t inLength,
                                     uint8_t* out, uint32_t* outLength) noexcept {
  // Neither private code returns data, so a lone length pointer is refused just like a buffer.
  const bool outputGiven = out != nullptr || outLength != nullptr;
  switch (code) {
    case ioSetPrivateParameters: {
      if (in == nullptr || inLength != PrivateParametersKXP::size)
        return IoResult::WrongInput;
      if (outputGiven)
        return IoResult::WrongOutput;
      // Parsed into a local before the lock is taken: a refused record leaves the earlier
      // parameters in force.
      const auto parameters = parsePrivateParametersKXP(in);
      if (!parameters)
        return IoResult::WrongInput;
      std::lock_guard lock(driverMutex);
      m_parameters = parameters;
      return IoResult::Done;
    }
    case ioClearPrivateParameters: {
      if (in != nullptr || inLength != 0)
        return IoResult::WrongInput;
      if (outputGiven)
        return IoResult::WrongOutput;
      std::lock_guard lock(driverMutex);
      m_parameters.reset();
      return IoResult::Done;
    }
    default: return AbstractHardwareOscilloscopeFX2::io(code, in, inLength, out, outLength);
  }
}

}  // namespace Zorvan
