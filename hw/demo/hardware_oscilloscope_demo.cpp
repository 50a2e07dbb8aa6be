#include "demo/hardware_oscilloscope_demo.h"

#include "devices/io_arguments.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <stdexcept>

namespace Zorvan {

namespace {

constexpr uint32_t kSetEndSimulation = 0x1090001;
constexpr uint32_t kConstructionByte = 0x50001;

constexpr uint64_t kBlockModeBit = 1u << MeasureMode::Block;
// Kind 9 and every kind from 15 up: the demo has no software trigger for them.
constexpr uint64_t kDemoTriggerKinds = 0x7dff;

// The first signals of a demo, by channel index modulo 6.
struct DefaultSignal {
  uint32_t type;
  double amplitude, offset, symmetry, phase;
};
constexpr std::array<DefaultSignal, 6> kDefaultSignals{{
    {1, 2.0, 1.0, 0.5, 0.0},
    {3, 5.0, -1.5, 0.5, 0.0},
    {2, 1.7, 0.4, 0.5, 23.0 / 24.0},
    {3, 5.0, -0.2, 0.2, 23.0 / 24.0},
    {2, 5.0, 0.0, 1.0, 11.0 / 12.0},
    {3, 1.0, -1.0, 0.9, 11.0 / 12.0},
}};

// One uniformly distributed fraction in [0, 1), from a generator of the
// calling thread seeded once from the system's random device.
double randomFraction() {
  thread_local std::mt19937 engine{std::random_device{}()};
  const double fraction = std::generate_canonical<double, std::numeric_limits<double>::digits>(engine);
  return fraction < 1.0 ? fraction : std::nextafter(1.0, 0.0);
}

double firstMaxSampleRate(const OscilloscopeCapabilities& capabilities) {
  const uint32_t mode =
      (capabilities.measureModes & kBlockModeBit) != 0 ? MeasureMode::Block : MeasureMode::Stream;
  const std::vector<double>& rates = capabilities.sampleRateMax[mode];
  return rates.empty() ? 0.0 : rates.front();
}

}  // namespace

HardwareOscilloscopeDemo::HardwareOscilloscopeDemo(const HardwareInfo& info, uint16_t channelCount,
                                                   OscilloscopeCapabilitiesBuilder buildCapabilities,
                                                   OscilloscopeVerifyFactory makeVerify,
                                                   uint16_t constructionWord)
    : AbstractHardwareOscilloscope(channelCount),
      m_constructionWord(constructionWord),
      m_channelCount(channelCount),
      m_buffers(channelCount),
      m_linkTestResults(channelCount, 0) {
  m_thread = std::thread([this] { measure(); });
  // From here on a failure must end the thread before the members go.
  try {
    this->info = info;
    buildCapabilities(capabilities, this->info);
    verify = makeVerify(capabilities, static_cast<uint32_t>(this->info.productId));
    if ((constructionWord & 0xff) != 0) {
      hasBattery.store(true);
      batteryCharge.store(75);
      batteryTimeToFull.store(30);
      batteryCharging.store(true);
      batteryChargerConnected.store(true);
    }
    for (uint16_t channel = 0; channel < channelCount; ++channel) {
      m_generators.push_back(std::make_unique<DemoSignalGenerator>());
      m_rawMin.push_back(0);
      m_rawZero.push_back(0);
      m_rawMax.push_back(0);
      m_rawType.push_back(static_cast<DataRawType>(0));
    }
    {
      std::unique_lock lock(m_mutex);
      m_channelTriggered.assign(channelCount, false);
      m_fromThread.wait(lock, [this] { return !m_starting; });
    }

    // The frequency comes from the model's own top rate, before block mode
    // is added to a streaming model.
    const double frequency = 2.0 * firstMaxSampleRate(capabilities) / 5000.0;
    for (uint16_t channel = 0; channel < channelCount; ++channel) {
      const DefaultSignal& signal = kDefaultSignals[channel % kDefaultSignals.size()];
      DemoSignalGenerator& generator = *m_generators[channel];
      generator.setFrequency(frequency);
      generator.setSignalType(signal.type);
      generator.setAmplitude(signal.amplitude);
      generator.setOffset(signal.offset);
      generator.setSymmetry(signal.symmetry);
      generator.setPhase(signal.phase);
    }

    if ((capabilities.measureModes & kBlockModeBit) == 0 &&
        capabilities.recordLengthMax[MeasureMode::Block] != 0)
      capabilities.measureModes |= kBlockModeBit;
    capabilities.segmentCountMax = 1;
    for (ChannelCapabilities& channel : capabilities.channels) {
      if (channel.bandwidths.size() > 1)
        channel.bandwidths.erase(channel.bandwidths.begin(), channel.bandwidths.end() - 1);
      channel.triggerKinds &= kDemoTriggerKinds;
      for (const uint32_t kind : {2u, 3u, 5u, 6u})
        channel.triggerConditions[kind] = 0;
    }

    eventLoop.start();
  } catch (...) {
    {
      std::lock_guard lock(m_mutex);
      m_quit = true;
      m_toThread.notify_all();
    }
    m_thread.join();
    throw;
  }
}

HardwareOscilloscopeDemo::~HardwareOscilloscopeDemo() {
  tearDown();
  {
    std::lock_guard lock(m_mutex);
    m_quit = true;
    m_toThread.notify_all();
  }
  m_thread.join();
}

bool HardwareOscilloscopeDemo::isTimeoutTriggered() {
  std::lock_guard lock(m_mutex);
  return m_timeoutTriggered;
}

bool HardwareOscilloscopeDemo::isForceTriggered() {
  std::lock_guard lock(m_mutex);
  return m_forceTriggered;
}

bool HardwareOscilloscopeDemo::isChannelTriggered(uint16_t channel) {
  std::lock_guard lock(m_mutex);
  return channel < m_channelTriggered.size() && m_channelTriggered[channel];
}

uint64_t HardwareOscilloscopeDemo::getValidPreSampleCount() {
  std::lock_guard lock(m_mutex);
  return m_validPreSampleCount;
}

double HardwareOscilloscopeDemo::channelRange(uint16_t channel) const {
  const ChannelSettings& settings = m_settings.channels.at(channel);
  return capabilities.channels.at(channel).ranges.at(settings.coupling).at(settings.rangeIndex);
}

bool HardwareOscilloscopeDemo::start(const OscilloscopeSettings& settings, bool initialiseOnly) {
  if (initialiseOnly)
    return true;
  {
    std::unique_lock lock(m_mutex);
    const auto isIdle = [this] { return !m_active && !m_measuring; };
    bool idle = m_fromThread.wait_until(lock, Clock::now() + std::chrono::milliseconds(100), isIdle);
    // A measurement that has posted its last event is only winding down:
    // on a loaded machine that may take longer than the bound, which is
    // meant for one still measuring.
    if (!idle && m_finishing) {
      m_fromThread.wait(lock, isIdle);
      idle = true;
    }
    if (!idle)
      return false;
  }

  // The thread is idle: it reads none of what follows until it takes the
  // request up under the mutex.
  const double fraction = randomFraction();
  for (uint16_t channel = 0; channel < m_channelCount; ++channel)
    configureChannel(channel, settings, fraction);
  m_settings = settings;

  {
    std::lock_guard lock(m_mutex);
    if (m_active || m_measuring)
      return false;
    clearTriggerCauses();
    m_chunksRead = 0;
    m_chunksWritten = 0;
    m_active = true;
    m_forceRequested = false;
  }
  // Woken while the mutex is still held, the thread would block on it at
  // once and have to be woken a second time.
  m_toThread.notify_all();
  return true;
}

void HardwareOscilloscopeDemo::configureChannel(uint16_t channel,
                                                const OscilloscopeSettings& settings,
                                                double fraction) {
  const ChannelSettings& channelSettings = settings.channels.at(channel);
  const uint32_t coupling = channelSettings.coupling;
  const double range =
      capabilities.channels.at(channel).ranges.at(coupling).at(channelSettings.rangeIndex);
  DemoSignalGenerator& generator = *m_generators[channel];

  DataRawType type;
  int64_t rawMin = 0, rawZero = 0, rawMax = 0;
  if (coupling == kUnipolarCoupling) {
    generator.setRange(0, range);
    type = DataRawType::Float32;
  } else {
    if (settings.resolution > 16)
      throw std::runtime_error("Unsupported resolution");
    generator.setRange(-range, range);
    type = settings.resolution <= 8 ? DataRawType::UInt8 : DataRawType::UInt16;
    rawZero = settings.resolution == 0 ? 0 : int64_t{1} << (settings.resolution - 1);
    rawMax = (int64_t{1} << settings.resolution) - 1;
  }
  m_rawType[channel] = type;
  m_rawMin[channel] = rawMin;
  m_rawZero[channel] = rawZero;
  m_rawMax[channel] = rawMax;

  generator.setCoupling(coupling);
  generator.setDataRawType(static_cast<uint32_t>(type), static_cast<uint64_t>(rawMin),
                           static_cast<uint64_t>(rawZero), static_cast<uint64_t>(rawMax));
  generator.setSampleRate(settings.sampleRate);
  generator.setStartPosition(fraction);

  // A block record needs at least one buffer, whatever the segment count.
  const size_t count =
      settings.measureMode == MeasureMode::Block ? std::max<uint32_t>(settings.segmentCount, 1) : 2;
  const uint64_t size = settings.recordLength * getDataRawTypeSize(type);
  std::vector<Buffer>& buffers = m_buffers[channel];
  const bool sameShape = buffers.size() == count &&
                         std::all_of(buffers.begin(), buffers.end(),
                                     [size](const Buffer& buffer) { return buffer.size() == size; });
  if (!sameShape)
    buffers.assign(count, Buffer(size, 0));
}

bool HardwareOscilloscopeDemo::stop() {
  std::unique_lock lock(m_mutex);
  if (!m_active)
    return false;
  // A start the thread has not taken up yet is withdrawn: refusing the stop
  // there would leave a measurement running that the caller stopped (one
  // waiting for a trigger without a time-out would never end).
  m_active = false;
  m_toThread.notify_all();
  // Only for the measurement stopped here: a start (from a data-ready
  // callback) may have the thread take up the next one before this wakes,
  // and waiting for that one too would wait for ever if it waits for a
  // trigger that only a force can give.
  const uint32_t stopped = m_measurementCount;
  m_fromThread.wait(lock, [this, stopped] {
    return !m_measuring || m_measurementCount != stopped;
  });
  return true;
}

bool HardwareOscilloscopeDemo::forceTrigger() {
  std::lock_guard lock(m_mutex);
  const bool accepted = m_active && !m_triggered;
  if (accepted) {
    m_forceRequested = true;
    m_toThread.notify_all();
  }
  return accepted;
}

uint32_t HardwareOscilloscopeDemo::getData(void* const* buffers, uint16_t channelCount,
                                           uint32_t start, uint32_t length) {
  const bool stream = m_settings.measureMode == MeasureMode::Stream;
  size_t index = 0;
  if (stream) {
    std::lock_guard lock(m_mutex);
    index = m_chunksRead % 2;
  }
  const uint16_t channels = buffers == nullptr ? 0 : std::min(channelCount, m_channelCount);
  for (uint16_t channel = 0; channel < channels; ++channel) {
    if (buffers[channel] == nullptr || !m_settings.channels.at(channel).enabled)
      continue;
    const std::vector<Buffer>& channelBuffers = m_buffers[channel];
    if (index >= channelBuffers.size())
      continue;
    // Never past the record, whatever the caller asks.
    const uint64_t sampleSize = getDataRawTypeSize(m_rawType[channel]);
    const Buffer& buffer = channelBuffers[index];
    const uint64_t first = std::min<uint64_t>(uint64_t{start} * sampleSize, buffer.size());
    const uint64_t bytes = std::min<uint64_t>(uint64_t{length} * sampleSize, buffer.size() - first);
    if (bytes != 0)
      std::memcpy(buffers[channel], buffer.data() + first, bytes);
  }
  if (stream) {
    {
      std::lock_guard lock(m_mutex);
      ++m_chunksRead;
    }
    m_toThread.notify_all();
  }
  return length;
}

uint32_t HardwareOscilloscopeDemo::io(uint32_t code, const uint8_t* in, uint32_t inLength,
                                      uint8_t* out, uint32_t* outLength) noexcept {
  switch (code) {
    case kSetEndSimulation:
      if (!Io::inputOf(in, inLength, 1))
        return IoResult::WrongInput;
      if (out != nullptr || outLength != nullptr)
        return IoResult::WrongOutput;
      endSimulation.store(in[0] != 0);
      return IoResult::Done;
    case kConstructionByte:
      // The channel number is not looked at: every channel answers alike.
      if (!Io::inputOf(in, inLength, 2) || !Io::outputOfExactly(out, outLength, 1))
        return IoResult::WrongInput;
      out[0] = static_cast<uint8_t>(m_constructionWord >> 8);
      return IoResult::Done;
    default:
      return AbstractHardwareOscilloscope::io(code, in, inLength, out, outLength);
  }
}

void HardwareOscilloscopeDemo::clearTriggerCauses() {
  std::fill(m_channelTriggered.begin(), m_channelTriggered.end(), false);
  m_timeoutTriggered = false;
  m_forceTriggered = false;
}

}  // namespace Zorvan
