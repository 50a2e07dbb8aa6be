/*
 * Brings a KXC scope from a bare FX2 controller to a usable instrument and answers the limits of
 * its raw values. The constructor parses the device data into the calibration first, because the
 * raw range, the capabilities, the clock set-up and the verifier's rates are all derived from it.
 * Device data that is absent or does not parse ends the set-up with ENoCalibration. Afterwards the
 * raw range is the state the getters share; it sits in a locked value, so they read it without the
 * driver mutex.
 */
#include "usb/kxc/hardware_oscilloscope_kxc.h"

#include "core/iff_chunk.h"
#include "models/kxc/capabilities_kxc.h"
#include "models/kxc/verify_kxc.h"
#include "usb/device_data/device_data_fields.h"
#include "usb/kxc/combi_detect_qmb_kxc.h"
#include "usb/kxc/converter_kxc.h"
#include "usb/kxc/device_model_kxc.h"
#include "usb/sample_rate_maxima.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <string>

namespace Zorvan {
namespace {

// The coupling as a mask for the couplings bit set; the plain index kUnipolarCoupling addresses
// the range lists.
constexpr uint32_t kResistanceCouplingBitKXC = 1u << kUnipolarCoupling;
constexpr uint32_t kDefaultMaxRecordLengthKXC = 0x3FFFC00;
constexpr uint8_t kThirdChannelFrontEndKXC = 0x23;
constexpr uint32_t k4410ProductIdKXC = 33;
constexpr uint8_t kInitialResolutionKXC = 12;
// Bytes of the widest sample a stream carries.
constexpr uint32_t kWidestSampleKXC = 2;

const std::vector<double> kResistanceRangesKind1KXC = {100,  200,   500,   1000,  2000,
                                                       5000, 10000, 20000, 50000, 100000};

// Highest block rate the calibration allows at a resolution. 16 bits runs at a sixteenth of the
// 14-bit entry, so 100 MHz there gives 6.25 MHz.
double blockRateLimitKXC(const KxcCalibration& c, uint8_t resolution) {
  switch (resolution) {
    case 8:
    case 12:
      return c.maxSampleRates[0];
    case 14:
      return c.maxSampleRates[2];
    case 16:
      return c.maxSampleRates[2] * 0.0625;
    default:
      return 1.0;
  }
}

}  // namespace

HardwareOscilloscopeKXC::HardwareOscilloscopeKXC(std::shared_ptr<FX2> fx2,
                                                 const std::shared_ptr<EepromIFF>& deviceData,
                                                 uint16_t channels)
    : AbstractHardwareUSB(fx2->getUsbio()),
      AbstractHardwareOscilloscopeFX2(fx2, channels),
      linkTestResults(channels, 0) {
  resolution = kInitialResolutionKXC;
  preSampleMargin = 24;
  info.fpgaWord1 = readFpgaRegister8(*controller);
  info.fpgaWord2 = readFpgaRegister21(*controller);
  // Has to be set before programClockGenerator below, which takes the whole clockConfig.
  clockConfig.combined = combineMode == 1;
  try {
    combiDetect = std::make_unique<CombiDetectQMBKXC>(controller);
  } catch (const std::exception&) {
    // A scope whose bus lines cannot be reached still measures alone.
    combiDetect.reset();
  }
  // The member mirrors the line register, so the two are set together.
  clockLineState = false;
  setClockLineRegister(*controller, false);
  // Checked before the dereference in the parse; the FPGA words have been read and the clock line
  // set by then.
  if (!deviceData)
    throw ENoCalibration();
  parseDeviceData(*deviceData);
  // Needs the parsed calibration and the initial resolution, so it cannot move further up.
  updateRawRange();
  bool ohmSourceCalibrated = false;
  if (calibration.resistanceKind == 3 && calibration.resistanceSourceWords)
    ohmSourceCalibrated = sendOhmSourceCalibration(*controller, *calibration.resistanceSourceWords);
  // The model's capability rules replace the USB layer's stream limit with
  // the model's own; the lower of the USB limit and the calibrated one holds.
  const double usbStreamRate = capabilities.streamDataRateMax;
  buildOscilloscopeCapabilitiesKXC(capabilities, info);
  adjustCapabilities(usbStreamRate, ohmSourceCalibrated);

  clockConfig.oscillatorOffset = calibration.oscillatorOffset;
  clockConfig.oscillatorOffsetValid = calibration.oscillatorOffsetValid;
  programClockGenerator(*controller, adcMode, clockConfig,
                        capabilities.clockSourceFrequencies.at(1));
  // Raises one bit and clears it again; in the opposite order the bit would stay set.
  controller->i2cWriteRegisterU8(kClockChipAddressKXC, 63, 0x10);
  controller->i2cWriteRegisterU8(kClockChipAddressKXC, 63, 0x00);
  controller->writeRegisterU8(4, 0);
  controller->writeRegisterU8(2, 0);
  controller->writeRegisterU8(0x47, 0);
  controller->writeRegisterU8(1, 0xFF);
  sendAdcSetup(*controller, adcMode, 0);
  const auto productId = static_cast<uint32_t>(info.productId);
  if (productId == k4410ProductIdKXC)
    for (uint8_t reg : {2, 3, 6, 7})
      controller->i2cWriteRegisterU8(kThirdChannelFrontEndKXC, reg, 0);
  info.name = std::string(getProductNameKXC(productId, false));
  info.shortName = std::string(getProductNameKXC(productId, true));
  // Samples up to 8 bits fit one byte. The initial 12 bits therefore start as UInt16.
  rawType = resolution < 9 ? DataRawType::UInt8 : DataRawType::UInt16;

  auto twin = makeOscilloscopeVerifyKXC(capabilities, productId);
  // The calibrated rates go in before fitSampleRateMaxima uses the verifier. A twin of another
  // type makes the cast null and keeps its own rates.
  if (auto* kxc = dynamic_cast<HardwareOscilloscopeVerifyKXC*>(twin.get())) {
    kxc->data.rateSingleChannel = calibration.maxSampleRates[0];
    kxc->data.rateTwoChannels = calibration.maxSampleRates[1];
    kxc->data.rate14Bit = calibration.maxSampleRates[2];
  }
  verify = twin;
  fitSampleRateMaxima(capabilities, *verify);
  // Last on purpose: an exception from any step above leaves no event loop running on a half-built
  // object.
  eventLoop.start();
}

// Tearing down here, not in a base destructor, means this class's members still exist and virtual
// calls still reach its overrides.
HardwareOscilloscopeKXC::~HardwareOscilloscopeKXC() { tearDown(); }

void HardwareOscilloscopeKXC::parseDeviceData(const EepromIFF& deviceData) {
  KxcIdentification identification;
  // Device data the scope cannot use is an uncalibrated instrument, which
  // the device list reports as such.
  try {
    parseDeviceDataKXC(deviceData, calibration, identification);
    setIdentification(identification.record.data(), identification.record.size());
  } catch (const IffChunk::EChunkMissing&) {
    throw ENoCalibration();
  } catch (const std::logic_error&) {
    // std::out_of_range and std::invalid_argument derive from logic_error, so an index or value
    // error during the parse or in setIdentification also counts as no calibration.
    throw ENoCalibration();
  }
  // Optional fields overwrite info only when the device data states them; otherwise the earlier
  // value stands.
  if (identification.nameSuffix)
    info.nameSuffix = *identification.nameSuffix;
  if (identification.pcbVersion)
    info.pcbVersion = *identification.pcbVersion;
  if (identification.flags)
    info.ewarValue = *identification.flags;
}

// Narrows the model's capabilities to this instrument. It must follow
// buildOscilloscopeCapabilitiesKXC, whose lists it takes as upper bounds and edits in place.
void HardwareOscilloscopeKXC::adjustCapabilities(double usbStreamRate, bool ohmSourceCalibrated) {
  if (calibration.maxRecordLength != kDefaultMaxRecordLengthKXC)
    capabilities.segmentCountMax = 1;
  // A data rate that cannot carry the slowest stream of every channel
  // states none: the default of device data without it holds. No stream
  // limit from the USB layer leaves the device data's.
  const double statedStreamRate = statedRateLimitOr(
    calibration.maxStreamRate,
    lowestStreamDataRate(kSampleRateMinKXC, capabilities.channels.size(), kWidestSampleKXC),
    KxcCalibration{}.maxStreamRate);
  const double streamRate =
    usbStreamRate > 0 ? std::min(usbStreamRate, statedStreamRate) : statedStreamRate;
  capabilities.streamDataRateMax = streamRate;
  // One index runs through the resolutions and both rate lists, so entry i of each belongs to the
  // same resolution. Each list's size is checked on its own, as it may be shorter.
  const size_t entries = std::min<size_t>(capabilities.resolutions.size(), 4);
  for (size_t i = 0; i < entries; ++i) {
    const uint8_t r = capabilities.resolutions[i];
    double blockLimit = blockRateLimitKXC(calibration, r);
    auto& block = capabilities.sampleRateMax[MeasureMode::Block];
    auto& stream = capabilities.sampleRateMax[MeasureMode::Stream];
    if (i < block.size()) {
      // A limit the scope cannot run at (a sixteenth of a slow 14-bit rate)
      // leaves the model's maximum in its place.
      blockLimit = statedRateLimitOr(blockLimit, kSampleRateMinKXC, block[i]);
      block[i] = std::min(block[i], blockLimit);
    }
    // Above 8 bits a sample takes two bytes: a stream of 40 MB/s carries 40 MS/s at 8 bits but 20
    // MS/s at 12.
    if (i < stream.size())
      stream[i] = std::min(blockLimit, streamRate / (r < 9 ? 1 : 2));
  }
  capabilities.recordLengthMax[MeasureMode::Block] = calibration.maxRecordLength;
  if (!capabilities.resolutions.empty()) {
    // Bits are rounded up to whole bytes, then multiplied by four: 8 bits gives 4, 12 bits gives 2
    // * 4 = 8.
    const uint32_t bytes = (capabilities.resolutions.front() + 7u) / 8u * 4u;
    capabilities.recordLengthMax[MeasureMode::Stream] = static_cast<uint64_t>(
        std::trunc(static_cast<float>(capabilities.streamMemoryMax) / static_cast<float>(bytes)));
  }
  for (size_t ch = 0; ch < capabilities.channels.size(); ++ch) {
    ChannelCapabilities& channel = capabilities.channels[ch];
    // The family has no EarthLock: the exports answer as for any channel
    // without it.
    channel.hasEarthLock = false;
    // With kind 3 the outcome of sending the source calibration decides the LinkTest of every
    // channel, the third included; couplings and ranges stay the model's.
    if (calibration.resistanceKind == 3) {
      channel.hasLinkTest = ohmSourceCalibrated;
      continue;
    }
    // For the other kinds the third channel keeps the model's LinkTest, couplings and ranges.
    if (ch == 2)
      continue;
    if (calibration.resistanceKind == 0) {
      channel.hasLinkTest = false;
      // The mask is widened before it is inverted. A 32-bit complement would be zero-extended and
      // clear the upper half of a 64-bit set as well.
      channel.couplings &= ~uint64_t{kResistanceCouplingBitKXC};
      channel.ranges[kUnipolarCoupling].clear();
      continue;
    }
    // The channel's own resistance source drives its two-phase LinkTest.
    channel.hasLinkTest = true;
    if (calibration.resistanceKind == 1)
      channel.ranges[kUnipolarCoupling] = kResistanceRangesKind1KXC;
  }
}

// Run this after any change of calibration, resolution or adcMode, since the getters return the
// stored range and do not derive it again. The range is stored as a whole, so a reader cannot mix
// two settings.
void HardwareOscilloscopeKXC::updateRawRange() {
  const KxcRawRange range = rawRangeKXC(calibration, resolution, adcMode);
  rawRange.store(range);
  rangeMaxReachable = range.maximumReachable;
}

// One raw range holds for all channels, so the channel number is ignored here and for the maximum.
int64_t HardwareOscilloscopeKXC::getDataRawValueMin(uint16_t) {
  return static_cast<int64_t>(rawRange.load().minimum);
}

int64_t HardwareOscilloscopeKXC::getDataRawValueZero(uint16_t channel) {
  // The third channel's resistance readings start at the raw minimum.
  if (channel == 2 && channel < channels.size() && channels[channel].coupling == kUnipolarCoupling)
    return static_cast<int64_t>(rawRange.load().minimum);
  return static_cast<int64_t>(rawRange.load().zero);
}

int64_t HardwareOscilloscopeKXC::getDataRawValueMax(uint16_t) {
  return static_cast<int64_t>(rawRange.load().maximum);
}

// Held weakly, so the scope does not keep the generator alive; whoever uses the link has to lock
// it and handle an expired one.
void HardwareOscilloscopeKXC::setGeneratorLink(std::weak_ptr<KxcClockRestorer> generator) {
  std::lock_guard lock(driverMutex);
  generatorLink = std::move(generator);
}

// The static cast holds because the constructor stores exactly this type. The result is null when
// the detector could not be created, so callers must check it.
CombiDetectQMBKXC* HardwareOscilloscopeKXC::getDetectorKXC() const {
  return static_cast<CombiDetectQMBKXC*>(combiDetect.get());
}

}  // namespace Zorvan
