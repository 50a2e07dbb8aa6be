/*
 * Answers which record lengths, sample rates, trigger settings and channels a remote oscilloscope
 * accepts. With a local verifier set, a question goes to that one alone: when its rule throws, the
 * caller gets the default and the server is not tried. Without one, the arguments are packed into
 * a payload and sent over the weakly held connection. Stream record lengths need neither source.
 * The order of the appends is the message layout and often differs from the parameter order. Both
 * sources are read without a lock, so they must be in place before the first question.
 */
#include "network/hardware_oscilloscope_verify_zviss.h"

#include "core/data_raw_type.h"
#include "devices/buffer_pool.h"
#include "network/network_connection.h"
#include "network/network_requests.h"
#include "network/zviss_commands.h"
#include "network/zviss_twin_request.h"
#include "network/zviss_wire.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>

namespace Zorvan {

namespace Command = ZVISS::Command;
using Network::appendValue;

namespace {

constexpr uint32_t kTwinTypeId = 4106;
// Sent as it is by the two questions that concern block measurements alone: the record length,
// where other modes have returned before, and the segment count, which has no mode parameter.
constexpr uint8_t kBlockModeOnWire = 1;
// Bytes of one block record across the enabled channels above which the
// record length is cut before the local rule sees it.
constexpr uint64_t kBlockBytesLimit = 100'000'000;
// Payloads start with this much room.
constexpr size_t kPayloadReserve = 32;

// A local rule's answer; a rule that throws gives the operation's default,
// as a failed request does.
template <typename T, typename Rule>
T localAnswer(Rule&& rule, T fallback) {
  try {
    // T is deduced from the fallback, so callers write uint64_t{0} or uint32_t{0}: a plain 0 would
    // make T an int and narrow the rule's answer on return.
    return rule();
  } catch (const std::exception&) {
    return fallback;
  }
}

// Every mode that a caller passes in goes to the server through this conversion, so the payloads
// agree on the byte for it.
uint8_t measureModeOnWire(uint32_t measureMode) {
  return ZVISS::enumOnWire(measureMode, ZVISS::kMeasureModeNone);
}

// The reserve sets capacity, not size: the payload is still empty and the first append lands at
// its first byte. A longer one, such as a list of sample rates, simply grows.
std::vector<uint8_t> newPayload() {
  std::vector<uint8_t> payload;
  payload.reserve(kPayloadReserve);
  return payload;
}

}  // namespace

// The type id is a member of the base, so it is assigned in the body and replaces whatever the
// base constructor left there. Connection and local verifier are still empty here, and until one
// is set a question for the server gets its default.
HardwareOscilloscopeVerifyZVISS::HardwareOscilloscopeVerifyZVISS(
    const OscilloscopeCapabilities& capabilities)
    : AbstractHardwareOscilloscopeVerify(capabilities) {
  typeId = kTwinTypeId;
}

void HardwareOscilloscopeVerifyZVISS::setConnection(
    const std::shared_ptr<Network::Connection>& connection) {
  m_connection = connection;
}

// Takes the pointer over from the caller. An empty one is allowed and means that the server is
// asked.
void HardwareOscilloscopeVerifyZVISS::setLocalVerify(
    std::shared_ptr<AbstractHardwareOscilloscopeVerify>&& verify) {
  m_localVerify = std::move(verify);
}

// Callers name T themselves, because it also fixes the size that the response must have; deduced
// from a plain 0 it would be int. The definition can stay in this source file since the method is
// private and used only here.
template <typename T>
T HardwareOscilloscopeVerifyZVISS::ask(uint32_t command, const std::vector<uint8_t>& payload,
                                       T fallback) const {
  return ZVISS::askServer(m_connection, command, payload, fallback);
}

// Half the memory limit, counted in samples. Up to 8 bits a sample is held as UInt8, from 9 bits
// on as UInt16, so 12 bits cost as much as 16. A limit of 1,000,000,000 bytes gives 500,000,000
// samples at 8 bits and 250,000,000 at 12. A float keeps 24 significant bits, so larger limits may
// be rounded before the division; computing in double would move the bound.
uint64_t HardwareOscilloscopeVerifyZVISS::streamRecordLengthBound(uint8_t resolution,
                                                                  uint64_t memoryLimit) {
  const DataRawType type = resolution < 9 ? DataRawType::UInt8 : DataRawType::UInt16;
  const auto memory = static_cast<float>(memoryLimit);
  const auto bytes = static_cast<float>(getDataRawTypeSize(type));
  return static_cast<uint64_t>(std::floor(memory / bytes * 0.5f));
}

uint64_t HardwareOscilloscopeVerifyZVISS::verifyRecordLength(
    uint64_t recordLength, uint32_t measureMode, uint8_t resolution,
    const std::vector<bool>& enabledChannels) {
  // Decided before the local verifier is looked at, so both kinds of twin give the same stream
  // answer. The enabled channels play no part in it.
  if (measureMode == MeasureMode::Stream)
    return std::min(recordLength,
                    streamRecordLengthBound(resolution, BufferPool::getMemoryLimit()));
  if (measureMode != MeasureMode::Block)
    return 0;
  if (m_localVerify) {
    const auto enabled =
        static_cast<uint16_t>(std::count(enabledChannels.begin(), enabledChannels.end(), true));
    // Bits are rounded up to whole bytes, and no enabled channel counts as one. Three channels at
    // 12 bits take 3 x 2 = 6 bytes per sample position; a resolution of 0 gives 0 bytes, which the
    // test below must keep out of the division.
    const uint64_t sampleBytes =
        uint64_t{enabled == 0 ? uint16_t{1} : enabled} * ((uint64_t{resolution} + 7) / 8);
    uint64_t length = recordLength;
    // Comparing with the quotient avoids the product of length and sample bytes, which could
    // overflow. At 6 bytes a length above 16,666,666 is cut to that value.
    if (sampleBytes != 0 && length > kBlockBytesLimit / sampleBytes)
      length = kBlockBytesLimit / sampleBytes;
    return localAnswer(
        [&] {
          return m_localVerify->verifyRecordLength(length, MeasureMode::Block, resolution,
                                                   enabledChannels);
        },
        uint64_t{0});
  }
  // The server is sent the caller's length uncut; the byte limit applies only ahead of the local
  // rule.
  std::vector<uint8_t> payload = newPayload();
  appendValue<uint64_t>(payload, recordLength);
  appendValue<uint8_t>(payload, kBlockModeOnWire);
  appendValue<uint8_t>(payload, resolution);
  appendFlagSet(payload, enabledChannels);
  return ask<uint64_t>(Command::VerifyRecordLength, payload, 0);
}

double HardwareOscilloscopeVerifyZVISS::verifySampleRate(uint32_t measureMode, uint8_t resolution,
                                                         const std::vector<bool>& enabledChannels,
                                                         double sampleRate) {
  if (m_localVerify)
    return localAnswer(
        [&] {
          return m_localVerify->verifySampleRate(measureMode, resolution, enabledChannels,
                                                 sampleRate);
        },
        0.0);
  // The sample rate leads the payload although it is the last parameter.
  std::vector<uint8_t> payload = newPayload();
  appendValue<double>(payload, sampleRate);
  appendValue<uint8_t>(payload, measureModeOnWire(measureMode));
  appendValue<uint8_t>(payload, resolution);
  appendFlagSet(payload, enabledChannels);
  return ask<double>(Command::VerifySampleRate, payload, 0.0);
}

// Works in place: the array holds the wanted rates on entry and the answers on return. The whole
// list travels in one request, and a failure from either source ends in the catch below, which
// zeroes the array.
void HardwareOscilloscopeVerifyZVISS::verifySampleRates(double* sampleRates, uint64_t count,
                                                        uint32_t measureMode,
                                                        uint32_t autoResolutionMode,
                                                        uint8_t resolution,
                                                        const std::vector<bool>& enabledChannels) {
  try {
    if (m_localVerify) {
      m_localVerify->verifySampleRates(sampleRates, count, measureMode, autoResolutionMode,
                                       resolution, enabledChannels);
      return;
    }
    // The locked pointer keeps the connection alive until the request has returned, even if the
    // instrument goes meanwhile. The count is written as 32 bits, so a larger one is turned away
    // here instead of being cut short.
    const std::shared_ptr<Network::Connection> connection = m_connection.lock();
    if (!connection || count > std::numeric_limits<uint32_t>::max())
      throw std::runtime_error("no server to ask");
    std::vector<uint8_t> payload = newPayload();
    appendValue<uint32_t>(payload, static_cast<uint32_t>(count));
    for (uint64_t i = 0; i < count; ++i)
      appendValue<double>(payload, sampleRates[i]);
    appendValue<uint8_t>(payload, measureModeOnWire(measureMode));
    appendValue<uint8_t>(payload,
                         ZVISS::enumOnWire(autoResolutionMode, ZVISS::kAutoResolutionNone));
    appendValue<uint8_t>(payload, resolution);
    appendFlagSet(payload, enabledChannels);
    const Network::MessageOwner response =
        Network::request(*connection, Command::VerifySampleRates, payload);
    // A refusal carries no list of rates, so it must be sorted out before the payload is read as
    // one.
    if (Network::isErrorResponse(response.get()))
      throw std::runtime_error("refused");
    DataUnpacker reader = Network::payloadReader(response.get());
    std::vector<double> answers;
    reader.readList(answers);
    // The smaller of the two counts keeps a longer answer from writing past the caller's array.
    std::copy_n(answers.begin(), std::min<uint64_t>(answers.size(), count), sampleRates);
  } catch (const std::exception&) {
    // All entries are overwritten, also those that a local rule had already changed before it
    // threw. The exceptions thrown above end here, so their texts reach no caller.
    std::fill_n(sampleRates, count, 0.0);
  }
}

uint32_t HardwareOscilloscopeVerifyZVISS::verifySegmentCount(
    uint32_t segmentCount, uint64_t recordLength, const std::vector<bool>& enabledChannels) {
  if (m_localVerify)
    return localAnswer(
        [&] {
          return m_localVerify->verifySegmentCount(segmentCount, recordLength, enabledChannels);
        },
        uint32_t{0});
  // The mode byte comes last here, whereas the record length question puts it second.
  std::vector<uint8_t> payload = newPayload();
  appendValue<uint32_t>(payload, segmentCount);
  appendValue<uint64_t>(payload, recordLength);
  appendFlagSet(payload, enabledChannels);
  appendValue<uint8_t>(payload, kBlockModeOnWire);
  return ask<uint32_t>(Command::VerifySegmentCount, payload, 0);
}

double HardwareOscilloscopeVerifyZVISS::verifyTriggerDelay(uint32_t measureMode, double delay,
                                                           double sampleRate) {
  if (m_localVerify)
    return localAnswer(
        [&] {
          return m_localVerify->verifyTriggerDelay(measureMode, delay, sampleRate);
        },
        0.0);
  // The delay goes ahead of the mode, so the layout is value, mode, sample rate.
  std::vector<uint8_t> payload = newPayload();
  appendValue<double>(payload, delay);
  appendValue<uint8_t>(payload, measureModeOnWire(measureMode));
  appendValue<double>(payload, sampleRate);
  return ask<double>(Command::VerifyTriggerDelay, payload, 0.0);
}

double HardwareOscilloscopeVerifyZVISS::verifyTriggerTimeout(uint32_t measureMode, double timeout,
                                                             double sampleRate) {
  if (m_localVerify)
    return localAnswer(
        [&] {
          return m_localVerify->verifyTriggerTimeout(measureMode, timeout, sampleRate);
        },
        0.0);
  // Same layout as the trigger delay question; only the command tells the two apart.
  std::vector<uint8_t> payload = newPayload();
  appendValue<double>(payload, timeout);
  appendValue<uint8_t>(payload, measureModeOnWire(measureMode));
  appendValue<double>(payload, sampleRate);
  return ask<double>(Command::VerifyTriggerTimeout, payload, 0.0);
}

bool HardwareOscilloscopeVerifyZVISS::isChannelAvailable(uint16_t channel, uint32_t measureMode,
                                                         uint8_t resolution,
                                                         const std::vector<bool>& enabledChannels,
                                                         double sampleRate) {
  // An unanswered question counts as false, so a channel is offered only on a positive answer.
  if (m_localVerify)
    return localAnswer(
        [&] {
          return m_localVerify->isChannelAvailable(channel, measureMode, resolution,
                                                   enabledChannels, sampleRate);
        },
        false);
  // The sample rate goes before the resolution, unlike in the parameter list.
  std::vector<uint8_t> payload = newPayload();
  appendValue<uint16_t>(payload, channel);
  appendValue<uint8_t>(payload, measureModeOnWire(measureMode));
  appendValue<double>(payload, sampleRate);
  appendValue<uint8_t>(payload, resolution);
  appendFlagSet(payload, enabledChannels);
  return ask<bool>(Command::IsChannelAvailable, payload, false);
}

bool HardwareOscilloscopeVerifyZVISS::isChannelTriggerAvailable(
    uint16_t channel, uint32_t measureMode, uint8_t resolution,
    const std::vector<bool>& enabledChannels, const std::vector<bool>& triggerEnabledChannels,
    double sampleRate) {
  if (m_localVerify)
    return localAnswer(
        [&] {
          return m_localVerify->isChannelTriggerAvailable(channel, measureMode, resolution,
                                                          enabledChannels,
                                                          triggerEnabledChannels, sampleRate);
        },
        false);
  std::vector<uint8_t> payload = newPayload();
  appendValue<uint16_t>(payload, channel);
  appendValue<uint8_t>(payload, measureModeOnWire(measureMode));
  appendValue<double>(payload, sampleRate);
  appendValue<uint8_t>(payload, resolution);
  // Both sets have the same type, so swapping these two lines would compile and yet exchange
  // enabled channels and trigger channels for the server.
  appendFlagSet(payload, enabledChannels);
  appendFlagSet(payload, triggerEnabledChannels);
  return ask<bool>(Command::IsChannelTriggerAvailable, payload, false);
}

double HardwareOscilloscopeVerifyZVISS::verifyTriggerTime(uint16_t channel, uint32_t timeIndex,
                                                          uint32_t measureMode,
                                                          uint32_t triggerKind,
                                                          uint32_t triggerCondition, double time,
                                                          double sampleRate) {
  if (m_localVerify)
    return localAnswer(
        [&] {
          return m_localVerify->verifyTriggerTime(channel, timeIndex, measureMode, triggerKind,
                                                  triggerCondition, time, sampleRate);
        },
        0.0);
  // The time is sent ahead of the mode, and trigger kind and condition close the payload. Each of
  // those two is converted with its own none value, not with that of the measure mode.
  std::vector<uint8_t> payload = newPayload();
  appendValue<uint16_t>(payload, channel);
  appendValue<uint32_t>(payload, timeIndex);
  appendValue<double>(payload, time);
  appendValue<uint8_t>(payload, measureModeOnWire(measureMode));
  appendValue<double>(payload, sampleRate);
  appendValue<uint8_t>(payload, ZVISS::enumOnWire(triggerKind, ZVISS::kTriggerKindNone));
  appendValue<uint8_t>(payload, ZVISS::enumOnWire(triggerCondition, ZVISS::kTriggerConditionNone));
  return ask<double>(Command::VerifyTriggerTime, payload, 0.0);
}

}  // namespace Zorvan
