// The remote oscilloscope's measurement: start, stop and force, trigger
// causes, block and stream data, EarthLock, the combining calls and the
// server's event messages.

#include "network/hardware_oscilloscope_zviss.h"

#include "network/network_exceptions.h"
#include "network/network_requests.h"
#include "network/zviss_commands.h"
#include "network/zviss_start_payload.h"
#include "network/zviss_wire.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

namespace Zorvan {

namespace Command = ZVISS::Command;
using Network::appendValue;

namespace {

// Stored settings count as stream mode when their measureMode equals this; block mode is compared
// against MeasureMode::Block, and getData returns 0 for any other value.
constexpr uint32_t kRemoteStreamMode = 0;
constexpr uint16_t kRemoteEarthLockEvent = 9;
// Object I/O codes of the combining calls, as the oscilloscope's own io
// knows them.
constexpr uint32_t kRemoteCombineModeCodes[] = {0x5000C, 0x50019, 0x5001A};
constexpr uint32_t kRemoteCombineSyncOutput = 0x5000E;
constexpr uint32_t kRemoteSamplePositionPeriod = 0x5000F;
constexpr uint32_t kRemoteSamplePosition = 0x50010;
constexpr uint32_t kRemoteSetSamplePosition = 0x50011;
constexpr uint32_t kRemoteTriggeredThroughBus = 0x50013;
constexpr uint32_t kRemoteStartWithoutChannels = 0x50014;
constexpr uint32_t kRemoteCombineClockOutput = 0x50015;
constexpr uint32_t kRemoteCombineTriggerOutput = 0x50016;
constexpr uint32_t kRemoteCombineTriggerInput = 0x50017;

// An index past the end gives the type's zero value (false or 0), so the callers pass a channel
// number on without checking it first.
template <typename T>
T loadRemoteField(const std::vector<std::atomic<T>>& values, size_t index) {
  return index < values.size() ? values[index].load() : T{};
}

// The header of a data answer or data message: sample count and block
// count; the two bytes behind them are the server's.
struct RemoteDataHeader {
  uint32_t sampleCount;
  uint16_t blockCount;
};

RemoteDataHeader readRemoteDataHeader(DataUnpacker& reader) {
  // The braces matter: an initialiser list is evaluated left to right, so the four count bytes are
  // read before the two block bytes. Ordinary call arguments would promise no such order.
  RemoteDataHeader header{reader.readU32(), reader.readU16()};
  reader.skip(2);
  return header;
}

// Whether a block of size bytes holds exactly count samples of a raw type
// wider than the width the read was sized for: the format changed while
// the read was on its way, and its event may not be handled yet. Any other
// bytes beyond the samples follow them and are not read.
bool holdsWiderSamples(uint32_t count, uint64_t size, uint32_t width) {
  // With count 1000 and width 2, a size of 4000 gives 4 bytes a sample and true; 2000 gives 2 and
  // false; 2001 does not divide and gives false. The zero test also keeps the remainder from
  // dividing by zero.
  if (count == 0 || size % count != 0)
    return false;
  const uint64_t sampleBytes = size / count;
  return sampleBytes > width && (sampleBytes == 2 || sampleBytes == 4 || sampleBytes == 8);
}

// One channel data block: a u32 of the server's, the byte count and bytes.
std::pair<const uint8_t*, uint32_t> readRemoteChannelData(DataUnpacker& reader) {
  reader.skip(4);
  return reader.readBytes();
}

}  // namespace

// --- trigger causes ---

bool HardwareOscilloscopeZVISS::askTriggered(uint32_t command,
                                             const std::vector<uint8_t>& payload) {
  try {
    const Network::MessageOwner response = Network::request(*connection, command, payload);
    DataUnpacker reader = Network::payloadReader(response.get());
    // Only an answer of exactly one byte can say yes. Any other length, like a request that
    // throws, counts as not triggered, so callers cannot tell a failure from a plain no.
    return reader.size() == 1 && reader.readU8() != 0;
  } catch (const std::exception&) {
    return false;
  }
}

bool HardwareOscilloscopeZVISS::isTimeoutTriggered() {
  // Below two segments the flag that onTriggered stored is the answer and nothing is sent. From
  // two segments on, each query is a round trip to the server.
  if (m_segmentCount.load() < 2)
    return m_timeoutTriggered.load();
  return askTriggered(Command::IsTimeoutTriggered, {});
}

bool HardwareOscilloscopeZVISS::isForceTriggered() {
  if (m_segmentCount.load() < 2)
    return m_forceTriggered.load();
  return askTriggered(Command::IsForceTriggered, {});
}

bool HardwareOscilloscopeZVISS::isChannelTriggered(uint16_t channel) {
  if (m_segmentCount.load() < 2)
    return loadRemoteField(m_channelTriggered, channel);
  std::vector<uint8_t> payload;
  appendValue<uint16_t>(payload, channel);
  return askTriggered(Command::IsChannelTriggered, payload);
}

bool HardwareOscilloscopeZVISS::isTriggerInputTriggered(uint32_t id) {
  if (m_segmentCount.load() < 2) {
    // The stored flags go by position in the capabilities' list, not by id, so the id is first
    // looked up there. An id that is not in the list reads as not triggered.
    const auto& inputs = capabilities.triggerInputs;
    for (size_t i = 0; i < inputs.size(); ++i)
      if (inputs[i].id == id)
        return loadRemoteField(m_triggerInputTriggered, i);
    return false;
  }
  std::vector<uint8_t> payload;
  appendValue<uint32_t>(payload, id);
  return askTriggered(Command::IsTriggerInputTriggered, payload);
}

// --- start, stop, force ---

void HardwareOscilloscopeZVISS::resetStream(const OscilloscopeSettings& settings) {
  std::lock_guard lock(m_streamMutex);
  // Events still queued from before are dropped, and data of the old
  // stream that arrives from now on finds no ring until this start's first
  // data format builds them.
  m_streamRun.store(getPresentRun());
  m_streamGeneration.fetch_add(1);
  m_stream.recordLength = settings.recordLength;
  m_stream.measureMode = settings.measureMode;
  // An overflow is reported once per stream. Clearing the mark also lets onStreamData accept data
  // again, which it refuses while the mark is set.
  m_stream.overflowReported = false;
  m_stream.lastActiveChannel = 0;
  m_rings.clear();
  m_stream.ringTypes.clear();
  if (settings.measureMode != kRemoteStreamMode)
    return;
  // channelActive keeps its length, and channels beyond the settings count as disabled, so short
  // settings are never read past their end.
  for (size_t i = 0; i < m_stream.channelActive.size(); ++i)
    m_stream.channelActive[i] = i < settings.channels.size() && settings.channels[i].enabled;
  // The list comes out in ascending order: with channels 0 and 2 of four enabled it is {0, 2}.
  // onDataFormat relies on that order to find the last active channel.
  m_stream.activeChannels.clear();
  for (size_t i = 0; i < m_stream.channelActive.size(); ++i)
    if (m_stream.channelActive[i])
      m_stream.activeChannels.push_back(i);
}

bool HardwareOscilloscopeZVISS::start(const OscilloscopeSettings& settings, bool initialiseOnly) {
  // Done before the request goes out, because the server's first messages may be handled while
  // this thread still waits for the answer. Initialising alone leaves the current stream, its
  // rings and its queued events untouched.
  if (!initialiseOnly)
    resetStream(settings);
  try {
    if (settings.linkTest) {
      // The exceptions thrown in this function never leave it: the handler below turns each into
      // false, as it does for a payload that cannot be packed.
      if (!requestSucceeds(Command::StartLinkTest,
                           ZVISS::packLinkTestPayload(settings, capabilities.channels.size())))
        throw std::runtime_error("ZVISSScpStartLinkTest failed!");
      return true;
    }
    const std::vector<uint8_t> payload = ZVISS::packStartPayload(settings, capabilities);
    // Set ahead of the request, so that a trigger event arriving before the answer already finds
    // the queries going by the new segment count.
    m_segmentCount.store(settings.segmentCount);
    if (!requestSucceeds(initialiseOnly ? Command::Initialise : Command::Start, payload))
      throw std::runtime_error("ZVISSScpStart failed!");
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool HardwareOscilloscopeZVISS::requestSucceeds(uint32_t command,
                                                const std::vector<uint8_t>& payload) {
  try {
    const Network::MessageOwner response = Network::request(*connection, command, payload);
    // An error answer and a request that throws both end as false; the reason for the failure is
    // not passed on.
    return !Network::isErrorResponse(response.get());
  } catch (const std::exception&) {
    return false;
  }
}

bool HardwareOscilloscopeZVISS::stop() { return requestSucceeds(Command::Stop); }

bool HardwareOscilloscopeZVISS::forceTrigger() { return requestSucceeds(Command::ForceTrigger); }

uint32_t HardwareOscilloscopeZVISS::getMeasuredSegmentCount() {
  std::lock_guard lock(m_streamMutex);
  // The count comes from the settings last packed by start, without asking the server. Outside
  // block mode it is 0.
  return m_stream.measureMode == MeasureMode::Block ? m_segmentCount.load() : 0;
}

// --- data ---

uint32_t HardwareOscilloscopeZVISS::ringSampleSize(size_t channel) const {
  // Returns 0 for a channel without a type, as before the rings are built. Callers have to test
  // for 0 before dividing by the result.
  return channel < m_stream.ringTypes.size() ? getDataRawTypeSize(m_stream.ringTypes[channel]) : 0;
}

uint32_t HardwareOscilloscopeZVISS::getData(void* const* buffers, uint16_t channelCount,
                                            uint32_t start, uint32_t length) {
  // The types as they stand now are taken as those the buffers were sized for. The read paths
  // check against them again, since a new format may arrive in between.
  return getDataSizedFor(buffers, channelCount, start, length,
                         getDataRawTypes(channelCount).data());
}

uint32_t HardwareOscilloscopeZVISS::getDataSizedFor(void* const* buffers, uint16_t channelCount,
                                                    uint32_t start, uint32_t length,
                                                    const DataRawType* types) {
  uint32_t mode = 0;
  {
    // Held only to copy the mode: getStreamData takes this mutex itself, and getBlockData waits
    // for a network answer while the event handlers need the mutex.
    std::lock_guard lock(m_streamMutex);
    mode = m_stream.measureMode;
  }
  if (mode == kRemoteStreamMode)
    return getStreamData(buffers, channelCount, start, length, types);
  if (mode == MeasureMode::Block)
    return getBlockData(buffers, channelCount, start, length, types);
  return 0;
}

bool HardwareOscilloscopeZVISS::typesStand(void* const* buffers, uint16_t channelCount,
                                           const DataRawType* types) const {
  // Channels with a null buffer are passed over: a changed format there cannot harm a buffer
  // nobody gave.
  for (uint16_t j = 0; j < channelCount; ++j)
    if (buffers[j] != nullptr && loadRemoteField(m_dataRawTypes, j) != types[j])
      return false;
  return true;
}

uint32_t HardwareOscilloscopeZVISS::getBlockData(void* const* buffers, uint16_t channelCount,
                                                 uint32_t start, uint32_t length,
                                                 const DataRawType* types) {
  try {
    // A null buffer means the channel is not wanted. The flags tell the server so, and the loops
    // below skip it likewise.
    std::vector<bool> wanted(channelCount);
    for (uint16_t j = 0; j < channelCount; ++j)
      wanted[j] = buffers[j] != nullptr;
    std::vector<uint8_t> payload;
    appendValue<uint32_t>(payload, start);
    appendValue<uint32_t>(payload, length);
    appendValue<uint16_t>(payload, channelCount);
    appendFlagSet(payload, wanted);
    const Network::MessageOwner response =
        Network::request(*connection, Command::MeasuredData, payload);
    if (Network::isErrorResponse(response.get()))
      return 0;
    DataUnpacker reader = Network::payloadReader(response.get());
    const RemoteDataHeader header = readRemoteDataHeader(reader);
    // The server's count is trusted for no buffer: each copy stops at the
    // buffer's length, at the bytes sent, and at the channels there are.
    const uint16_t channels = static_cast<uint16_t>(
        std::min<size_t>(channelCount, capabilities.channels.size()));
    // The result is what every copied channel has. With length 1000 and a count of 800 the limit
    // is 800; if one 2-byte channel sends 1600 bytes and another 1200, they hold 800 and 600
    // samples, and 600 is returned.
    const uint32_t limit = std::min(header.sampleCount, length);
    uint32_t copied = limit;
    std::vector<bool> filled(channels, false);
    // A block's position is its channel number. Each block is read before it is judged, so a
    // skipped one still moves the reader on to the next.
    for (uint32_t j = 0; j < header.blockCount; ++j) {
      const auto [bytes, size] = readRemoteChannelData(reader);
      // Past the known channels the width is 0, and the test below then stops before it looks at
      // buffers[j], which may not exist.
      const uint32_t width = j < channels ? getDataRawTypeSize(types[j]) : 0;
      if (size == 0 || width == 0 || buffers[j] == nullptr)
        continue;
      // Copying at the old width would split each wider sample into pieces, so the whole read is
      // given up, even if earlier channels are already in their buffers.
      if (holdsWiderSamples(header.sampleCount, size, width))
        return 0;
      const uint64_t samples = std::min<uint64_t>(limit, size / width);
      std::memcpy(buffers[j], bytes, samples * width);
      copied = std::min(copied, static_cast<uint32_t>(samples));
      filled[j] = true;
    }
    // A channel asked for but not sent has no samples.
    for (uint16_t j = 0; j < channels; ++j)
      if (buffers[j] != nullptr && !filled[j])
        return 0;
    // A format that came before the answer may have been handled only now.
    if (!typesStand(buffers, channels, types))
      return 0;
    return copied;
  } catch (const std::exception&) {
    return 0;
  }
}

uint32_t HardwareOscilloscopeZVISS::getStreamData(void* const* buffers, uint16_t channelCount,
                                                  uint32_t start, uint32_t length,
                                                  const DataRawType* types) {
  std::lock_guard lock(m_streamMutex);
  // A record is taken from every active channel or from none, so that the
  // channels' records stay aligned.
  if (m_stream.activeChannels.empty() || !m_rings.allReady(m_stream.activeChannels))
    return 0;
  // All types are compared before the first record is taken, so a read refused here leaves every
  // ring as it was and can be repeated with the right types.
  for (const size_t channel : m_stream.activeChannels)
    if (channel < channelCount && buffers[channel] != nullptr &&
        (channel >= m_stream.ringTypes.size() || types[channel] != m_stream.ringTypes[channel]))
      return 0;
  uint64_t copied = length;
  bool anyCopied = false;
  // Channels the caller did not ask for are taken too, with a null target; otherwise their rings
  // would fall a record behind the others.
  for (const size_t channel : m_stream.activeChannels) {
    const uint64_t width = ringSampleSize(channel);
    uint8_t* target =
        channel < channelCount ? static_cast<uint8_t*>(buffers[channel]) : nullptr;
    // Offset and length are widened before multiplying: a start of 3,000,000,000 samples at 2
    // bytes is 6,000,000,000 bytes, more than 32 bits hold.
    const uint64_t bytes = m_rings.takeRecord(channel, width == 0 ? nullptr : target,
                                              uint64_t{start} * width, uint64_t{length} * width);
    if (width != 0 && channel < channelCount) {
      copied = std::min(copied, bytes / width);
      anyCopied = true;
    }
  }
  // If no active channel lies below channelCount, copied still has its initial value, the full
  // length, so 0 is returned instead.
  return anyCopied ? static_cast<uint32_t>(copied) : 0;
}

// --- EarthLock ---

bool HardwareOscilloscopeZVISS::setEarthLockEnabled(uint16_t channel, bool enabled) {
  std::vector<uint8_t> payload;
  appendValue<uint16_t>(payload, channel);
  appendValue<uint8_t>(payload, enabled ? 1 : 0);
  return requestSucceeds(Command::SetEarthLockEnabled, payload);
}

bool HardwareOscilloscopeZVISS::setEarthLockThreshold(uint16_t channel, double threshold) {
  std::vector<uint8_t> payload;
  appendValue<uint16_t>(payload, channel);
  appendValue<double>(payload, threshold);
  return requestSucceeds(Command::SetEarthLockThreshold, payload);
}

// --- combining ---

uint32_t HardwareOscilloscopeZVISS::remoteIo(uint32_t code, const void* in, uint32_t inLength,
                                             void* out, uint32_t outLength) {
  uint32_t length = outLength;
  // The qualified name calls this base's io directly, passing by any override.
  return AbstractHardwareZVISS::io(code, static_cast<const uint8_t*>(in), inLength,
                                   static_cast<uint8_t*>(out), out != nullptr ? &length : nullptr);
}

void HardwareOscilloscopeZVISS::setCombineMode(uint32_t mode) {
  // The range test guards the table index: mode 1 sends 0x50019, while mode 3 has no code and is
  // neither sent nor recorded. The base records a mode only once the server has accepted it.
  if (mode < std::size(kRemoteCombineModeCodes) &&
      remoteIo(kRemoteCombineModeCodes[mode], nullptr, 0) == IoResult::Done)
    AbstractHardwareOscilloscope::setCombineMode(mode);
  // Sent on each call, not only for modes 1 and 2, so that going back to mode 0 withdraws the
  // permission given earlier.
  const uint8_t withoutChannels = mode == 1 || mode == 2 ? 1 : 0;
  remoteIo(kRemoteStartWithoutChannels, &withoutChannels, 1);
}

void HardwareOscilloscopeZVISS::setCombineFlag(uint32_t code, bool on,
                                               bool AbstractHardwareOscilloscope::*flag) {
  // The local flag stands for the server's state: an unchanged value costs no request, and a
  // refused change leaves the flag alone, so a later call tries again.
  if (on == this->*flag)
    return;
  const uint8_t value = on ? 1 : 0;
  // The base's setters only record the flag; through a member pointer they
  // would dispatch back here.
  if (remoteIo(code, &value, 1) == IoResult::Done)
    this->*flag = on;
}

void HardwareOscilloscopeZVISS::setCombineClockOutput(bool on) {
  setCombineFlag(kRemoteCombineClockOutput, on, &HardwareOscilloscopeZVISS::combineClockOutput);
}

void HardwareOscilloscopeZVISS::setCombineTriggerOutput(bool on) {
  setCombineFlag(kRemoteCombineTriggerOutput, on, &HardwareOscilloscopeZVISS::combineTriggerOutput);
}

void HardwareOscilloscopeZVISS::setCombineTriggerInput(bool on) {
  setCombineFlag(kRemoteCombineTriggerInput, on, &HardwareOscilloscopeZVISS::combineTriggerInput);
}

void HardwareOscilloscopeZVISS::setCombineSyncOutput(bool on) {
  setCombineFlag(kRemoteCombineSyncOutput, on, &HardwareOscilloscopeZVISS::combineSyncOutput);
}

uint64_t HardwareOscilloscopeZVISS::getSamplePositionPeriod() {
  uint64_t value = 0;
  // A failed call gives 0, which the caller cannot tell from a period of 0.
  return remoteIo(kRemoteSamplePositionPeriod, nullptr, 0, &value, sizeof value) == IoResult::Done
             ? value
             : 0;
}

uint64_t HardwareOscilloscopeZVISS::getSamplePosition() {
  uint64_t value = 0;
  return remoteIo(kRemoteSamplePosition, nullptr, 0, &value, sizeof value) == IoResult::Done ? value
                                                                                        : 0;
}

void HardwareOscilloscopeZVISS::setSamplePosition(uint64_t position) {
  remoteIo(kRemoteSetSamplePosition, &position, sizeof position);
}

bool HardwareOscilloscopeZVISS::isTriggeredThroughBus() {
  uint8_t value = 0;
  return remoteIo(kRemoteTriggeredThroughBus, nullptr, 0, &value, 1) == IoResult::Done && value != 0;
}

// --- the server's event messages, on the event loop ---

void HardwareOscilloscopeZVISS::raise(void (AbstractHardwareOscilloscope::*emitter)(),
                                      uint32_t times) {
  // Read when the event is queued and compared when it runs, so an event that a newer start
  // overtakes in the queue is dropped.
  const uint64_t generation = m_streamGeneration.load();
  for (uint32_t i = 0; i < times; ++i)
    postRunEvent([this, emitter, generation] {
      if (m_streamGeneration.load() == generation && m_streamRun.load() == getPresentRun())
        (this->*emitter)();
    });
}

void HardwareOscilloscopeZVISS::handleMessage(const Network::Message& message) {
  uint32_t command = 0;
  Network::checkStatus(zorvan_nw_message_command(message.handle(), &command));
  DataUnpacker reader = Network::payloadReader(message.handle());
  switch (command) {
    case Command::DataFormat: onDataFormat(reader); break;
    case Command::DataOverflow: onOverflow(); break;
    case Command::Triggered: onTriggered(reader); break;
    case Command::StreamData: onStreamData(reader); break;
    case Command::LinkTestResults: onLinkTestResults(reader); break;
    default: AbstractHardwareZVISS::handleMessage(message); break;
  }
}

void HardwareOscilloscopeZVISS::handleEvent(uint32_t event, uint32_t value) {
  if (event == kRemoteEarthLockEvent)
    eventScpEarthLockError(static_cast<uint16_t>(value));
  else
    AbstractHardwareZVISS::handleEvent(event, value);
}

void HardwareOscilloscopeZVISS::onDataFormat(DataUnpacker& reader) {
  // The first block belongs to the whole measurement; one block per channel follows, in channel
  // order. Each is read through its own reader, so fields left unread in one do not shift the
  // next.
  DataUnpacker first = reader.readBlock();
  m_validPreSampleCount.store(first.readU64());
  for (size_t i = 0; i < m_dataRawTypes.size(); ++i) {
    DataUnpacker block = reader.readBlock();
    m_dataRawTypes[i].store(ZVISS::dataRawTypeFromWire(block.readU32()));
    // The wire carries the signed value's bits as unsigned: 0xFFFFFFFFFFFF8000 becomes -32768.
    m_dataRawValueMin[i].store(static_cast<int64_t>(block.readU64()));
    m_dataRawValueZero[i].store(static_cast<int64_t>(block.readU64()));
    m_dataRawValueMax[i].store(static_cast<int64_t>(block.readU64()));
    m_rangeMaxReachable[i].store(block.readBool());
  }
  {
    std::lock_guard lock(m_streamMutex);
    if (m_stream.measureMode == kRemoteStreamMode) {
      // Only the first format of a start builds rings: a repeated one must
      // neither grow them nor move them under a reader.
      if (!m_rings.isBuilt()) {
        std::vector<uint64_t> recordBytes(m_stream.channelActive.size(), 0);
        // The rings keep the types they were built with. A later format changes only
        // m_dataRawTypes, and getStreamData compares its caller's types with these.
        m_stream.ringTypes.assign(m_stream.channelActive.size(), DataRawType{});
        for (const size_t channel : m_stream.activeChannels) {
          // Overwritten on each pass, this ends as the highest active channel, the one
          // onStreamData counts finished records by.
          m_stream.lastActiveChannel = static_cast<uint16_t>(channel);
          m_stream.ringTypes[channel] = loadRemoteField(m_dataRawTypes, channel);
          // The type has to be set first, since ringSampleSize reads it: 5000 samples of a 2-byte
          // type make records of 10000 bytes.
          recordBytes[channel] = m_stream.recordLength * ringSampleSize(channel);
        }
        m_rings.build(recordBytes);
      }
      // In stream mode a format announces no data; onStreamData does that for each finished
      // record. In block mode the format itself is the sign that data can be fetched.
      return;
    }
  }
  raise(&AbstractHardwareOscilloscope::eventDataReady);
}

void HardwareOscilloscopeZVISS::onTriggered(DataUnpacker& reader) {
  DataUnpacker causes = reader.readBlock();
  // Checked before either flag is stored, so a short block does not leave one new cause beside an
  // old one.
  if (causes.size() < 2)
    throw std::out_of_range("DataUnpacker: Out of range");
  m_timeoutTriggered.store(causes.readU8() != 0);
  m_forceTriggered.store(causes.readU8() != 0);
  for (std::atomic<bool>& flag : m_channelTriggered)
    flag.store(reader.readBlock().readU8() != 0);
  // The inputs come in the order of the capabilities' list, the positions isTriggerInputTriggered
  // looks up.
  for (std::atomic<bool>& flag : m_triggerInputTriggered)
    flag.store(reader.readBlock().readU8() != 0);
  // Raised after all flags are stored, so a handler that asks for the causes sees this trigger's.
  raise(&AbstractHardwareOscilloscope::eventTriggered);
}

// The caller holds m_streamMutex. The first call after resetStream returns true and the later ones
// false, so whichever path notices the overflow first reports it alone.
bool HardwareOscilloscopeZVISS::markOverflow() {
  if (m_stream.overflowReported)
    return false;
  m_stream.overflowReported = true;
  return true;
}

void HardwareOscilloscopeZVISS::onOverflow() {
  {
    std::lock_guard lock(m_streamMutex);
    if (!markOverflow())
      return;
  }
  raise(&AbstractHardwareOscilloscope::eventDataOverflow);
}

void HardwareOscilloscopeZVISS::handleStreamGap() {
  {
    std::lock_guard lock(m_streamMutex);
    // Data dropped before this start's rings were built belonged to an
    // earlier stream: this one's format comes after all of that data.
    if (m_stream.measureMode != kRemoteStreamMode || !m_rings.isBuilt() || !markOverflow())
      return;
  }
  raise(&AbstractHardwareOscilloscope::eventDataOverflow);
}

void HardwareOscilloscopeZVISS::onStreamData(DataUnpacker& reader) {
  uint32_t recordsDone = 0;
  bool overflowed = false;
  {
    std::lock_guard lock(m_streamMutex);
    // After an overflow the rings lack data, and appending more would join samples that do not
    // belong together. Everything is dropped until the next start clears the mark.
    if (m_stream.overflowReported)
      return;
    try {
      const RemoteDataHeader header = readRemoteDataHeader(reader);
      for (uint32_t j = 0; j < header.blockCount; ++j) {
        const auto [bytes, size] = readRemoteChannelData(reader);
        // Blocks past the channels, and channels without a ring, are not
        // this measurement's records.
        if (size == 0 || !m_rings.hasRing(j))
          continue;
        // Neither count is exceeded: 500 samples of 2 bytes ask for 1000 bytes, but a block of 996
        // gives only 996.
        const uint64_t wanted =
            std::min<uint64_t>(uint64_t{header.sampleCount} * ringSampleSize(j), size);
        uint32_t completed = 0;
        const bool kept = m_rings.append(j, bytes, wanted, completed);
        // Blocks come in channel order, so when the last active channel completes a record the
        // others' blocks are already in. Counting every channel would announce three records on
        // two channels as six.
        if (j == m_stream.lastActiveChannel)
          recordsDone += completed;
        if (!kept) {
          overflowed = markOverflow();
          break;
        }
      }
    } catch (const std::out_of_range&) {
      // A short payload or a block past its end: what came before stays.
    }
  }
  // Records finished before an overflow are announced first, one event each, and the overflow
  // after them.
  raise(&AbstractHardwareOscilloscope::eventDataReady, recordsDone);
  if (overflowed)
    raise(&AbstractHardwareOscilloscope::eventDataOverflow);
}

void HardwareOscilloscopeZVISS::onLinkTestResults(DataUnpacker& reader) {
  const auto [bytes, count] = reader.readBytes();
  // Bounded by both lengths: surplus results are ignored, and entries the server sent nothing for
  // keep their value.
  for (size_t i = 0; i < count && i < m_linkTestResults.size(); ++i)
    m_linkTestResults[i] = ZVISS::linkTestResultFromWire(bytes[i]);
  raise(&AbstractHardwareOscilloscope::eventDataReady);
}

// --- per-channel fields ---

int64_t HardwareOscilloscopeZVISS::getDataRawValueMin(uint16_t channel) {
  return loadRemoteField(m_dataRawValueMin, channel);
}

int64_t HardwareOscilloscopeZVISS::getDataRawValueZero(uint16_t channel) {
  return loadRemoteField(m_dataRawValueZero, channel);
}

int64_t HardwareOscilloscopeZVISS::getDataRawValueMax(uint16_t channel) {
  return loadRemoteField(m_dataRawValueMax, channel);
}

bool HardwareOscilloscopeZVISS::isRangeMaxReachable(uint16_t channel) {
  return loadRemoteField(m_rangeMaxReachable, channel);
}

DataRawType HardwareOscilloscopeZVISS::getDataRawType(uint16_t channel) {
  return loadRemoteField(m_dataRawTypes, channel);
}

}  // namespace Zorvan
