/*
 * Brings the instrument up and answers questions about its capabilities, trigger flags and raw
 * value limits. The constructor reads identity and calibration, sets the front ends to their idle
 * state, derives the capabilities and only then starts the event loop. Raw limits are computed as
 * one set from the gains and the current ranges, and the getters read them back from m_rawLimits.
 * The driver mutex guards the combine mode, which a start also reads.
 */
#include "usb/kxb/hardware_oscilloscope_kxb.h"

#include "models/kxb/capabilities_kxb.h"
#include "models/kxb/verify_kxb.h"
#include "usb/device_data/device_data_fields.h"
#include "usb/kxb/product_names_kxb.h"
#include "usb/sample_rate_maxima.h"

#include <algorithm>
#include <cmath>

namespace Zorvan {

namespace {

constexpr uint16_t kRegisterControlKXB = 1;
constexpr uint8_t kControlRunningKXB = 0xC0;
constexpr uint16_t kRegisterVersionKXB = 10;
constexpr uint16_t kRegisterBuildKXB = 13;
constexpr uint8_t kIdleRelayKXB = 0x48;
constexpr int kIdleRangeKXB = 8;
constexpr uint32_t kResistanceCouplingBitKXB = 1u << 4;
constexpr uint64_t kBlockRecordLengthKXB = 131'072;
// The combining bus takes 20 samples of the memory in combine mode 1.
constexpr uint64_t kCombinedBlockRecordLengthKXB = 131'052;
const std::vector<double> kResistanceRangesKXB = {100,    200,     1'000,   2'000,    10'000,
                                                  20'000, 100'000, 200'000, 1'000'000};

}  // namespace

HardwareOscilloscopeKXB::HardwareOscilloscopeKXB(std::shared_ptr<FX2> fx2,
                                                 std::shared_ptr<EepromKXB> deviceData)
    : AbstractHardwareUSB(fx2->getUsbio()),
      CabledKXABMemberFX2(fx2, channelCount),
      m_deviceData(std::move(deviceData)),
      m_frontEnd(*fx2) {
  // Read before the calibration walk, which fills further identity fields of info.
  readIdentity();
  rawType = DataRawType::UInt16;
  preSampleMargin = MeasurementPlanKXB::preSampleMargin;
  clip = true;
  // Everything below depends on this: the DAC kind, the idle offsets, the name suffix, the rate
  // limits and resistance mode. If it throws, this constructor has not yet written to the front
  // ends.
  readCalibrationKXB(*m_deviceData, m_calibration, info);
  // Must come before the first offset write, because the kind decides how that command is built.
  m_frontEnd.setOffsetDacKind(m_calibration.offsetDacKind);
  controller->writeRegisterU8(kRegisterControlKXB, kControlRunningKXB);
  for (int c = 0; c < kChannelCountKXB; ++c) {
    writeRelayKXB(c, kIdleRelayKXB);
    writeOffsetDacKXB(c, m_calibration.offset[c][kIdleRangeKXB]);
  }
  buildCapabilities();
  verify = makeOscilloscopeVerifyKXB(capabilities, static_cast<uint32_t>(info.productId));
  // Needs both the finished capabilities and the verifier made from them.
  fitSampleRateMaxima(capabilities, *verify);
  // Comes last, since events use the calibration, the limits and the capabilities set up above.
  eventLoop.start();
}

// Tears down here, while the members that event handling uses still exist.
HardwareOscilloscopeKXB::~HardwareOscilloscopeKXB() { tearDown(); }

void HardwareOscilloscopeKXB::readIdentity() {
  info.fpgaWord1 = controller->readRegisterU16(kRegisterVersionKXB);
  info.fpgaWord2 = controller->readRegisterU8(kRegisterBuildKXB);
}

void HardwareOscilloscopeKXB::buildCapabilities() {
  // The product id is replaced by its mapped value first, as the names, suffix and capabilities
  // below all follow from it.
  info.productId = static_cast<ProductID>(
    mapProductIdKXB(static_cast<uint32_t>(info.productId), info.evidValue));
  const auto productId = static_cast<uint32_t>(info.productId);
  info.name = getProductNameKXB(productId, false, nullptr);
  info.shortName = getProductNameKXB(productId, true, nullptr);
  info.nameSuffix = getNameSuffixKXB(productId, m_calibration.maximumSampleRate);

  buildOscilloscopeCapabilitiesKXB(capabilities, info);
  // A unit without a rate record gets rates of 0: it cannot measure. Each
  // limit the record gives a mode is judged alone: a rate the scope can
  // run blocks at may leave a hundredth of it that no stream runs at.
  const bool recorded = m_calibration.hasRateRecord;
  const double unitMax = m_calibration.maximumSampleRate;
  for (double& rate : capabilities.sampleRateMax[MeasureMode::Block])
    rate = recorded ? rateWithinLimit(rate, unitMax, kSampleRateMinKXB) : 0;
  // Streaming is limited to a hundredth of the unit's rate: a recorded 100 MHz leaves at most 1
  // MHz here.
  for (double& rate : capabilities.sampleRateMax[MeasureMode::Stream])
    rate = recorded ? rateWithinLimit(rate, 0.01 * unitMax, kSampleRateMinKXB) : 0;
  const float memory = static_cast<float>(usbio->dataStreamMemorySizeMax());
  // Bits are rounded up to whole bytes and the memory is shared by four channels. With 14 bits
  // first in the list a sample takes 2 bytes, so 64 MiB of memory allow 8,388,608 samples each.
  const float bytesPerSample = std::ceil(static_cast<float>(capabilities.resolutions.front()) / 8);
  capabilities.recordLengthMax[MeasureMode::Stream] =
    static_cast<uint64_t>(std::floor(memory / (bytesPerSample * 4)));
  // Without resistance calibration neither LinkTest nor the resistance coupling is offered, as
  // both work from the channels' network values.
  if (m_calibration.resistanceCalibrated) {
    for (ChannelCapabilities& channel : capabilities.channels) {
      channel.hasLinkTest = true;
      channel.couplings |= kResistanceCouplingBitKXB;
      channel.ranges[kUnipolarCoupling] = kResistanceRangesKXB;
    }
  }
}

// An index beyond the four channels reads as not triggered instead of running past the flag array.
bool HardwareOscilloscopeKXB::isChannelTriggered(uint16_t channel) {
  return channel < kChannelCountKXB && m_flags.channel[channel];
}

// Only the first trigger input in the capabilities can report a trigger, because the hardware
// status has a single external flag. A known id at a later position and an unknown id both give
// false.
bool HardwareOscilloscopeKXB::isTriggerInputTriggered(uint32_t id) {
  for (size_t i = 0; i < capabilities.triggerInputs.size(); ++i)
    if (capabilities.triggerInputs[i].id == id)
      return i == 0 && m_flags.external;
  return false;
}

// This and the next three getters give 0 or false for a channel out of range, and otherwise read
// the set last stored by updateRawValueLimitsKXB.
int64_t HardwareOscilloscopeKXB::getDataRawValueMin(uint16_t channel) {
  return channel < kChannelCountKXB ? m_rawLimits.load()[channel].minimum : 0;
}

int64_t HardwareOscilloscopeKXB::getDataRawValueZero(uint16_t channel) {
  return channel < kChannelCountKXB ? m_rawLimits.load()[channel].zero : 0;
}

int64_t HardwareOscilloscopeKXB::getDataRawValueMax(uint16_t channel) {
  return channel < kChannelCountKXB ? m_rawLimits.load()[channel].maximum : 0;
}

bool HardwareOscilloscopeKXB::isRangeMaxReachable(uint16_t channel) {
  return channel < kChannelCountKXB && m_rawLimits.load()[channel].rangeMaxReachable;
}

void HardwareOscilloscopeKXB::setCombineMode(uint32_t mode) {
  std::lock_guard lock(driverMutex);
  AbstractHardwareOscilloscopeFX2::setCombineMode(mode);
  // Only the block limit depends on the mode, and leaving mode 1 brings the full 131,072 samples
  // back.
  capabilities.recordLengthMax[MeasureMode::Block] =
    mode == 1 ? kCombinedBlockRecordLengthKXB : kBlockRecordLengthKXB;
}

// eventDataReady calls this with the driver mutex held, so ranges, couplings and shift cannot
// change under it. The limits then belong to the settings the last start put in place.
void HardwareOscilloscopeKXB::updateRawValueLimitsKXB() {
  std::array<RawLimitsKXB, kChannelCountKXB> limits;
  for (int c = 0; c < kChannelCountKXB; ++c) {
    uint64_t range = rangeIndex[c];
    // Gains exist per voltage range, so a resistance range is translated first: resistance range 5
    // uses the gain of voltage range 3.
    if (channels[c].coupling == kUnipolarCoupling)
      range = rangeOfResistanceRangeKXB(range);
    range = std::min<uint64_t>(range, kRangeCountKXB - 1);
    limits[c] = rawValueLimitsKXB(m_calibration.gain[c][range], shift);
  }
  // Stored as one set, so a reader does not mix channels from two updates.
  m_rawLimits.store(limits);
}

}  // namespace Zorvan
