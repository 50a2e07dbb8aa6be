/*
 * Carries a set of oscilloscope settings into the hardware at the start of a measurement. The
 * public entry takes the driver mutex, and the locked part picks an ADC mode, programs clock and
 * converter, then the front ends, and then the ADC gains, before handing over to the acquisition
 * setup. Members hold what was last written to the clock, the relays, the offsets and the third
 * channel's devices, so a repeated start with the same settings skips most of those writes. These
 * cached values must change only together with the writes they describe.
 */
#include "usb/kxc/hardware_oscilloscope_kxc.h"

#include "devices/set_value_status.h"
#include "usb/kxc/acquisition_kxc.h"
#include "usb/kxc/adc_gains_kxc.h"
#include "usb/kxc/combi_detect_qmb_kxc.h"
#include "usb/kxc/converter_kxc.h"
#include "usb/kxc/front_end_kxc.h"
#include "usb/kxc/ohm_source_kxc.h"
#include "usb/usb_wait.h"

#include <algorithm>
#include <stdexcept>

namespace Zorvan {
namespace {

constexpr uint8_t kFrontEndRegisterKXC = 2;
constexpr uint8_t kFrontEndAddressKXC[2] = {0x21, 0x22};
constexpr uint8_t kOffsetConverterKXC[2] = {9, 10};
constexpr uint8_t kOhmSourceConverterKXC = 0x0F;
constexpr uint8_t kOhmSourceRegisterKXC[2] = {0x31, 0x38};
// The relay byte's attenuation and gain bits: changing them passes through
// a state with both open.
constexpr uint8_t kAttenuationBitsKXC = 0x70;
constexpr uint8_t kThirdFrontEndKXC = 0x23;
constexpr uint8_t kThirdOffsetConverterKXC = 0x0C;
constexpr uint8_t kThirdTrimDeviceKXC = 0x2C;
constexpr uint16_t kFpgaModeRegisterKXC = 4;
constexpr uint16_t kFpgaControlRegisterKXC = 1;
// Marks calibration data without a temperature. Stored temperatures are divided by 256 before use,
// so 6400 stands for 25.0.
constexpr int16_t kNoCalibrationTemperatureKXC = INT16_MIN;

// Compares the two floating-point fields approximately, so a rounding difference alone does not
// cause the clock generator to be programmed again.
bool sameClockConfigKXC(const KxcClockConfig& a, const KxcClockConfig& b) {
  return a.source == b.source && a.sourceFrequencyIndex == b.sourceFrequencyIndex &&
         a.outputFrequencyIndex == b.outputFrequencyIndex && a.combined == b.combined &&
         a.oscillatorOffsetValid == b.oscillatorOffsetValid &&
         is_equal_approx(a.oscillatorOffset, b.oscillatorOffset) &&
         is_equal_approx(a.fineAdjust, b.fineAdjust);
}

// Gives default settings for a channel that the settings don't list. The static object outlives
// the call, so returning a reference to it is valid.
const ChannelSettings& channelSettingsKXC(const OscilloscopeSettings& s, unsigned channel) {
  static const ChannelSettings kAbsentChannelKXC;
  return channel < s.channels.size() ? s.channels[channel] : kAbsentChannelKXC;
}

}  // namespace

bool HardwareOscilloscopeKXC::start(const OscilloscopeSettings& settings, bool initialiseOnly) {
  std::lock_guard lock(driverMutex);
  return startLocked(settings, initialiseOnly);
}

// Works on a copy of the settings because the repeat needs them after the caller's object may be
// gone. Kinds 3 and up keep no copy, so linkTestSettings stays null for them.
void HardwareOscilloscopeKXC::beginLinkTest(const OscilloscopeSettings& settings) {
  linkTestState = 1;
  linkTestSettings.reset();
  // The second phase repeats the run without trigger inputs.
  if (calibration.resistanceKind < 3) {
    linkTestSettings = std::make_unique<OscilloscopeSettings>(settings);
    linkTestSettings->triggerInputs.clear();
  }
}

bool HardwareOscilloscopeKXC::startLocked(const OscilloscopeSettings& settings,
                                          bool initialiseOnly) {
  const StartAttempt attempt(*this);
  // This has to come before the channel setup, because the front-end choice depends on
  // linkTestState. A state other than 0 means the test is already under way and must not be begun
  // again.
  if (settings.linkTest && linkTestState == 0)
    beginLinkTest(settings);
  const unsigned channelCount = static_cast<unsigned>(channels.size());
  uint8_t mask = 0;
  for (unsigned c = 0; c < channelCount && c < settings.channels.size(); ++c)
    if (settings.channels[c].enabled)
      mask |= static_cast<uint8_t>(1u << c);
  // adcMode still holds the mode of the previous setup here; setUpClockAndConverter replaces it
  // further down.
  const KxcAdcChoice choice =
    adcModeChoiceKXC(settings, mask, adcMode, calibration.resistanceKind);
  const uint32_t mode = choice.adcMode;
  linkTestRate = choice.linkTestRate;
  linkTestRecordLength = choice.linkTestRecordLength;

  const bool clockLine = settings.clockSource == 1 && settings.clockOutput == 2;
  if (clockLine != clockLineState) {
    clockLineState = clockLine;
    setClockLineRegister(*controller, clockLine);
  }
  if (CombiDetectQMBKXC* detector = getDetectorKXC()) {
    detector->setClockLine(clockLine);
    detector->setMasterLine(combineMode == 1 && combineClockOutput);
  }
  setUpClockAndConverter(settings, mode, mask);

  // A link test asked for at 8 bits runs at 12. The clock setup above has already used the
  // requested resolution, not this one.
  uint8_t effective = settings.resolution;
  if (settings.linkTest && effective == 8)
    effective = 12;
  rawType = effective < 9 ? DataRawType::UInt8 : DataRawType::UInt16;
  // Number of unused bits in the sample word: 12 bits in a 16-bit word give 4, 16 bits give 0, and
  // 8 bits in one byte give 0.
  shift = static_cast<uint8_t>(8 * (effective < 9 ? 1 : 2) - std::min<uint8_t>(effective, 16));

  const std::array<double, 2> factors = temperatureFactors(mode);
  std::chrono::milliseconds settle{0};
  // Collects gain codes and the longest settling time of the first two channels, so that one wait
  // and one gain write serve both.
  for (unsigned c = 0; c < 2 && c < channelCount; ++c)
    setUpChannel(settings, c, mode, settle);
  if (channelCount > 2)
    setUpThirdChannel(settings, mode);
  if (settle.count() > 0)
    usbWait(settle);
  // Needs the gain codes that setUpChannel has just filled in. A disabled channel leaves its codes
  // as they were.
  setAdcGains(*controller, mode, calibration.fullScale.at(mode), gainCodes, factors[0],
              factors[1]);

  resolution = effective;
  updateRawRange();
  return configureAcquisition(settings, mode, mask, initialiseOnly);
}

// Does nothing if clock, mode, resolution and channel mask all match the last setup. Otherwise it
// repeats only the stages that the change affects: a new resolution alone skips the clock
// generator and the ADC setup but still writes the FPGA registers.
void HardwareOscilloscopeKXC::setUpClockAndConverter(const OscilloscopeSettings& settings,
                                                     uint32_t mode, uint8_t mask) {
  KxcClockConfig config;
  config.source = settings.clockSource;
  config.sourceFrequencyIndex = settings.clockSourceFrequencyIndex;
  config.outputFrequencyIndex = settings.clockOutputFrequencyIndex;
  config.combined = combineMode == 1;
  config.oscillatorOffset = calibration.oscillatorOffset;
  config.oscillatorOffsetValid = calibration.oscillatorOffsetValid;
  config.fineAdjust = requestedFineAdjust;
  // A mode change counts as a clock change, because the clock generator is programmed for the mode
  // as well as for the configuration.
  const bool sameClock = mode == adcMode && sameClockConfigKXC(config, clockConfig);
  if (sameClock && settings.resolution == requestedResolution && mask == channelMask)
    return;
  bool reprogrammed = false;
  if (!sameClock) {
    programClockGenerator(*controller, mode, config, capabilities.clockSourceFrequencies.at(1));
    clockConfig = config;
    reprogrammed = true;
  }
  // Must run before the members below are overwritten, since it compares the new mode and mask
  // with the old ones.
  if (reprogrammed || mode != adcMode || mask != channelMask)
    sendAdcSetup(*controller, mode, mask);
  channelMask = mask;
  adcMode = mode;
  requestedResolution = settings.resolution;
  // Only mode 3 sets a nonzero value: 5 at 16 bits and 1 at other resolutions.
  const uint8_t modeRegister = mode != 3 ? 0 : settings.resolution == 16 ? 5 : 1;
  controller->writeRegisterU8(kFpgaModeRegisterKXC, modeRegister);
  controller->writeRegisterU8(kFpgaControlRegisterKXC, 2);
  // The chip feeds the generator's converter too: it sets its clock again.
  if (const auto generator = generatorLink.lock())
    generator->restoreClock();
}

// Scales the gains for the drift since calibration. With a coefficient of 0.001 and a rise of 10
// degrees the factor is 0.99. Without a calibration temperature both factors stay 1 and the sensor
// isn't read.
std::array<double, 2> HardwareOscilloscopeKXC::temperatureFactors(uint32_t mode) {
  std::array<double, 2> factors{1.0, 1.0};
  if (calibration.calibrationTemperature == kNoCalibrationTemperatureKXC)
    return factors;
  lastTemperature = readTemperature(*controller);
  const double dT = lastTemperature - calibration.calibrationTemperature / 256.0;
  for (size_t c = 0; c < 2; ++c)
    factors[c] = 1.0 - calibration.channels[c].temperatureCoefficients.at(mode) * dT;
  return factors;
}

// Leaves a disabled channel's relays, offset, range and coupling untouched, so its cache still
// describes the hardware when it is enabled again.
void HardwareOscilloscopeKXC::setUpChannel(const OscilloscopeSettings& settings, unsigned c,
                                           uint32_t mode, std::chrono::milliseconds& settle) {
  const ChannelSettings& channel = channelSettingsKXC(settings, c);
  channels[c].enabled = channel.enabled;
  if (!channel.enabled)
    return;
  const KxcFrontEndChoice choice =
    frontEndChoiceKXC(channel, settings.linkTest, linkTestState, calibration.resistanceKind);
  const uint64_t k = choice.calibrationIndex;
  gainCodesKXC(calibration, c, mode, k, gainCodes);
  // Compares with the cached relay byte, so it has to precede setFrontEnd, which overwrites that
  // byte. Only switching the source off asks for settling time, and the larger of both channels'
  // times is kept.
  if ((frontEndCache[c].relay & kOhmSourceBitsKXC) != 0 &&
      (choice.relay & kOhmSourceBitsKXC) == 0)
    settle = std::max(settle, ohmSourceSettleKXC(k));
  setFrontEnd(c, choice.relay, offsetWordKXC(calibration.channels[c], mode, k));
  if (choice.drivesOhmSource)
    setOhmSource(c, k, choice.resistanceRange);
  // Coupling and range come from the choice, not straight from the settings, as the choice also
  // takes the link test into account.
  channels[c].coupling = choice.storedCoupling;
  rangeIndex[c] = choice.storedRange;
}

// Writes only what differs from the cache. Each cache field is updated after its write, so if a
// write throws, the field still holds the last value that went through.
void HardwareOscilloscopeKXC::setFrontEnd(unsigned c, uint8_t relay, uint16_t offset) {
  FrontEndCache& cache = frontEndCache[c];
  if (relay != cache.relay) {
    if (((relay ^ cache.relay) & kAttenuationBitsKXC) != 0) {
      // 0x8F clears exactly the attenuation and gain bits and keeps the new value of the others.
      // Going from 0x11 to 0x21 writes 0x01 first, then 0x21.
      const auto open = static_cast<uint8_t>(relay & 0x8F);
      controller->i2cWriteRegisterU8(kFrontEndAddressKXC[c], kFrontEndRegisterKXC, open);
      cache.relay = open;
    }
    controller->i2cWriteRegisterU8(kFrontEndAddressKXC[c], kFrontEndRegisterKXC, relay);
    cache.relay = relay;
  }
  if (offset != cache.offset) {
    // The converter gets the upper 12 bits, so 0x8010 is sent as 0x0801. The cache keeps all 16
    // bits.
    controller->i2cWriteU16BE(kOffsetConverterKXC[c], static_cast<uint16_t>(offset >> 4));
    cache.offset = offset;
  }
}

// k picks the voltage range and r the resistance range; an index outside the tables throws. Both
// channels share one converter and differ in the register. The code is written on each call,
// without a cache.
void HardwareOscilloscopeKXC::setOhmSource(unsigned c, uint64_t k, uint64_t r) {
  const auto& ranges = capabilities.channels.at(c).ranges;
  const double resistanceRange = ranges.at(kUnipolarCoupling).at(r);
  const auto voltageRange = static_cast<float>(ranges.at(0).at(k));
  const KxcOhmSourceSetting setting =
    ohmSourceSettingKXC(ohmSourceOfKXC(calibration.channels[c].resistanceSource), voltageRange,
                        resistanceRange, resistanceRouteKXC(3, r).seriesSelector);
  controller->i2cWriteRegisterU16BE(kOhmSourceConverterKXC, kOhmSourceRegisterKXC[c],
                                    setting.code);
  ohmSourceReference[c] = setting.reference;
}

// Applies the settings even when the channel is disabled, unlike setUpChannel.
void HardwareOscilloscopeKXC::setUpThirdChannel(const OscilloscopeSettings& settings,
                                                uint32_t mode) {
  const ChannelSettings& channel = channelSettingsKXC(settings, 2);
  channels[2].enabled = channel.enabled;
  const KxcThirdChannelSetting setting =
    thirdChannelSettingKXC(calibration.thirdChannel, channel, mode);
  rangeIndex[2] = channel.rangeIndex.load();
  channels[2].coupling = channel.coupling;
  ThirdChannelCache& cache = thirdChannelCache;
  if (setting.frontEnd != cache.frontEnd) {
    controller->i2cWriteRegisterU16(kThirdFrontEndKXC, 2, setting.frontEnd);
    cache.frontEnd = setting.frontEnd;
  }
  // Both halves are written if either one changed, high half first: 0x12345678 goes out as 0x1234
  // to register 0 and 0x5678 to register 1.
  const auto high = static_cast<uint16_t>(setting.offsets >> 16);
  const auto low = static_cast<uint16_t>(setting.offsets);
  if (high != cache.offsetHigh || low != cache.offsetLow) {
    controller->i2cWriteRegisterU16BE(kThirdOffsetConverterKXC, 0, high);
    cache.offsetHigh = high;
    controller->i2cWriteRegisterU16BE(kThirdOffsetConverterKXC, 1, low);
    cache.offsetLow = low;
  }
  const auto trimHigh = static_cast<uint8_t>(setting.trims >> 8);
  const auto trimLow = static_cast<uint8_t>(setting.trims);
  if (trimHigh != cache.trimHigh || trimLow != cache.trimLow) {
    controller->i2cWriteRegisterU8(kThirdTrimDeviceKXC, 0, trimHigh);
    cache.trimHigh = trimHigh;
    controller->i2cWriteRegisterU8(kThirdTrimDeviceKXC, 0x80, trimLow);
    cache.trimLow = trimLow;
  }
}

}  // namespace Zorvan
