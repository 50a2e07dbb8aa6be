/*
 * Runs measurements on the oscilloscope: it sets up the FPGA and front end, sends the start
 * command and prepares the samples that come back. startLocked reloads the FPGA when the
 * resolution changes, programs the enabled channels through a cache of sent values, and stores the
 * sample format, ranges and pre-sample count that the later steps rely on. When data arrive,
 * eventDataReady finds the block in the ring memory and evaluates a running link test, and
 * postProcessData turns samples of resistance channels into ohms. The driver mutex guards the
 * shared state, and events are passed on after it is released.
 */
#include "usb/kxa/hardware_oscilloscope_kxa.h"

#include "devices/set_value_status.h"
#include "models/kxa/capabilities_kxa.h"
#include "models/kxa/verify_kxa.h"
#include "usb/device_data/device_data_fields.h"
#include "usb/images/images.h"
#include "usb/kxa/hardware_generator_kxa.h"
#include "usb/kxa/start_command_kxa.h"
#include "usb/sample_rate_maxima.h"
#include "usb/usb_wait.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <exception>
#include <mutex>
#include <optional>

namespace Zorvan {

namespace {

constexpr uint16_t kTriggerStatusRegisterKXA = 2;
constexpr uint16_t kTriggerAddressRegisterKXA = 3;
// The combined mode's limit is 40 samples lower: 262104 against 262144.
constexpr uint64_t kBlockRecordLengthKXA = 0x40000;
constexpr uint64_t kBlockRecordLengthCombinedKXA = 0x3FFD8;
constexpr uint32_t kProductIdKXA = 13;
constexpr std::chrono::microseconds kFrontEndSettleKXA{20000};

// A null result stands for a resolution without an image, which makes the start fail before the
// instrument is touched.
const CompressedImage* fpgaImageForResolutionKXA(uint8_t resolution) {
  switch (resolution) {
    case 8: return &imageFpgaKXA8;
    case 12: return &imageFpgaKXA12;
    case 14: return &imageFpgaKXA14;
    case 16: return &imageFpgaKXA16;
    default: return nullptr;
  }
}

}  // namespace

HardwareOscilloscopeKXA::HardwareOscilloscopeKXA(std::shared_ptr<FX2> fx2,
                                                 const EepromImageKXA& image)
    : AbstractHardwareUSB(fx2->getUsbio()), CabledKXABMemberFX2(fx2, channelCount) {
  resolution = configuredResolution;
  readFpgaVersion();
  loadCalibration(image);

  // The unit's own maximum rate decides the format assumed until the first start: 8 bits at 100
  // MHz, otherwise 12 bits held in 16-bit words, hence the shift of 4.
  if (is_equal_approx(maxSampleRate, 1e8)) {
    rawType = DataRawType::UInt8;
    shift = 0;
  } else {
    rawType = DataRawType::UInt16;
    shift = 4;
  }
  updateRawLimits();

  buildOscilloscopeCapabilitiesKXA(capabilities, info);
  // Blank or erased units, and units whose rate is one the scope cannot
  // run at, state no rate: the model's maxima hold.
  for (auto& table : capabilities.sampleRateMax)
    for (double& rate : table)
      rate = rateWithinLimit(rate, maxSampleRate, kSampleRateMinKXA);
  const auto& blockMin = capabilities.sampleRateMin[MeasureMode::Block];
  const auto& blockMax = capabilities.sampleRateMax[MeasureMode::Block];
  // Once the unit's limit is applied, the first block entry may have a minimum above its maximum,
  // which no rate can satisfy; resolution 8 is then taken out. The empty checks come first because
  // front() needs an element.
  if (!blockMin.empty() && !blockMax.empty() && blockMin.front() > blockMax.front())
    removeResolutionKXA(capabilities, 8);
  if (!capabilities.resolutions.empty()) {
    // Read after the possible removal above, which can change the first resolution. The divisor is
    // 8 for 8 bits and 16 for 12 bits, as 12 / 8 is rounded up to 2.
    const float bytesPerSample = 8.0f * std::ceil(capabilities.resolutions.front() / 8.0f);
    capabilities.recordLengthMax[MeasureMode::Stream] = static_cast<uint64_t>(
      static_cast<float>(usbio->dataStreamMemorySizeMax()) / bytesPerSample);
  }
  // Option 0 means a unit without resistance measurement. The others gain coupling bit 1 << 4 = 16
  // and its ranges, before the verifier is made from the capabilities.
  if (resistance.option != 0) {
    for (auto& channel : capabilities.channels) {
      channel.hasLinkTest = true;
      channel.couplings |= uint64_t{1} << kCouplingResistanceKXA;
      channel.ranges[kCouplingResistanceKXA].assign(kResistanceRangesKXA.begin(),
                                                    kResistanceRangesKXA.end());
    }
  }
  verify = makeOscilloscopeVerifyKXA(capabilities, kProductIdKXA);
  // Needs the finished verifier, so it can't move up.
  fitSampleRateMaxima(capabilities, *verify);
  eventLoop.start();
}

HardwareOscilloscopeKXA::~HardwareOscilloscopeKXA() { tearDown(); }

void HardwareOscilloscopeKXA::setGenerator(const std::shared_ptr<HardwareGeneratorKXA>& g) {
  std::lock_guard lock(driverMutex);
  // Held weakly, as the lock() in configureResolution shows: the oscilloscope doesn't keep the
  // generator alive.
  generator = g;
}

void HardwareOscilloscopeKXA::loadCalibration(const EepromImageKXA& image) {
  try {
    fillHardwareInfoKXA(image.data(), info);
  } catch (const std::exception&) {
    throw ENoCalibration();
  }
  // May hold nonsense on a blank unit; the constructor passes it through rateWithinLimit before it
  // reaches the capabilities.
  maxSampleRate = image.f32(EepromImageKXA::maxSampleRateOffset);
  resistance = readResistanceConstantsKXA(image);
  tables = readFrontEndTablesKXA(image);
}

void HardwareOscilloscopeKXA::readFpgaVersion() {
  info.fpgaWord1 = readFpgaRegister7(*controller);
  info.fpgaWord2 = readFpgaRegister9(*controller);
}

// Derives the limits from the sample format: a shift of 2 for 14 bits gives a maximum of 16383 and
// a zero of 8192. It has to run again after a start has changed the type or shift, which
// eventDataReady sees to.
void HardwareOscilloscopeKXA::updateRawLimits() {
  if (rawType == DataRawType::UInt8) {
    rawMax = 255;
    rawZero = 128;
  } else {
    rawMax = 0xFFFF >> shift;
    rawZero = 0x8000 >> shift;
  }
  rawMin = 0;
}

bool HardwareOscilloscopeKXA::isChannelTriggered(uint16_t channel) {
  return channel < channelCount && triggerStatusBit(channel);
}

// Channels own status bits 0 and 1, so the inputs follow from bit 2 by their place in the list,
// not by their id: the second input reads bit 3. An unknown id counts as not triggered.
bool HardwareOscilloscopeKXA::isTriggerInputTriggered(uint32_t id) {
  const auto& inputs = capabilities.triggerInputs;
  for (size_t k = 0; k < inputs.size() && k < 4; ++k)
    if (inputs[k].id == id)
      return triggerStatusBit(static_cast<unsigned>(2 + k));
  return false;
}

void HardwareOscilloscopeKXA::setCombineMode(uint32_t mode) {
  AbstractHardwareOscilloscopeFX2::setCombineMode(mode);
  // Written after the base call, so that this model's limit is the one that remains.
  capabilities.recordLengthMax[MeasureMode::Block] =
    mode == 1 ? kBlockRecordLengthCombinedKXA : kBlockRecordLengthKXA;
}

bool HardwareOscilloscopeKXA::start(const OscilloscopeSettings& settings, bool initialiseOnly) {
  // Held for the whole start, so an arriving data event waits until all fields of the new
  // measurement are set.
  std::unique_lock lock(driverMutex);
  try {
    return startLocked(settings, initialiseOnly);
  } catch (const std::exception&) {
    // Failures further down, such as a range index outside the tables or a failed generator
    // upload, are thrown and end here as a start that didn't happen.
    return false;
  }
}

bool HardwareOscilloscopeKXA::configureResolution(uint8_t wanted) {
  const CompressedImage* image = fpgaImageForResolutionKXA(wanted);
  if (image == nullptr)
    return false;
  // The reload wipes the generator's waveform and registers, so it is set
  // up again before anything else can fail. Until every step went through
  // the old resolution stays, so that the next start repeats them all.
  controller->loadFpgaImage(*image);
  // Takes the generator's mutex while this object's is held. Code that holds the generator's mutex
  // must therefore not wait for this one, or both would block. A generator that is gone is
  // skipped.
  if (auto g = generator.lock())
    g->reinitialise();
  readFpgaVersion();
  configuredResolution = wanted;
  return true;
}

bool HardwareOscilloscopeKXA::sendFrontEndCommand(const uint8_t* block, uint32_t length,
                                                  bool& good) {
  // Starts as a failure value, so a reply that was never filled in isn't taken as accepted.
  uint8_t reply[2] = {0xFF, 0xFF};
  const bool through = controller->command(block, length, reply, sizeof reply);
  // Two results: the return value says that the exchange took place, good also that the instrument
  // answered 0. Form R relies on the first alone.
  good = through && reply[1] == 0;
  return through;
}

// Sends up to three commands, each only if its values differ from the cache or the FPGA was just
// reloaded and the cache no longer describes it. Returns true if anything was sent, accepted or
// not, so that the caller waits for the front end to settle.
bool HardwareOscilloscopeKXA::programFrontEnd(uint8_t channel, const OscilloscopeSettings& s,
                                              bool resolutionChanged) {
  const ChannelSettings& c = s.channels[channel];
  const FrontEndChoiceKXA choice =
    chooseFrontEndKXA(s.linkTest, resistance.option, c.coupling, c.rangeIndex);
  FrontEndCacheKXA& cache = frontEndCache[channel];
  bool sent = false;
  bool good = false;

  if (resolutionChanged || cache.switchWord != choice.switchWord) {
    const auto block = switchCommandKXA(channel, choice.switchWord);
    sendFrontEndCommand(block.data(), block.size(), good);
    if (good)
      cache.switchWord = choice.switchWord;
    sent = true;
  }

  const auto& rowsR = s.resolution == 8 ? tables.r8 : tables.r;
  // A row has 12 words, so at() accepts table indexes up to 8 and throws beyond, which makes the
  // start fail.
  const uint16_t word = rowsR[channel].at(choice.tableIndex + 3);
  const uint16_t high = formRHighKXA(word);
  const uint16_t low = word & 0xFF;
  if (resolutionChanged || cache.high != high || cache.low != low) {
    const auto block = formRCommandKXA(channel, high, low);
    // The instrument's answer to form R says nothing useful; only an
    // exchange that did not go through leaves the cache for the next start.
    if (sendFrontEndCommand(block.data(), block.size(), good)) {
      cache.high = high;
      cache.low = low;
    }
    sent = true;
  }

  const uint16_t a = tables.a[channel].at(choice.tableIndex + 3);
  const uint16_t b = tables.b[channel].at(choice.tableIndex + 3);
  if (resolutionChanged || cache.a != a || cache.b != b) {
    const auto block = formABCommandKXA(channel, a, b);
    sendFrontEndCommand(block.data(), block.size(), good);
    if (good) {
      cache.a = a;
      cache.b = b;
    }
    sent = true;
  }
  return sent;
}

// Needs driverMutex held. The order matters: a new FPGA image discards the front-end settings, so
// the channels are programmed after it, and the start command goes out last.
bool HardwareOscilloscopeKXA::startLocked(const OscilloscopeSettings& s, bool initialiseOnly) {
  const StartAttempt attempt(*this);
  linkTestRunning = s.linkTest;
  // Until this LinkTest is evaluated, nothing of it has passed: an earlier
  // result must not stand for a check whose samples never arrive.
  if (s.linkTest)
    std::fill(linkTestData.begin(), linkTestData.end(), 0);

  bool resolutionChanged = false;
  if (s.resolution != configuredResolution) {
    if (!configureResolution(s.resolution))
      return false;
    resolutionChanged = true;
  }
  resolution = s.resolution;
  rawType = s.resolution < 9 ? DataRawType::UInt8 : DataRawType::UInt16;
  const uint8_t bits = rawType == DataRawType::UInt8 ? 8 : 16;
  // Gives 4 for 12 bits, 2 for 14 and 0 for 8 and 16.
  shift = static_cast<uint8_t>(bits > s.resolution ? bits - s.resolution : 0);

  bool frontEndSent = false;
  for (uint8_t channel = 0; channel < channelCount; ++channel) {
    // The settings may list fewer channels than the instrument has; the missing ones are treated
    // as disabled.
    const bool given = channel < s.channels.size();
    const bool enabled = given && s.channels[channel].enabled;
    channels[channel].enabled = enabled;
    if (enabled && programFrontEnd(channel, s, resolutionChanged))
      frontEndSent = true;
    // Coupling 0 during a link test also keeps postProcessData from converting its samples to
    // ohms.
    channels[channel].coupling = s.linkTest ? 0 : (given ? s.channels[channel].coupling : 0);
    rangeIndex[channel] = s.linkTest ? 4 : (given ? s.channels[channel].rangeIndex.load() : 0);
  }
  // One wait of 20 ms covers all channels, and it is skipped when the cache already matched.
  if (frontEndSent)
    usbWait(kFrontEndSettleKXA);
  if (initialiseOnly)
    return true;

  // Keeps the hits of the previous measurement from being reported for this one.
  triggerStatus = 0;
  // The link test brings its own timing: 1000 samples at 50 MHz, which is 20 µs.
  double rate = s.linkTest ? 5e7 : s.sampleRate;
  uint64_t length = s.linkTest ? 1000 : s.recordLength;
  if (s.measureMode == MeasureMode::Stream) {
    // Works on the local rate and length, which it may adjust; 0 means that nothing fits. All
    // channels count as enabled here, because a stream switches them all on below.
    decimationFactor =
      findDecimationFactor(&rate, &length, s.resolution, std::vector<bool>(channelCount, true));
    if (decimationFactor == 0)
      return false;
  }
  recordLength = length;

  StartContextKXA context;
  context.linkTest = s.linkTest;
  context.combineMode = combineMode;
  context.maxPacketSize = getStreamMaxPacketSize();
  context.sampleRate = rate;
  context.recordLength = length;
  // Captures the settings by reference, so the context must not outlive this call. Levels of
  // resistance channels are converted, since the FPGA compares voltages.
  context.triggerLevel = [&](size_t channel, double level) {
    if (s.channels[channel].coupling != kCouplingResistanceKXA)
      return level;
    return resistanceTriggerLevelKXA(resistance.option, resistance.c[channel],
                                     s.channels[channel].rangeIndex, level);
  };
  const StartCommandKXA command = buildStartCommandKXA(s, context);
  preSampleCount = command.preSamples;
  // placeBlock needs the real pre-sample count in any case; only the limit drops to 0 when the
  // pre-samples needn't be valid.
  preSampleLimit = s.presamplesValid ? command.preSamples : 0;
  fullPreSamples = false;

  if (command.stream) {
    for (auto& channel : channels)
      channel.enabled = true;
    // Set up before the start command, so that the receiving side is ready when the first samples
    // come.
    startDataStream(recordLength, 32, command.sampleRate, 10.0);
  }
  return startMeasurement(command.bytes.data(), static_cast<uint32_t>(command.bytes.size()));
}

uint32_t HardwareOscilloscopeKXA::readTriggerStatus() {
  uint8_t status = 0;
  try {
    status = controller->readRegisterU8(kTriggerStatusRegisterKXA);
  } catch (const std::exception&) {
    status = 0;
  }
  // Bit 7 of the register is reported twice, as bits 7 and 8: 0x81 becomes 0x181. A failed read
  // gives 0, no trigger at all.
  const uint32_t top = (status >> 7) & 1;
  return (status & 0x7Fu) | top << 7 | top << 8;
}

void HardwareOscilloscopeKXA::placeBlock(uint32_t address) {
  // The FPGA reports where writing stopped, a little ahead of the last
  // sample; signed, so that addresses just past the ring's start wrap
  // back into the ring.
  const int sampleBytes = rawType == DataRawType::UInt8 ? 1 : 2;
  // Turns bytes into samples: the shift is 0 for one-byte and 1 for two-byte samples.
  int64_t a = (address & 0x7FFFF) >> (sampleBytes >> 1);
  // The samples after the trigger, which is how far the trigger lies before the end of writing.
  const auto p = static_cast<int64_t>(recordLength - preSampleCount);
  if (resolution == 12 || resolution == 14 || resolution == 16) {
    // Example with 16 bits, 1000 samples and 400 before the trigger: address 0x1000 gives 2048 - 1
    // = 2047, and 600 back is 1447. Address 0x100 gives 127, less than 600, so the ring's 131072
    // samples are added first and the result is 130599.
    a -= resolution == 16 ? 1 : 2;
    if (p >= a)
      a += 0x20000;
  } else if (resolution == 8) {
    // One-byte samples need no correction, and twice as many of them fit into the ring.
    if (p >= a)
      a += 0x40000;
  }
  // The driver mutex is held already.
  AbstractHardwareOscilloscopeFX2::setTriggerAddress(static_cast<uint64_t>(
    static_cast<uint32_t>(a - p)));
}

bool HardwareOscilloscopeKXA::stop() {
  // Called before the mutex is taken here; if it refuses, the link test goes on.
  if (!AbstractHardwareOscilloscopeFX2::stop())
    return false;
  std::lock_guard lock(driverMutex);
  linkTestRunning = false;
  return true;
}

// Ends in exactly one of two reports, data ready or block not found. Streams have no address to
// read, so they count as found.
void HardwareOscilloscopeKXA::eventDataReady() {
  bool found = true;
  {
    std::lock_guard lock(driverMutex);
    // Must come before the link test and the conversion to ohms, which use the limits of the
    // format just measured.
    updateRawLimits();
    if (measureMode == measureModeBlock) {
      const std::optional<uint32_t> address =
        readTriggerAddress(kTriggerAddressRegisterKXA, TriggerAddressWidth::Bits32);
      found = address.has_value();
      triggerStatus = found ? readTriggerStatus() : 0;
      if (found)
        placeBlock(*address);
    }
    if (linkTestRunning) {
      if (found) {
        try {
          evaluateLinkTest(linkTestModeLevel,
                           {static_cast<float>(resistance.c[0][0]),
                            static_cast<float>(resistance.c[1][0])},
                           linkTestData, false, 0.5);
        } catch (const std::exception&) {
          // An evaluation that cannot finish reports no pass.
          std::fill(linkTestData.begin(), linkTestData.end(), 0);
        }
      } else {
        // Samples from an unknown place of memory cannot pass or fail.
        std::fill(linkTestData.begin(), linkTestData.end(), 0);
      }
      // Cleared whatever the outcome, so one start gives one evaluation.
      linkTestRunning = false;
    }
  }
  // Outside the lock, so that a handler may call back into the driver.
  if (!found) {
    eventBlockNotFound();
    return;
  }
  AbstractHardwareOscilloscopeFX2::eventDataReady();
}

// The base class works on the raw samples first, as afterwards the buffers of resistance channels
// hold floats. Those buffers need room for 4 bytes per sample, even if the raw ones take 1 or 2.
uint32_t HardwareOscilloscopeKXA::postProcessData(void* const* buffers, uint16_t count,
                                                  uint32_t samples) {
  const uint32_t result =
    AbstractHardwareOscilloscopeFX2::postProcessData(buffers, count, samples);
  if (buffers == nullptr)
    return result;
  for (uint16_t channel = 0; channel < count && channel < channels.size(); ++channel) {
    if (buffers[channel] == nullptr || channels[channel].coupling != kCouplingResistanceKXA)
      continue;
    // A raw type that can't be converted voids the whole result, so raw values are never handed
    // out as ohms.
    if (!convertResistanceSamplesKXA(buffers[channel], rawType, result,
                                     static_cast<uint64_t>(rawZero.load()),
                                     static_cast<uint64_t>(rawMax.load()), resistance.option,
                                     resistance.c[channel], rangeIndex[channel]))
      return 0;
  }
  return result;
}

}  // namespace Zorvan
