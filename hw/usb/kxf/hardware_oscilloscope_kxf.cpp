/*
 * Brings up a KXF oscilloscope and passes clock, converter and earth-lock requests on to its
 * chips. The constructor reads versions, powers the chips, parses the device data and narrows the
 * model's capabilities to what this unit allows. Only then does it start the converters and the
 * event loop. Later calls combine the stored device data and capabilities with the current
 * settings and hand them to the chip object.
 */
#include "usb/kxf/hardware_oscilloscope_kxf.h"

#include "models/kxa/capabilities_kxa.h"
#include "models/kxf/capabilities_kxf.h"
#include "models/kxf/verify_kxf.h"
#include "usb/device_data/device_data_fields.h"
#include "usb/kxf/busybee_programmer.h"
#include "usb/kxf/combi_detect_qmb_kxf.h"
#include "usb/kxf/device_model_kxf.h"
#include "usb/kxf/open_kxf.h"
#include "usb/sample_rate_maxima.h"

#include <algorithm>
#include <cmath>
#include <exception>

namespace Zorvan {
namespace {

constexpr uint64_t kKxfResistanceCouplingBit = uint64_t{1} << 4;

}  // namespace

HardwareOscilloscopeKXF::HardwareOscilloscopeKXF(std::shared_ptr<FX3> fx3,
                                                 const EepromIFF& data)
    : AbstractHardwareUSB(fx3->getUsbio()),
      AbstractHardwareOscilloscopeFX3(fx3, channelCount),
      chips(fx3) {
  shift = 0;
  clip = true;
  info.fpgaWord1 = readFpgaRegister2U16(*controller);
  info.fpgaWord2 = readFpgaRegister26U16(*controller);
  // Addresses 0x30 to 0x34 are the five BusyBees; the last, 52 in decimal, is also the one the
  // combine detection talks to. A failed version read is not caught here and ends the
  // construction.
  for (uint8_t address = 0x30; address <= 0x34; ++address)
    info.componentVersions.push_back(readBusyBeeVersion(*controller, address));
  // Combine detection is optional: when it cannot be built the pointer stays null and the scope
  // still opens.
  try {
    combiDetect = std::make_unique<CombiDetectQMBKXF>(controller);
  } catch (const std::exception&) {
    combiDetect.reset();
  }
  chips.powerUp();
  deviceData = parseKxfDeviceData(data);
  verify = makeOscilloscopeVerifyKXF(capabilities, static_cast<uint32_t>(info.productId));
  applyDeviceData();
  fitSampleRateMaxima(capabilities, *verify);
  // Both arguments are computed from deviceData and capabilities, so this has to come after
  // applyDeviceData.
  chips.startConverters(clockContext(), differentialChannels());
  initialised = true;
  // The loop starts last, when the setup it may rely on is complete.
  eventLoop.start();
}

HardwareOscilloscopeKXF::~HardwareOscilloscopeKXF() {
  // The teardown runs before the chips are shut down, so it still finds them in operation.
  tearDown();
  chips.shutDown();
}

// The info fields are filled first because the capabilities are built from them. Everything after
// that build only adjusts its result, so moving a limit above it would risk losing that limit.
void HardwareOscilloscopeKXF::applyDeviceData() {
  const auto productId = static_cast<uint32_t>(info.productId);
  info.name = kxfModelName(productId, false);
  info.shortName = kxfModelName(productId, true);
  info.serialNumber = deviceData.serialNumber;
  info.calibrationDate = deviceData.calibrationDate;
  info.nameSuffix = deviceData.nameSuffix;
  info.evidValue = deviceData.evid;
  info.ewarValue = deviceData.ewar;
  // The low 16 bits and the high 16 bits are separate numbers: 0x00020001 gives low 1 and high 2.
  info.pcbVersion.low = static_cast<uint16_t>(deviceData.pcbVersion);
  info.pcbVersion.high = static_cast<uint16_t>(deviceData.pcbVersion >> 16);
  buildOscilloscopeCapabilitiesKXF(capabilities, info);
  // Loops over a copy, because removeResolutionKXA changes the list in capabilities.
  const std::vector<uint8_t> offered = capabilities.resolutions;
  for (uint8_t resolution : offered)
    if (std::find(deviceData.resolutions.begin(), deviceData.resolutions.end(), resolution) ==
        deviceData.resolutions.end())
      removeResolutionKXA(capabilities, resolution);
  // Must be lowered before the loop below, which divides it into the streaming rates.
  capabilities.streamDataRateMax =
    std::min(capabilities.streamDataRateMax, deviceData.maxStreamDataRate);
  const auto& amfm = deviceData.maxSampleRates;
  auto& block = capabilities.sampleRateMax[MeasureMode::Block];
  auto& stream = capabilities.sampleRateMax[MeasureMode::Stream];
  for (size_t i = 0; i < capabilities.resolutions.size(); ++i) {
    const uint8_t resolution = capabilities.resolutions[i];
    const double bytesPerSample = resolution < 9 ? 1.0 : 2.0;
    double cap = 1.0;
    switch (resolution) {
      case 8: cap = amfm[0]; break;
      case 12: cap = amfm[3]; break;
      case 14: cap = amfm[5]; break;
      // The 16-bit limit is derived from the 14-bit one: 100 MS/s there allows 6.25 MS/s here.
      case 16: cap = amfm[5] / 16; break;
      default: break;
    }
    // A cap that states no rate, or one the scope cannot run at (a
    // sixteenth of a slow 14-bit rate), leaves the model's maximum.
    if (i < block.size())
      block[i] = rateWithinLimit(block[i], cap, kSampleRateMinKXF);
    // Streaming is also bound by the data rate: 200 MB/s at two bytes a sample allows at most 100
    // MS/s.
    if (i < stream.size())
      stream[i] = std::min(rateWithinLimit(stream[i], cap, kSampleRateMinKXF),
                           capabilities.streamDataRateMax / bytesPerSample);
  }
  capabilities.recordLengthMax[MeasureMode::Block] = deviceData.maxBlockRecordLength;
  if (!capabilities.resolutions.empty()) {
    // Whole bytes per sample, times 4: 8 bits give 4 and 14 bits give ceil(1.75) * 4 = 8. The
    // first resolution left after the removals decides, and the check for an empty list guards
    // front().
    const float bytes = std::ceil(capabilities.resolutions.front() * 0.125f) * 4.0f;
    capabilities.recordLengthMax[MeasureMode::Stream] =
      static_cast<uint64_t>(static_cast<float>(capabilities.streamMemoryMax) / bytes);
  }
  for (size_t ch = 0; ch < capabilities.channels.size() && ch < deviceData.channels.size(); ++ch) {
    auto& channel = capabilities.channels[ch];
    const auto& data = deviceData.channels[ch];
    channel.hasLinkTest = data.linkTest;
    channel.hasEarthLock = data.earthLock;
    // Resistance coupling needs both the channel's own flag and a nonzero kind for the device; if
    // either is missing, its bit 0x10 is cleared.
    if (!data.resistance || deviceData.resistanceKind == 0)
      channel.couplings &= ~kKxfResistanceCouplingBit;
    channel.bandwidths.assign(data.bandwidths.begin(), data.bandwidths.end());
    resistanceRecords[ch] = parseKxfResistanceRecord(data.resistanceRecord);
  }
}

// Built anew for each call, so a changed trim or combine setting takes effect with the next clock
// request. The reference frequency is entry 1 of the clock source list and keeps its default when
// the list is shorter.
KxfClockContext HardwareOscilloscopeKXF::clockContext() const {
  KxfClockContext context;
  context.frequencyOffset = deviceData.frequencyOffset;
  context.frequencyOffsetApplies = deviceData.frequencyOffsetApplies;
  context.userTrim = userClockTrim;
  context.combineTriggerOutput = combineTriggerOutput;
  context.cabledCombine = combineMode == 1;
  context.combineTriggerInput = combineTriggerInput;
  if (capabilities.clockSourceFrequencies.size() > 1)
    context.referenceFrequency = capabilities.clockSourceFrequencies[1];
  return context;
}

// Channels the model does not have stay false.
std::array<bool, 4> HardwareOscilloscopeKXF::differentialChannels() const {
  std::array<bool, 4> differential{};
  for (size_t ch = 0; ch < differential.size() && ch < capabilities.channels.size(); ++ch)
    differential[ch] = capabilities.channels[ch].isDifferential;
  return differential;
}

bool HardwareOscilloscopeKXF::setClock(uint32_t index, uint32_t source, uint64_t frequencyIndex,
                                       uint32_t output) {
  return chips.setClock(index, source, frequencyIndex, output, clockContext());
}

bool HardwareOscilloscopeKXF::setAdcMode(uint32_t mode, uint8_t channelMask) {
  return chips.setAdcMode(mode, channelMask, differentialChannels());
}

bool HardwareOscilloscopeKXF::setEarthLockEnabled(uint16_t channel, bool enabled) {
  std::lock_guard lock(driverMutex);
  return chips.setEarthLockEnabled(channel, enabled);
}

bool HardwareOscilloscopeKXF::setEarthLockThreshold(uint16_t channel, double amperes) {
  // Takes no lock here, since the direct form locks driverMutex itself.
  return setEarthLockThresholdDirect(channel, amperes);
}

bool HardwareOscilloscopeKXF::setEarthLockThresholdDirect(uint16_t channel, double amperes) {
  std::lock_guard lock(driverMutex);
  return chips.setEarthLockThreshold(channel, amperes);
}

}  // namespace Zorvan
