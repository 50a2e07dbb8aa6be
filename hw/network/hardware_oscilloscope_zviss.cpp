/*
 * Sets up the driver of a remote oscilloscope from a single description exchange. The constructor
 * parses the answer into the capability record, sizes the per-channel state from it, rebuilds the
 * verifier and only then starts the event loop. The static readers walk nested blocks strictly in
 * wire order, each leaving its reader at the block that the next one expects. A combined
 * instrument adds one scope description and one verifier per member.
 */
#include "network/hardware_oscilloscope_zviss.h"

#include "network/hardware_oscilloscope_verify_zviss.h"
#include "network/network_requests.h"
#include "network/zviss_commands.h"
#include "network/zviss_wire.h"

#include <cstring>
#include <exception>
#include <memory>
#include <stdexcept>

namespace Zorvan {

// The parameter has a name of its own so that connection in the body means the member. An
// exception leaves before the event loop starts, and the destructor does not run for an object
// whose constructor threw.
HardwareOscilloscopeZVISS::HardwareOscilloscopeZVISS(
    const std::shared_ptr<Network::Connection>& instrumentConnection)
    : AbstractHardwareOscilloscope(0), AbstractHardwareZVISS(instrumentConnection) {
  Network::MessageOwner response =
      Network::request(*connection, ZVISS::Command::ScopeDescription);
  // The server said no: whatever it sent is no description.
  if (Network::isErrorResponse(response.get()))
    throw std::runtime_error("The server refused the description");
  DataUnpacker reader = Network::payloadReader(response.get());
  readDeviceInfo(reader);
  DataUnpacker scope = reader.readBlock();
  readScopeDescription(scope, capabilities);

  // Atomics can be neither copied nor moved, so a vector of them cannot grow: each is built at
  // full size and moved in whole. That needs the counts, hence the description has to be read
  // first.
  const size_t channelCount = capabilities.channels.size();
  // Sized once: the event thread stores into them while callers read.
  m_channelTriggered = std::vector<std::atomic<bool>>(channelCount);
  m_triggerInputTriggered = std::vector<std::atomic<bool>>(capabilities.triggerInputs.size());
  m_dataRawTypes = std::vector<std::atomic<DataRawType>>(channelCount);
  m_dataRawValueMin = std::vector<std::atomic<int64_t>>(channelCount);
  m_dataRawValueZero = std::vector<std::atomic<int64_t>>(channelCount);
  m_dataRawValueMax = std::vector<std::atomic<int64_t>>(channelCount);
  m_rangeMaxReachable = std::vector<std::atomic<bool>>(channelCount);
  m_linkTestResults.assign(channelCount, 0);
  m_stream.channelActive.assign(channelCount, false);

  m_twin = std::make_shared<HardwareOscilloscopeVerifyZVISS>(capabilities);
  m_twin->setConnection(connection);
  // The verification block follows the description inside the same scope block, so this must come
  // after readScopeDescription. A wrong data size throws from here and fails the whole
  // construction.
  std::shared_ptr<AbstractHardwareOscilloscopeVerify> local =
      readVerifyData(scope, capabilities, static_cast<uint32_t>(info.productId));
  // Read for every instrument, but used only when the rebuilt rules are combined ones.
  const DataUnpacker combination = reader.readBlock();
  if (const auto combined =
          std::dynamic_pointer_cast<AbstractHardwareOscilloscopeVerifyCombined>(local)) {
    // Rules without their members would answer for no channel: the twin
    // asks the server instead.
    try {
      readCombination(combination, m_memberCapabilities, *combined);
    } catch (const std::exception&) {
      local.reset();
    }
  }
  // Empty when the rules could not be rebuilt or their members could not be read; the twin then
  // asks the server.
  m_twin->setLocalVerify(std::move(local));
  verify = m_twin;
  response.reset();
  // Last on purpose: from here on handlers may run on the event thread and store into the vectors
  // sized above.
  eventLoop.start();
}

// Called in this body because the members that the handlers use still exist here; by the time a
// base destructor runs they are gone.
HardwareOscilloscopeZVISS::~HardwareOscilloscopeZVISS() { tearDown(); }

// The first inner block holds the counts and the general fields; then comes one block per channel,
// trigger input and trigger output, in that order. As each part has its own block, bytes left
// unread at its end do not shift the parts after it.
void HardwareOscilloscopeZVISS::readScopeDescription(DataUnpacker& reader,
                                                     OscilloscopeCapabilities& record) {
  DataUnpacker description = reader.readBlock();
  DataUnpacker fields = description.readBlock();
  const uint16_t channelCount = fields.readU16();
  const uint16_t inputCount = fields.readU16();
  const uint16_t outputCount = fields.readU16();
  record.measureModes = fields.readU32();
  fields.readList(record.resolutions);
  fields.readFlagSet(record.resolutionEnhanced);
  record.clockSources = fields.readU32();
  record.clockOutputs = fields.readU32();
  record.recordLengthMax[MeasureMode::Block] = fields.readU64();
  record.recordLengthMax[MeasureMode::Stream] = fields.readU64();
  fields.readList(record.sampleRateMax[MeasureMode::Block]);
  fields.readList(record.sampleRateMax[MeasureMode::Stream]);
  fields.readList(record.sampleRateMin[MeasureMode::Block]);
  fields.readList(record.sampleRateMin[MeasureMode::Stream]);
  record.segmentCountMax = fields.readU32();
  record.hasPresamplesValid = fields.readU64() != 0;
  record.streamDataRateMax = fields.readF64();
  fields.readList(record.clockSourceFrequencies);
  fields.readList(record.clockOutputFrequencies);
  // The trailing flag is optional. When present it replaces the value taken from the 64-bit field
  // above, so 0 there and true here gives true; a shorter block keeps the earlier value.
  if (fields.remaining() > 0)
    record.hasPresamplesValid = fields.readBool();

  for (uint16_t index = 0; index < channelCount; ++index) {
    DataUnpacker block = description.readBlock();
    ChannelCapabilities channel;
    channel.couplings = block.readU64();
    channel.isDifferential = block.readBool();
    // No count is read: the block must carry as many lists as channel.ranges has entries, in the
    // same order.
    for (std::vector<double>& ranges : channel.ranges)
      block.readList(ranges);
    channel.triggerKinds = block.readU64();
    std::vector<uint32_t> conditions;
    block.readList(conditions);
    // Bounded by both sides: conditions beyond the kinds known here are dropped, and kinds the
    // server did not send keep their initial value.
    for (size_t kind = 0; kind < conditions.size() && kind < channel.triggerConditions.size();
         ++kind)
      channel.triggerConditions[kind] = conditions[kind];
    channel.impedance = block.readF64();
    block.readList(channel.bandwidths);
    channel.connectorType = ZVISS::connectorTypeFromWire(block.readU32());
    channel.hasLinkTest = block.readBool();
    channel.hasEarthLock = block.readBool();
    channel.earthLockThresholdMin = block.readF64();
    channel.earthLockThresholdMax = block.readF64();
    record.channels.push_back(std::move(channel));
  }
  for (uint16_t index = 0; index < inputCount; ++index) {
    DataUnpacker block = description.readBlock();
    record.triggerInputs.push_back(ZVISS::readTriggerInputInfo(block));
  }
  for (uint16_t index = 0; index < outputCount; ++index) {
    DataUnpacker block = description.readBlock();
    record.triggerOutputs.push_back(ZVISS::readTriggerOutputInfo(block));
  }
}

std::shared_ptr<AbstractHardwareOscilloscopeVerify> HardwareOscilloscopeZVISS::readVerifyData(
    DataUnpacker& reader, const OscilloscopeCapabilities& record, uint32_t productId) {
  DataUnpacker block = reader.readBlock();
  const uint32_t typeId = block.readU32();
  const uint32_t version = block.readU32();
  const auto [data, size] = block.readBytes();
  // A type id that belongs to another sort of verifier fails the cast and ends as an empty result.
  auto rebuilt = std::dynamic_pointer_cast<AbstractHardwareOscilloscopeVerify>(
      AbstractHardwareZVISS::createVerify(typeId, record, productId));
  // The version is compared before the size: data of another version may well differ in length,
  // and that should lead to an empty result, not to an exception.
  if (!rebuilt || rebuilt->getVersion() != version)
    return {};
  if (size != rebuilt->getDataSize())
    throw std::runtime_error("Verify data size doesn't match!!!");
  // A verifier without data may return null, and memcpy must not be given a null pointer even for
  // zero bytes.
  if (uint8_t* place = rebuilt->getData(); place != nullptr && size != 0)
    std::memcpy(place, data, size);
  return rebuilt;
}

void HardwareOscilloscopeZVISS::readCombination(
    DataUnpacker block, MemberCapabilities& records,
    AbstractHardwareOscilloscopeVerifyCombined& combined) {
  if (block.size() == 0)
    throw std::runtime_error("No combi data available");
  AbstractHardwareOscilloscopeVerifyCombined::Verifies verifies;
  while (block.remaining() > 0) {
    // What the leading block says beyond its first word is the server's
    // own; the member's scope block follows it.
    block.readBlock().readU32();
    DataUnpacker memberScope = block.readBlock();
    // Each record is allocated on its own, so its address stays the same when the vector grows;
    // the verifiers rebuilt from earlier records depend on that.
    OscilloscopeCapabilities& record =
        *records.emplace_back(std::make_unique<OscilloscopeCapabilities>());
    readScopeDescription(memberScope, record);
    // A member's product id would only choose defaults that its record's
    // data replace.
    std::shared_ptr<AbstractHardwareOscilloscopeVerify> member =
        readVerifyData(memberScope, record, 0);
    // A combined member would need a combination block of its own.
    if (!member || member->getTypeId() == AbstractHardwareOscilloscopeVerifyCombined::kTypeId)
      throw std::runtime_error("Verify versions do not match");
    verifies.push_back(std::move(member));
  }
  // Handed over only after every member has been read, so an exception midway leaves combined
  // without a partial set. The order matches that of the records.
  combined.setVerifies(verifies);
}

// Only UnknownCode passes a request on; any other local result, errors included, is final. The
// calls name their base class because an unqualified io would call this override again.
uint32_t HardwareOscilloscopeZVISS::io(uint32_t code, const uint8_t* in, uint32_t inLength,
                                       uint8_t* out, uint32_t* outLength) noexcept {
  const uint32_t local = AbstractHardwareOscilloscope::io(code, in, inLength, out, outLength);
  if (local != IoResult::UnknownCode)
    return local;
  return AbstractHardwareZVISS::io(code, in, inLength, out, outLength);
}

}  // namespace Zorvan
