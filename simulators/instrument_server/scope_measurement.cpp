/*
 * Turns a client's binary measuring requests into calls on one shared oscilloscope driver, and the
 * driver's events into messages for the clients. A request enters at answer, which passes it to
 * start, stop, startLinkTest or blockData or asks the driver directly; an event enters at onEvent,
 * which create connects to the driver's signal. An accepted start stores its settings in
 * m_settings, and these decide how onEvent serves a DataReady: as link test results, as stream
 * pieces, or as a data format alone, with the samples left for blockData. m_mutex keeps starts and
 * events apart, and m_run tells a present event from an earlier measurement's.
 */
#include "scope_measurement.h"

#include "core/data_raw_type.h"
#include "core/deferred_destructions.h"
#include "devices/abstract_hardware_oscilloscope.h"
#include "measure_messages.h"
#include "payload_reader.h"
#include "payload_writer.h"

#include <openssl/sha.h>

#include <algorithm>
#include <exception>
#include <stdexcept>

namespace Zorvan::Simulators {

namespace {

namespace MeasureRequest {
constexpr uint32_t Start = 0x40A;
constexpr uint32_t Stop = 0x40B;
constexpr uint32_t ForceTrigger = 0x40C;
constexpr uint32_t MeasuredData = 0x40D;
constexpr uint32_t IsTimeoutTriggered = 0x411;
constexpr uint32_t IsForceTriggered = 0x412;
constexpr uint32_t IsChannelTriggered = 0x413;
constexpr uint32_t IsTriggerInputTriggered = 0x414;
constexpr uint32_t StartLinkTest = 0x417;
constexpr uint32_t SetEarthLockEnabled = 0x41B;
constexpr uint32_t SetEarthLockThreshold = 0x41C;
constexpr uint32_t Initialise = 0x421;
}  // namespace MeasureRequest

// Set when the driver refuses or throws, or when the command is unknown; kMeasureInvalidValue is
// for a request whose own values do not fit together or do not fit the instrument.
constexpr int16_t kMeasureFailed = 1;
constexpr int16_t kMeasureInvalidValue = 7;
constexpr uint32_t kServedStreamMode = 0;
// The sum of the fields that start reads from the block: five single bytes, six doubles, two
// 64-bit counts and one 32-bit count, 5 + 48 + 16 + 4 = 73. A field added there must be added here
// too.
constexpr uint32_t kServedScopeSettingsSize = 73;
// Likewise per channel: five single bytes and eight doubles, 5 + 64 = 69.
constexpr uint32_t kServedChannelSettingsSize = 69;
constexpr uint32_t kServedPairSize = 2;
constexpr uint32_t kServedEarthLockEvent = 9;
constexpr size_t kServedTapRecords = 4096;

// A wire byte of 255 means "none", and each caller passes the number its own setting uses for
// that: a measure mode of 255 becomes 2, a coupling of 255 becomes 5. Other bytes pass unchanged
// and unchecked.
uint32_t measureEnumFromWire(uint8_t wire, uint32_t none) { return wire == 255 ? none : wire; }

// The index of the exact value in the list; 0 also stands for "none
// selected" where the client sends 0 for an index without an entry.
bool exactServedIndex(const std::vector<double>& list, double value, bool zeroAllowed,
                uint64_t& index) {
  // Compares without a tolerance, since the client is expected to send back a value of the list
  // bit for bit. With the list {1e6, 2e6}, 2e6 gives index 1 and 3e6 is refused; 0.0 gives index 0
  // and is accepted only where zeroAllowed is set.
  const auto found = std::find(list.begin(), list.end(), value);
  if (found != list.end()) {
    index = static_cast<uint64_t>(found - list.begin());
    return true;
  }
  index = 0;
  return zeroAllowed && value == 0.0;
}

// A block of exactly size bytes, read as its own payload.
PayloadReader servedSizedBlock(PayloadReader& in, uint32_t size) {
  // The length prefix must match before any field is read, otherwise each later field would be
  // taken from the wrong offset. The exception leaves start and answer too, because start parses
  // outside its try block.
  if (in.u32() != size)
    throw std::invalid_argument("block size");
  return PayloadReader(in.take(size), size);
}

// A measurement's event slot holds it while it runs, so the last release
// can fall on the driver's own event thread; the driver it owns would then
// join that thread from itself.
DeferredDestructions g_measurementDestructions;

// The thread must be judged before the delete, so the caller passes the answer in: the measurement
// may hold the last reference to the driver that would be asked.
void destroyMeasurement(ScopeMeasurement* measurement, bool onDriverThread) noexcept {
  if (onDriverThread)
    g_measurementDestructions.destroyOnOwnThread([measurement] { delete measurement; });
  else
    delete measurement;
}

// Bytes per sample of the channel, asked of the driver at each use because the raw type belongs to
// the driver's state and not to m_settings.
uint32_t servedSampleSize(AbstractHardwareOscilloscope& scope, uint16_t channel) {
  return getDataRawTypeSize(scope.getDataRawType(channel));
}

}  // namespace

// Writes the high half of each byte first, so 0xA3 becomes "a3" and the 32 digest bytes give 64
// characters.
std::string tapDigestOf(const std::vector<uint8_t>& bytes) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : digest) {
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

std::shared_ptr<ScopeMeasurement> ScopeMeasurement::create(
    std::shared_ptr<AbstractHardwareOscilloscope> scope, Send send, uint32_t pieceSamples,
    bool repeatFormat) {
  std::shared_ptr<ScopeMeasurement> made(
      new ScopeMeasurement(std::move(scope), std::move(send), pieceSamples, repeatFormat),
      [](ScopeMeasurement* measurement) {
        // Evaluated on whichever thread drops the last reference, which is what decides where the
        // delete may run.
        destroyMeasurement(measurement, measurement->m_scope->isEventLoopThread());
      });
  // The slot holds a weak reference because the measurement owns the scope and the scope owns the
  // signal; a strong one would close the circle and neither would be freed. It is connected here
  // and not in the constructor, where no shared pointer to the object exists yet.
  std::weak_ptr<ScopeMeasurement> weak = made;
  made->m_scope->eventSignal.connect([weak](Event event, uint32_t value) {
    // The locked pointer keeps the measurement alive until onEvent returns, even if its owner lets
    // go meanwhile.
    if (const std::shared_ptr<ScopeMeasurement> self = weak.lock())
      self->onEvent(event, value);
  });
  return made;
}

ScopeMeasurement::ScopeMeasurement(std::shared_ptr<AbstractHardwareOscilloscope> scope,
                                   Send send, uint32_t pieceSamples, bool repeatFormat)
    : m_scope(std::move(scope)),
      m_send(std::move(send)),
      m_pieceSamples(std::max<uint32_t>(pieceSamples, 1)),
      m_repeatFormat(repeatFormat) {
  // These settings stand until the first accepted start replaces them. A link test asked for
  // before that copies them, so they have to suit the instrument.
  const OscilloscopeCapabilities& record = m_scope->getCapabilities();
  m_settings.measureMode = (record.measureModes & 2) != 0 ? 1 : 0;
  m_settings.resolution = record.resolutions.empty() ? 0 : record.resolutions.front();
  m_settings.clockSource = 1;
  m_settings.recordLength = 1000;
  m_settings.channels.resize(record.channels.size());
  for (size_t i = 0; i < record.channels.size(); ++i) {
    const uint64_t couplings = record.channels[i].couplings;
    // Takes the lowest coupling the channel supports: a mask of binary 110 selects coupling 1.
    // With none of the five bits set, the default of the settings stays.
    for (uint32_t coupling = 0; coupling < 5; ++coupling)
      if ((couplings >> coupling & 1) != 0) {
        m_settings.channels[i].coupling = coupling;
        break;
      }
    m_settings.channels[i].rangeIndex = 0;
  }
}

ScopeMeasurement::~ScopeMeasurement() = default;

void ScopeMeasurement::waitForDeferredDestructions() noexcept {
  g_measurementDestructions.joinAll();
}

// Must list the same commands as the switch in answer: one that is only listed here would reach
// the default there and be answered as failed.
bool ScopeMeasurement::handles(uint32_t command) {
  switch (command) {
    case MeasureRequest::Start:
    case MeasureRequest::Stop:
    case MeasureRequest::ForceTrigger:
    case MeasureRequest::MeasuredData:
    case MeasureRequest::IsTimeoutTriggered:
    case MeasureRequest::IsForceTriggered:
    case MeasureRequest::IsChannelTriggered:
    case MeasureRequest::IsTriggerInputTriggered:
    case MeasureRequest::StartLinkTest:
    case MeasureRequest::SetEarthLockEnabled:
    case MeasureRequest::SetEarthLockThreshold:
    case MeasureRequest::Initialise: return true;
    default: return false;
  }
}

void ScopeMeasurement::detach() {
  // Waits for a start or an event that is sending, so once detach returns no call through the old
  // m_send is still running.
  const std::unique_lock lock = m_mutex.lockForRequest();
  m_send = nullptr;
}

void ScopeMeasurement::setPieceSamples(uint32_t samples) {
  const std::unique_lock lock = m_mutex.lockForRequest();
  // At least 1, because sendPieces loops while a whole piece is available, and a piece of 0
  // samples would always be.
  m_pieceSamples = std::max<uint32_t>(samples, 1);
}

void ScopeMeasurement::setRepeatFormat(bool repeat) {
  const std::unique_lock lock = m_mutex.lockForRequest();
  m_repeatFormat = repeat;
}

std::vector<std::vector<TapEntry>> ScopeMeasurement::tap() const {
  // Uses the tap's own mutex, so reading the tap does not wait for a start or an event in
  // progress. The caller gets a copy.
  std::lock_guard lock(m_tapMutex);
  return m_tap;
}

void ScopeMeasurement::send(uint32_t command, const std::vector<uint8_t>& payload) {
  // Called with m_mutex held, which keeps detach from clearing m_send between the test and the
  // call. After detach the message is dropped silently.
  if (m_send)
    m_send(command, payload);
}

std::vector<uint8_t> ScopeMeasurement::answer(uint32_t command, PayloadReader& in,
                                              int16_t& error) {
  AbstractHardwareOscilloscope& scope = *m_scope;
  PayloadWriter out;
  // For requests that are answered by success alone: the payload is empty either way, and error is
  // written only on failure, so the caller must have set it beforehand.
  const auto flag = [&](bool ok) {
    if (!ok)
      error = kMeasureFailed;
    return std::vector<uint8_t>();
  };
  switch (command) {
    case MeasureRequest::Start: return start(in, false, error);
    case MeasureRequest::Initialise: return start(in, true, error);
    case MeasureRequest::StartLinkTest: return startLinkTest(in, error);
    case MeasureRequest::Stop: return stop(error);
    case MeasureRequest::ForceTrigger: return flag(scope.forceTrigger());
    case MeasureRequest::MeasuredData: return blockData(in, error);
    case MeasureRequest::IsTimeoutTriggered: out.u8(scope.isTimeoutTriggered() ? 1 : 0); break;
    case MeasureRequest::IsForceTriggered: out.u8(scope.isForceTriggered() ? 1 : 0); break;
    case MeasureRequest::IsChannelTriggered: out.u8(scope.isChannelTriggered(in.u16()) ? 1 : 0); break;
    case MeasureRequest::IsTriggerInputTriggered:
      out.u8(scope.isTriggerInputTriggered(in.u32()) ? 1 : 0);
      break;
    case MeasureRequest::SetEarthLockEnabled: {
      // Read in a statement of its own, because C++ leaves the order in which call arguments are
      // evaluated open and the channel comes first in the payload.
      const uint16_t channel = in.u16();
      return flag(scope.setEarthLockEnabled(channel, in.u8() != 0));
    }
    case MeasureRequest::SetEarthLockThreshold: {
      const uint16_t channel = in.u16();
      return flag(scope.setEarthLockThreshold(channel, in.f64()));
    }
    default: error = kMeasureFailed; break;
  }
  return out.bytes();
}

// The start's values become settings again: each range, bandwidth and
// clock frequency must be one of the instrument's own, so a client that
// sent other bytes than the ones its indices select is refused.
std::vector<uint8_t> ScopeMeasurement::start(PayloadReader& in, bool initialiseOnly,
                                             int16_t& error) {
  // The whole request is parsed and checked before the lock is taken, so a refused one leaves the
  // running measurement, m_run and m_settings as they were.
  const OscilloscopeCapabilities& record = m_scope->getCapabilities();
  OscilloscopeSettings settings;
  PayloadReader scope = servedSizedBlock(in, kServedScopeSettingsSize);
  settings.measureMode = measureEnumFromWire(scope.u8(), 2);
  settings.clockSource = measureEnumFromWire(scope.u8(), 2);
  settings.clockOutput = measureEnumFromWire(scope.u8(), 3);
  settings.resolution = scope.u8();
  settings.sampleRate = scope.f64();
  settings.recordLength = scope.u64();
  settings.segmentCount = scope.u32();
  settings.preSampleRatio = scope.f64();
  const uint64_t presamples = scope.u64();
  settings.triggerTimeout = scope.f64();
  settings.triggerDelay = scope.f64();
  const double sourceFrequency = scope.f64();
  const double outputFrequency = scope.f64();
  settings.presamplesValid = scope.u8() != 0;
  // The presample count itself is not kept; it only has to agree with the flag, non-zero exactly
  // when the flag is set. A frequency of 0.0 passes as index 0.
  if ((presamples != 0) != settings.presamplesValid ||
      !exactServedIndex(record.clockSourceFrequencies, sourceFrequency, true,
                  settings.clockSourceFrequencyIndex) ||
      !exactServedIndex(record.clockOutputFrequencies, outputFrequency, true,
                  settings.clockOutputFrequencyIndex)) {
    error = kMeasureInvalidValue;
    return {};
  }
  settings.channels.resize(record.channels.size());
  for (size_t i = 0; i < record.channels.size(); ++i) {
    ChannelSettings& channel = settings.channels[i];
    const ChannelCapabilities& capability = record.channels[i];
    PayloadReader block = servedSizedBlock(in, kServedChannelSettingsSize);
    channel.enabled = block.u8() != 0;
    channel.coupling = measureEnumFromWire(block.u8(), 5);
    const double range = block.f64();
    channel.triggerEnabled = block.u8() != 0;
    channel.triggerKind = measureEnumFromWire(block.u8(), 15);
    channel.triggerLevels[0] = block.f64();
    channel.triggerLevels[1] = block.f64();
    channel.triggerHysteresis[0] = block.f64();
    channel.triggerHysteresis[1] = block.f64();
    channel.triggerCondition = measureEnumFromWire(block.u8(), 5);
    channel.triggerTimes[0] = block.f64();
    const double bandwidth = block.f64();
    channel.triggerTimes[1] = block.f64();
    uint64_t rangeIndex = 0;
    // The coupling is checked first because the next test uses it as an index into ranges. A range
    // has to be in the list for that coupling, while a bandwidth of 0.0 may stand for none
    // selected.
    if (channel.coupling >= capability.ranges.size() ||
        !exactServedIndex(capability.ranges[channel.coupling], range, false, rangeIndex) ||
        !exactServedIndex(capability.bandwidths, bandwidth, true, channel.bandwidthIndex)) {
      error = kMeasureInvalidValue;
      return {};
    }
    channel.rangeIndex = rangeIndex;
  }
  for (size_t i = 0; i < record.triggerInputs.size(); ++i) {
    PayloadReader pair = servedSizedBlock(in, kServedPairSize);
    const bool enabled = pair.u8() != 0;
    settings.triggerInputs.push_back({enabled, measureEnumFromWire(pair.u8(), 15)});
  }
  for (size_t i = 0; i < record.triggerOutputs.size(); ++i) {
    PayloadReader pair = servedSizedBlock(in, kServedPairSize);
    const bool enabled = pair.u8() != 0;
    settings.triggerOutputs.push_back({enabled, measureEnumFromWire(pair.u8(), 6)});
  }

  // Held from beginRun until the format is sent: an event of the new run waits in onEvent until
  // m_settings and m_pending belong to that run.
  const std::unique_lock lock = m_mutex.lockForRequest();
  try {
    // Has to precede the driver's start, so that the events this start causes carry the new
    // number. Initialising alone opens no run and leaves m_settings and m_pending untouched.
    if (!initialiseOnly)
      beginRun();
    if (!m_scope->start(settings, initialiseOnly)) {
      error = kMeasureFailed;
      return {};
    }
  } catch (const std::exception&) {
    error = kMeasureFailed;
    return {};
  }
  if (initialiseOnly)
    return {};
  // Stored only once the driver has accepted them; after a refusal the earlier settings remain.
  m_settings = settings;
  // Drops samples left over from an earlier stream, which would otherwise be sent at the front of
  // this one.
  m_pending.assign(settings.channels.size(), {});
  if (settings.measureMode == kServedStreamMode) {
    // The format comes before the first data, and before the answer.
    send(MeasureMessage::DataFormat, dataFormat());
    if (m_repeatFormat)
      send(MeasureMessage::DataFormat, dataFormat());
  }
  return {};
}

// Numbers the driver's measurements as a device object does: an event the
// driver posted for an earlier one is dropped, so no old record is served
// as the new measurement's.
void ScopeMeasurement::beginRun() { m_scope->beginRun(++m_run); }

// An instrument refuses to stop a measurement that has just ended by
// itself. The run then stays open: the data ready it has posted goes out,
// and ends the measurement at the client as it ended here.
std::vector<uint8_t> ScopeMeasurement::stop(int16_t& error) {
  // Asked without m_mutex, so the stop does not wait for an event that is being sent.
  if (!m_scope->stop()) {
    error = kMeasureFailed;
    return {};
  }
  const std::unique_lock lock = m_mutex.lockForRequest();
  // The lock is needed for m_run, which start and startLinkTest change under it.
  m_scope->endRun(m_run);
  return {};
}

std::vector<uint8_t> ScopeMeasurement::startLinkTest(PayloadReader& in, int16_t& error) {
  const std::vector<bool> enabled = in.flagSet();
  const std::unique_lock lock = m_mutex.lockForRequest();
  // Works on a copy of the last accepted settings, so a refused link test leaves m_settings
  // unchanged.
  OscilloscopeSettings settings = m_settings;
  settings.linkTest = true;
  // Channels beyond the end of the client's flags are switched off: flags {1, 0} on four channels
  // enable the first alone.
  for (size_t i = 0; i < settings.channels.size(); ++i)
    settings.channels[i].enabled = i < enabled.size() && enabled[i];
  try {
    beginRun();
    if (!m_scope->start(settings, false)) {
      error = kMeasureFailed;
      return {};
    }
  } catch (const std::exception&) {
    error = kMeasureFailed;
    return {};
  }
  m_settings = settings;
  return {};
}

std::vector<uint8_t> ScopeMeasurement::blockData(PayloadReader& in, int16_t& error) {
  const uint32_t first = in.u32();
  const uint32_t count = in.u32();
  const uint16_t asked = in.u16();
  const std::vector<bool> wanted = in.flagSet();
  // The channel count is sent twice, as a number and as the length of the flags, and the two must
  // agree.
  if (wanted.size() != asked) {
    error = kMeasureInvalidValue;
    return {};
  }
  AbstractHardwareOscilloscope& scope = *m_scope;
  // A client may ask for more channels than the instrument has; the answer then covers the
  // existing ones.
  const uint16_t channels =
      static_cast<uint16_t>(std::min<size_t>(asked, scope.getCapabilities().channels.size()));
  std::vector<std::vector<uint8_t>> data(channels);
  // A null buffer tells which channels are not wanted; the later loops rely on it as well.
  std::vector<void*> buffers(channels, nullptr);
  for (uint16_t j = 0; j < channels; ++j)
    if (wanted[j]) {
      // Widened to 64 bits before multiplying, since a large count times the sample size can
      // exceed 32 bits.
      data[j].resize(uint64_t{count} * servedSampleSize(scope, j));
      buffers[j] = data[j].data();
    }
  const uint32_t samples = scope.getData(buffers.data(), channels, first, count);
  size_t total = 8;
  for (uint16_t j = 0; j < channels; ++j) {
    // The driver may deliver fewer samples than asked, so each buffer is cut to what it returned;
    // otherwise the unfilled tail would be served as data.
    data[j].resize(buffers[j] == nullptr ? 0 : uint64_t{samples} * servedSampleSize(scope, j));
    total += 8 + data[j].size();
  }
  PayloadWriter out;
  // Eight bytes of head, then per channel eight more and its samples. Two wanted channels with 100
  // samples of 2 bytes give 8 + 2 * (8 + 200) = 424 bytes. An unwanted channel keeps its head with
  // a length of 0, so positions still match channel numbers.
  out.reserve(total).u32(samples).u16(channels).u16(0);
  for (uint16_t j = 0; j < channels; ++j)
    out.u32(0).u32(static_cast<uint32_t>(data[j].size())).raw(data[j].data(), data[j].size());
  record(data);
  return out.take();
}

std::vector<uint8_t> ScopeMeasurement::dataFormat() {
  AbstractHardwareOscilloscope& scope = *m_scope;
  PayloadWriter out;
  PayloadWriter first;
  // The first block holds the valid presamples, and one block per channel follows in channel
  // order. All of it is read from the driver, so it describes the measurement as started.
  first.u64(scope.getValidPreSampleCount());
  out.block(first);
  for (uint16_t i = 0; i < scope.getCapabilities().channels.size(); ++i) {
    const auto type = static_cast<uint32_t>(scope.getDataRawType(i));
    PayloadWriter channel;
    // The raw type goes out as a single bit: type 1 becomes 1, type 3 becomes 4, and 0 stays 0.
    // Negative raw values keep their two's complement bits in the unsigned field.
    channel.u32(type == 0 ? 0 : uint32_t{1} << (type - 1))
        .u64(static_cast<uint64_t>(scope.getDataRawValueMin(i)))
        .u64(static_cast<uint64_t>(scope.getDataRawValueZero(i)))
        .u64(static_cast<uint64_t>(scope.getDataRawValueMax(i)))
        .u8(scope.isRangeMaxReachable(i) ? 1 : 0);
    out.block(channel);
  }
  return out.bytes();
}

std::vector<uint8_t> ScopeMeasurement::triggerCauses() {
  AbstractHardwareOscilloscope& scope = *m_scope;
  PayloadWriter out;
  PayloadWriter causes;
  // One block with both instrument-wide causes, then a block of one byte per channel, then one per
  // trigger input. Two channels and one input make four blocks.
  causes.u8(scope.isTimeoutTriggered() ? 1 : 0).u8(scope.isForceTriggered() ? 1 : 0);
  out.block(causes);
  for (uint16_t i = 0; i < scope.getCapabilities().channels.size(); ++i) {
    PayloadWriter flag;
    flag.u8(scope.isChannelTriggered(i) ? 1 : 0);
    out.block(flag);
  }
  for (const TriggerInputDescriptor& input : scope.getCapabilities().triggerInputs) {
    PayloadWriter flag;
    // Asked by the input's id, not by its position in the list.
    flag.u8(scope.isTriggerInputTriggered(input.id) ? 1 : 0);
    out.block(flag);
  }
  return out.bytes();
}

// On the driver's event loop.
void ScopeMeasurement::onEvent(Event event, uint32_t value) {
  const std::unique_lock lock = m_mutex.lockForEvents();
  // The loop passed the event while its run was the present one, but a
  // stop and a new start may have come since: it must not read the new
  // measurement's buffers while the driver writes them.
  const uint64_t run = m_scope->getEmittingRun();
  // beginRun counts from 1, so 0 is no measurement's number; an event that carries it is served
  // whatever m_run is.
  if (run != 0 && run != m_run)
    return;
  try {
    switch (event) {
      case Event::DataReady:
        // Tested before the mode, because a link test keeps the measureMode of the settings it was
        // copied from and may still say stream.
        if (m_settings.linkTest) {
          const std::vector<uint8_t>* results = m_scope->getLinkTestData();
          PayloadWriter out;
          // Without results an empty list goes out, so the client still learns that the test has
          // ended.
          out.list(results != nullptr ? *results : std::vector<uint8_t>());
          send(MeasureMessage::LinkTestResults, out.bytes());
        } else if (m_settings.measureMode == kServedStreamMode) {
          streamRecord();
        } else {
          // Outside stream mode no samples are pushed; they are read with a MeasuredData request.
          send(MeasureMessage::DataFormat, dataFormat());
        }
        break;
      // Only a block that triggered says so: one that ended without a
      // trigger (a time-out of 0) leaves its client's trigger state unset,
      // as the instrument's own is.
      case Event::Triggered: send(MeasureMessage::Triggered, triggerCauses()); break;
      case Event::DataOverflow: send(MeasureMessage::DataOverflow, {}); break;
      case Event::EarthLockError: {
        PayloadWriter out;
        out.u32(kServedEarthLockEvent).u32(value);
        send(MeasureMessage::InstrumentEvent, out.bytes());
        break;
      }
      default: break;
    }
  } catch (const std::exception&) {
    // A driver that failed a read sends nothing for this event.
  }
}

void ScopeMeasurement::streamRecord() {
  AbstractHardwareOscilloscope& scope = *m_scope;
  const size_t channels = m_settings.channels.size();
  std::vector<std::vector<uint8_t>> data(channels);
  std::vector<void*> buffers(channels, nullptr);
  for (size_t i = 0; i < channels; ++i)
    if (m_settings.channels[i].enabled) {
      // Room for a full record; channels that are not enabled keep a null buffer and are skipped
      // below.
      data[i].resize(m_settings.recordLength * servedSampleSize(scope, static_cast<uint16_t>(i)));
      buffers[i] = data[i].data();
    }
  const uint32_t samples = scope.getData(buffers.data(), static_cast<uint16_t>(channels), 0,
                                         static_cast<uint32_t>(m_settings.recordLength));
  // An empty read leaves neither a tap entry nor pending bytes.
  if (samples == 0)
    return;
  for (size_t i = 0; i < channels; ++i) {
    if (buffers[i] == nullptr)
      continue;
    // Cut to the samples really read before appending: 600 samples of 2 bytes add 1200 bytes, even
    // if the record length is 1000.
    data[i].resize(uint64_t{samples} * servedSampleSize(scope, static_cast<uint16_t>(i)));
    m_pending[i].insert(m_pending[i].end(), data[i].begin(), data[i].end());
  }
  // The tap gets the record as read, not the pieces, so its entries do not depend on the piece
  // size.
  record(data);
  sendPieces();
}

void ScopeMeasurement::sendPieces() {
  AbstractHardwareOscilloscope& scope = *m_scope;
  const size_t channels = m_pending.size();
  // The pieces' bytes leave the front of each channel's bytes once, after
  // the last piece: a record cut into many pieces costs one move, not one
  // per piece.
  std::vector<uint64_t> sent(channels, 0);
  for (;;) {
    uint64_t available = UINT64_MAX;
    for (size_t i = 0; i < channels; ++i)
      if (m_settings.channels[i].enabled) {
        // At least 1, to avoid a division by zero for a type without a size.
        const uint32_t size = std::max<uint32_t>(1, servedSampleSize(scope, static_cast<uint16_t>(i)));
        // A piece needs its samples from every enabled channel, so the one with the fewest unsent
        // whole samples sets the limit.
        available = std::min<uint64_t>(available, (m_pending[i].size() - sent[i]) / size);
      }
    // The untouched maximum means that no channel is enabled; without this test the loop would
    // never end. A remainder shorter than a piece waits for the next record: with pieces of 1000
    // and records of 300, the fourth record brings 1200, one piece goes out and 200 stay.
    if (available == UINT64_MAX || available < m_pieceSamples)
      break;
    const uint32_t samples = m_pieceSamples;
    PayloadWriter out;
    out.u32(samples).u16(static_cast<uint16_t>(channels)).u16(0);
    for (size_t i = 0; i < channels; ++i) {
      const uint64_t bytes =
          m_settings.channels[i].enabled
              ? uint64_t{samples} * servedSampleSize(scope, static_cast<uint16_t>(i))
              : 0;
      // The same layout as the answer of blockData; a channel that is not enabled has a length of
      // 0.
      out.u32(0).u32(static_cast<uint32_t>(bytes)).raw(m_pending[i].data() + sent[i], bytes);
      sent[i] += bytes;
    }
    send(MeasureMessage::StreamData, out.bytes());
  }
  for (size_t i = 0; i < channels; ++i)
    m_pending[i].erase(m_pending[i].begin(),
                       m_pending[i].begin() + static_cast<ptrdiff_t>(sent[i]));
}

void ScopeMeasurement::record(const std::vector<std::vector<uint8_t>>& channels) {
  // Digests are computed before the tap's mutex is taken, so hashing a long record does not hold
  // up a reader. A channel without bytes gets an empty text instead of a digest.
  std::vector<TapEntry> entries;
  for (const std::vector<uint8_t>& bytes : channels)
    entries.push_back({bytes.size(), bytes.empty() ? std::string() : tapDigestOf(bytes)});
  // Needed besides m_mutex, because blockData records without holding that one.
  std::lock_guard lock(m_tapMutex);
  // Long streams keep their latest records only.
  if (m_tap.size() >= kServedTapRecords)
    m_tap.erase(m_tap.begin(), m_tap.begin() + kServedTapRecords / 2);
  // At 4096 records the oldest 2048 go at once, leaving 2049 after this line, so the vector is
  // shifted once in 2048 records and not at each one.
  m_tap.push_back(std::move(entries));
}

}  // namespace Zorvan::Simulators
