/*
 * Drives a generator that sits behind a server. Construction asks for the description, fills the
 * capabilities from it in wire order, settles on a verifier and only then starts the event loop.
 * Afterwards start() sends the settings as one message, waveform included, while the setters send
 * single properties from the same kind of record; a refusal of either is thrown. Reading the
 * status reports failures as a value instead. Messages from the server enter through
 * handleMessage, which acts on two commands and leaves the others to the base class.
 */
#include "network/hardware_generator_zviss.h"

#include "core/data_raw_type.h"
#include "network/hardware_generator_verify_zviss.h"
#include "network/network_exceptions.h"
#include "network/network_requests.h"
#include "network/zviss_commands.h"
#include "network/zviss_wire.h"

#include <zorvan/nw.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace Zorvan {

namespace Command = ZVISS::Command;
using Network::appendValue;

namespace {

constexpr uint32_t kArbitrarySignalType = 5;
// The status bit that a server sets beside the others; it tells nothing.
constexpr uint32_t kIgnoredStatusBit = 0x4;
constexpr uint32_t kKnownStatusCount = 4;
// One past the last known status, 3, so it cannot be mistaken for a bit position that
// statusFromMask accepts.
constexpr uint32_t kStatusNotKnown = 4;
constexpr uint32_t kBurstCompletedEvent = 6;
// A floor for the reservation: a start without waveform and with two triggers needs only 4 + 109 +
// 12 = 125 bytes.
constexpr size_t kStartPayloadReserve = 1024;
constexpr size_t kPropertyPayloadReserve = 32;
// The settings block without its waveform.
constexpr uint64_t kSettingsBlockFixedSize = 109;
// A trigger input or output setting: its u32 size, enabled and kind bytes.
constexpr uint64_t kTriggerSettingSize = 6;

// A per-signal-type list: its first seven entries fill the record, the
// rest are passed over.
template <typename T, size_t N>
void readPerSignalType(DataUnpacker& reader, std::array<T, N>& entries) {
  // The whole list is read even when N is smaller, which leaves the reader at the next field. A
  // shorter list leaves the remaining entries untouched: with 3 values and N = 7, entries 3 to 6
  // keep what they had.
  std::vector<T> values;
  reader.readList(values);
  std::copy_n(values.begin(), std::min<size_t>(values.size(), N), entries.begin());
}

// The record holds one frequency per mode and the mode is the index. The bounds test therefore
// also keeps a mode beyond the array from reading past its end.
void appendFrequency(std::vector<uint8_t>& out, const GeneratorSettings& settings) {
  // Frequency mode "none" has no frequency of its own: 0 travels.
  const double frequency = settings.frequencyMode < settings.frequency.size()
                               ? settings.frequency[settings.frequencyMode]
                               : 0.0;
  appendValue<double>(out, frequency);
}

uint8_t frequencyModeByte(const GeneratorSettings& settings) {
  return ZVISS::enumOnWire(settings.frequencyMode, ZVISS::kFrequencyModeNone);
}

}  // namespace

HardwareGeneratorZVISS::HardwareGeneratorZVISS(
    const std::shared_ptr<Network::Connection>& instrumentConnection)
    : AbstractHardwareZVISS(instrumentConnection) {
  Network::MessageOwner response =
      Network::request(*connection, Command::GeneratorDescription);
  // The server said no: whatever it sent is no description.
  if (Network::isErrorResponse(response.get()))
    throw std::runtime_error("The server refused the description");
  DataUnpacker reader = Network::payloadReader(response.get());
  readDeviceInfo(reader);
  // The trigger descriptors follow the generator block as blocks of their own, inputs before
  // outputs, so their counts have to be carried out of it. The number of descriptors stored here
  // later decides how many trigger settings startPayload appends.
  const TriggerCounts counts = readGeneratorBlock(reader.readBlock(), capabilities);
  for (uint16_t index = 0; index < counts.inputs; ++index) {
    DataUnpacker block = reader.readBlock();
    capabilities.triggerInputs.push_back(ZVISS::readTriggerInputInfo(block));
  }
  for (uint16_t index = 0; index < counts.outputs; ++index) {
    DataUnpacker block = reader.readBlock();
    capabilities.triggerOutputs.push_back(ZVISS::readTriggerOutputInfo(block));
  }
  std::shared_ptr<AbstractHardwareGeneratorVerify> rebuilt = readVerifyData(reader, capabilities);
  response.reset();
  // No local verifier matches the server's type id and version, so the checks are put to the
  // server rather than computed here by other rules.
  if (!rebuilt)
    rebuilt = std::make_shared<HardwareGeneratorVerifyZVISS>(capabilities);
  // The twin, rebuilt or made here, asks over this instrument's connection.
  if (auto* twin = dynamic_cast<HardwareGeneratorVerifyZVISS*>(rebuilt.get()))
    twin->setConnection(connection);
  verify = std::move(rebuilt);
  // Comes last so that no message is handled before the capabilities and the verifier are in
  // place. If a step above throws, this class's destructor, and with it the tearDown() call there,
  // does not run; the loop has not been started by then.
  eventLoop.start();
}

// Tears down while the object is still whole. Once this body ends, the class's own members are
// destroyed and virtual calls no longer reach the handleMessage and handleEvent below.
HardwareGeneratorZVISS::~HardwareGeneratorZVISS() { tearDown(); }

// Reads strictly in sequence, so a field moved, dropped or read with another width shifts
// everything after it. The block is a reader of its own, passed by value; the caller goes on from
// its own reader.
HardwareGeneratorZVISS::TriggerCounts HardwareGeneratorZVISS::readGeneratorBlock(
    DataUnpacker block, GeneratorCapabilities& record) {
  TriggerCounts counts;
  counts.inputs = block.readU16();
  counts.outputs = block.readU16();
  record.connectorType = ZVISS::connectorTypeFromWire(block.readU32());
  record.dataRawType = static_cast<uint32_t>(ZVISS::dataRawTypeFromWire(block.readU32()));
  record.isDifferential = block.readBool();
  record.impedance = block.readF64();
  record.resolution = block.readU8();
  record.modes = block.readU64();
  record.burstCountMax = block.readU64();
  record.signalTypes = block.readU32();
  record.amplitudeMin = block.readF64();
  record.amplitudeMax = block.readF64();
  block.readList(record.amplitudeRanges);
  record.dataLengthMin = block.readU64();
  record.dataLengthMax = block.readU64();
  readPerSignalType(block, record.frequencyModes);
  // For each frequency mode the wire holds one minimum and then a list of maxima per signal type.
  // No mode count is sent: the size of the array in the record fixes how many pairs are read.
  for (size_t mode = 0; mode < record.frequencyMin.size(); ++mode) {
    record.frequencyMin[mode] = block.readF64();
    readPerSignalType(block, record.frequencyMax[mode]);
  }
  record.offsetMin = block.readF64();
  record.offsetMax = block.readF64();
  record.phaseMin = block.readF64();
  record.phaseMax = block.readF64();
  record.symmetryMin = block.readF64();
  record.symmetryMax = block.readF64();
  record.outputValueMin = block.readF64();
  record.outputValueMax = block.readF64();
  record.amplitudeOffsetCoupled = block.readBool();
  record.widthMin = block.readF64();
  record.hasOutputInvert = block.readBool();
  record.edgeTimeMin = block.readF64();
  record.edgeTimeSignalTypes = block.readU32();
  record.burstSampleCountMin = block.readU64();
  record.burstSampleCountMax = block.readU64();
  record.phaseSignalTypes = block.readU32();
  return counts;
}

// Has three outcomes: an empty pointer when this side has no verifier of that id and version, an
// exception when the data size disagrees, and otherwise a verifier filled with the server's data.
// The caller replaces an empty pointer with the asking twin.
std::shared_ptr<AbstractHardwareGeneratorVerify> HardwareGeneratorZVISS::readVerifyData(
    DataUnpacker& reader, const GeneratorCapabilities& record) {
  DataUnpacker block = reader.readBlock();
  const uint32_t typeId = block.readU32();
  const uint32_t version = block.readU32();
  const auto [data, size] = block.readBytes();
  // The cast turns a verifier for another kind of instrument into an empty pointer, which the next
  // test treats like an unknown one.
  auto rebuilt = std::dynamic_pointer_cast<AbstractHardwareGeneratorVerify>(
      AbstractHardwareZVISS::createVerify(typeId, record));
  // The server's bytes are copied raw over the verifier's data, so version and size must both
  // agree before the copy. The same id with another version counts as no match, not as an error.
  if (!rebuilt || rebuilt->getVersion() != version)
    return {};
  if (size != rebuilt->getDataSize())
    throw std::runtime_error("Verify data size doesn't match!!!");
  // Both conditions matter: a verifier may have no data, and memcpy must not be given a null
  // pointer even for zero bytes.
  if (uint8_t* place = rebuilt->getData(); place != nullptr && size != 0)
    std::memcpy(place, data, size);
  return rebuilt;
}

void HardwareGeneratorZVISS::startPayload(const GeneratorSettings& settings,
                                          const GeneratorCapabilities& record,
                                          std::vector<uint8_t>& payload) {
  // Only the arbitrary type takes its waveform along. For other types, bytes still held in the
  // settings stay behind and a waveform size of 0 is sent.
  const uint64_t waveformBytes =
      settings.signalType == kArbitrarySignalType ? settings.data.size() : 0;
  const uint64_t triggerBytes =
      kTriggerSettingSize * (record.triggerInputs.size() + record.triggerOutputs.size());
  // The first test bounds waveformBytes, so the sum in the second cannot wrap. With 1000 waveform
  // bytes, one trigger input and one output the sum is 4 + 109 + 1000 + 12 = 1125.
  if (waveformBytes > ZORVAN_NW_MESSAGE_MAX_DATA_SIZE ||
      sizeof(uint32_t) + kSettingsBlockFixedSize + waveformBytes + triggerBytes >
          ZORVAN_NW_MESSAGE_MAX_DATA_SIZE)
    throw std::length_error("The waveform does not fit one message");

  // Built in place: the waveform is copied once, into the payload.
  payload.clear();
  // clear() keeps the capacity, so a buffer that is passed in again allocates only when a start
  // needs more room than before.
  payload.reserve(std::max<size_t>(kStartPayloadReserve, sizeof(uint32_t) +
                                                             kSettingsBlockFixedSize +
                                                             waveformBytes + triggerBytes));
  // The size covers the block from burstCount to burstSegmentCount, without this field and without
  // the trigger settings. The 109 fixed bytes are eleven 8-byte fields before and after the
  // waveform besides burstCount, amplitude and the rest: 13 * 8 in numbers would be too many, so
  // count them when changing the list and keep the constant equal.
  appendValue<uint32_t>(payload, static_cast<uint32_t>(kSettingsBlockFixedSize + waveformBytes));
  appendValue<uint64_t>(payload, settings.burstCount);
  appendValue<uint8_t>(payload, ZVISS::enumOnWire(settings.mode, ZVISS::kGeneratorModeNone));
  appendValue<uint8_t>(payload, settings.outputEnable ? 1 : 0);
  appendValue<uint8_t>(payload, ZVISS::enumOnWire(settings.signalType, ZVISS::kSignalTypeNone));
  appendValue<double>(payload, settings.amplitude);
  appendValue<uint8_t>(payload, settings.amplitudeAutoRanging ? 1 : 0);
  appendValue<uint32_t>(payload, static_cast<uint32_t>(settings.amplitudeRangeIndex));
  appendFrequency(payload, settings);
  appendValue<uint8_t>(payload, frequencyModeByte(settings));
  appendValue<double>(payload, settings.offset);
  appendValue<double>(payload, settings.phase);
  appendValue<double>(payload, settings.symmetry);
  appendValue<uint64_t>(payload, settings.dataLength);
  // Sent even when it is 0, since the fields behind the waveform can only be found through it.
  appendValue<uint32_t>(payload, static_cast<uint32_t>(waveformBytes));
  payload.insert(payload.end(), settings.data.begin(),
                 settings.data.begin() + static_cast<std::ptrdiff_t>(waveformBytes));
  appendValue<double>(payload, settings.width);
  appendValue<double>(payload, settings.leadingEdgeTime);
  appendValue<double>(payload, settings.trailingEdgeTime);
  appendValue<uint64_t>(payload, settings.burstSampleCount);
  appendValue<uint64_t>(payload, settings.burstSegmentCount);
  // One setting per descriptor; a setting the record lacks travels as off.
  for (size_t index = 0; index < record.triggerInputs.size(); ++index)
    ZVISS::packTriggerInputSettings(index < settings.triggerInputs.size()
                                        ? settings.triggerInputs[index]
                                        : TriggerInputState{false, ZVISS::kTriggerKindNone},
                                    payload);
  for (size_t index = 0; index < record.triggerOutputs.size(); ++index)
    ZVISS::packTriggerOutputSettings(index < settings.triggerOutputs.size()
                                         ? settings.triggerOutputs[index]
                                         : TriggerOutputState{false, ZVISS::kTriggerEventNone},
                                     payload);
}

// Sends just the samples that dataLength covers: 1000 samples of 2 bytes give 2000 bytes, and
// further bytes in the settings stay behind. Unlike the waveform in a start, they carry no size in
// front. A sample size of 0 skips the division and gives an empty payload.
std::vector<uint8_t> HardwareGeneratorZVISS::dataPayload(const GeneratorSettings& settings,
                                                         const GeneratorCapabilities& record) {
  const uint64_t sampleSize =
      getDataRawTypeSize(static_cast<DataRawType>(record.dataRawType));
  // In 64 bits: a length whose byte count wraps must not send a cut
  // waveform, nor one that is longer than the bytes held.
  if (sampleSize != 0 && settings.dataLength > std::numeric_limits<uint64_t>::max() / sampleSize)
    throw std::length_error("The waveform's byte count does not fit 64 bits");
  const uint64_t bytes = settings.dataLength * sampleSize;
  if (bytes > ZORVAN_NW_MESSAGE_MAX_DATA_SIZE)
    throw std::length_error("The waveform does not fit one message");
  if (bytes > settings.data.size())
    throw std::length_error("The settings hold fewer waveform bytes than their length");
  return {settings.data.begin(), settings.data.begin() + static_cast<std::ptrdiff_t>(bytes)};
}

// Turns a one-hot mask into its bit position. 0x6 loses the ignored bit, leaves 0x2 and gives 1;
// 0x8 gives 3. Not known are 0x4, which leaves no bit, 0x3, which has two, and 0x10, whose
// position 4 is past the known ones.
uint32_t HardwareGeneratorZVISS::statusFromMask(const uint8_t* data, uint64_t size) {
  if (size != sizeof(uint32_t))
    return kStatusNotKnown;
  uint32_t mask = 0;
  // Copied rather than cast, because the payload pointer need not be aligned for a uint32_t. The
  // bytes are taken in host order.
  std::memcpy(&mask, data, sizeof mask);
  mask &= ~kIgnoredStatusBit;
  if (std::popcount(mask) != 1)
    return kStatusNotKnown;
  const auto bit = static_cast<uint32_t>(std::countr_zero(mask));
  return bit < kKnownStatusCount ? bit : kStatusNotKnown;
}

// Waits for the answer and looks only at whether it is an error, so a refusal surfaces in the very
// call that caused it. Exceptions from the request itself pass through as well.
void HardwareGeneratorZVISS::command(uint32_t requestCommand,
                                     const std::vector<uint8_t>& payload) const {
  const Network::MessageOwner response = Network::request(*connection, requestCommand, payload);
  if (Network::isErrorResponse(response.get()))
    throw std::runtime_error("The server refused the request");
}

void HardwareGeneratorZVISS::sendValue(uint32_t requestCommand, double value) const {
  std::vector<uint8_t> payload;
  payload.reserve(kPropertyPayloadReserve);
  appendValue<double>(payload, value);
  command(requestCommand, payload);
}

void HardwareGeneratorZVISS::sendFlag(uint32_t requestCommand, bool value) const {
  command(requestCommand, {static_cast<uint8_t>(value ? 1 : 0)});
}

// A failed request, a refusal and a mask that cannot be read all come out as the same value, so a
// caller that polls needs no handler for them.
uint32_t HardwareGeneratorZVISS::getStatus() {
  try {
    const Network::MessageOwner response = Network::request(*connection, Command::GeneratorStatus);
    if (Network::isErrorResponse(response.get()))
      return kStatusNotKnown;
    const DataUnpacker reader = Network::payloadReader(response.get());
    return statusFromMask(reader.data(), reader.size());
  } catch (const std::exception&) {
    return kStatusNotKnown;
  }
}

void HardwareGeneratorZVISS::start(const GeneratorSettings& settings) {
  // Held across building and sending, because the payload is a member: a second start would
  // otherwise rewrite the buffer while the request still reads it.
  std::lock_guard lock(m_startMutex);
  startPayload(settings, capabilities, m_startPayload);
  command(Command::GeneratorStart, m_startPayload);
}

void HardwareGeneratorZVISS::stop(const GeneratorSettings&) { command(Command::GeneratorStop); }

void HardwareGeneratorZVISS::setOutputEnable(const GeneratorSettings& settings) {
  sendFlag(Command::SetOutputEnable, settings.outputEnable);
}

void HardwareGeneratorZVISS::setOutputInvert(const GeneratorSettings& settings) {
  sendFlag(Command::SetOutputInvert, settings.outputInvert);
}

void HardwareGeneratorZVISS::setSignalType(const GeneratorSettings& settings) {
  command(Command::SetSignalType,
          {ZVISS::enumOnWire(settings.signalType, ZVISS::kSignalTypeNone)});
}

void HardwareGeneratorZVISS::setAmplitude(const GeneratorSettings& settings) {
  sendValue(Command::SetAmplitude, settings.amplitude);
}

// The mode byte goes before the frequency here, while the start payload has them the other way
// round. Together they make 9 bytes.
void HardwareGeneratorZVISS::setFrequency(const GeneratorSettings& settings) {
  std::vector<uint8_t> payload;
  payload.reserve(kPropertyPayloadReserve);
  appendValue<uint8_t>(payload, frequencyModeByte(settings));
  appendFrequency(payload, settings);
  command(Command::SetFrequency, payload);
}

void HardwareGeneratorZVISS::setOffset(const GeneratorSettings& settings) {
  sendValue(Command::SetOffset, settings.offset);
}

void HardwareGeneratorZVISS::setPhase(const GeneratorSettings& settings) {
  sendValue(Command::SetPhase, settings.phase);
}

void HardwareGeneratorZVISS::setSymmetry(const GeneratorSettings& settings) {
  sendValue(Command::SetSymmetry, settings.symmetry);
}

void HardwareGeneratorZVISS::setWidth(const GeneratorSettings& settings) {
  sendValue(Command::SetWidth, settings.width);
}

void HardwareGeneratorZVISS::setLeadingEdgeTime(const GeneratorSettings& settings) {
  sendValue(Command::SetLeadingEdgeTime, settings.leadingEdgeTime);
}

void HardwareGeneratorZVISS::setTrailingEdgeTime(const GeneratorSettings& settings) {
  sendValue(Command::SetTrailingEdgeTime, settings.trailingEdgeTime);
}

void HardwareGeneratorZVISS::setData(const GeneratorSettings& settings) {
  command(Command::SetData, dataPayload(settings, capabilities));
}

void HardwareGeneratorZVISS::handleMessage(const Network::Message& message) {
  uint32_t received = 0;
  Network::checkStatus(zorvan_nw_message_command(message.handle(), &received));
  // Everything but the two commands handled here goes to the base class unread. The branches below
  // rely on this filter: their else stands for ControllableChanged, so another command let through
  // here needs a branch of its own.
  if (received != Command::AmplitudeRangeChanged && received != Command::ControllableChanged) {
    AbstractHardwareZVISS::handleMessage(message);
    return;
  }
  DataUnpacker reader = Network::payloadReader(message.handle());
  // Shorter payloads carry nothing to act on.
  if (received == Command::AmplitudeRangeChanged) {
    // Requires at least four bytes and ignores any beyond them; a shorter payload leaves the
    // stored index as it was.
    if (reader.size() >= sizeof(uint32_t))
      m_amplitudeRangeIndex.store(reader.readU32());
  } else if (reader.size() >= 1) {
    setControllable(reader.readU8() != 0);
  }
}

// Events with other numbers are dropped, and the second argument is not used.
void HardwareGeneratorZVISS::handleEvent(uint32_t event, uint32_t) {
  if (event == kBurstCompletedEvent)
    eventBurstCompleted();
}

}  // namespace Zorvan
