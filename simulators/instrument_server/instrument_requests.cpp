// The simulated server's instrument connections: the open request binds a
// connection to a shared demo oscilloscope, whose driver then answers the
// description, the verifications and the generic call.

#include "combined/abstract_hardware_oscilloscope_combined.h"
#include "devices/abstract_hardware_oscilloscope.h"
#include "devices/abstract_hardware_oscilloscope_verify.h"
#include "description_blocks.h"
#include "instrument_server.h"
#include "list/abstract_device_list_item.h"
#include "payload_reader.h"
#include "payload_writer.h"
#include "scope_measurement.h"
#include "served_connection.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <optional>
#include <thread>

namespace Zorvan::Simulators {

namespace {

namespace Request {
constexpr uint32_t OpenOscilloscope = 0x102;
constexpr uint32_t OpenGenerator = 0x103;
constexpr uint32_t GenericCall = 0x301;
constexpr uint32_t BatteryStatus = 0x302;
constexpr uint32_t Description = 0x400;
constexpr uint32_t VerifyRecordLength = 0x402;
constexpr uint32_t VerifySampleRate = 0x403;
constexpr uint32_t VerifySegmentCount = 0x404;
constexpr uint32_t VerifyTriggerDelay = 0x405;
constexpr uint32_t VerifyTriggerTimeout = 0x406;
constexpr uint32_t IsChannelAvailable = 0x407;
constexpr uint32_t IsChannelTriggerAvailable = 0x408;
constexpr uint32_t VerifyTriggerTime = 0x409;
// The verification codes run from 0x402 to 0x410 with gaps, and MeasuredData at 0x40D lies inside
// that range. answerInstrument depends on this when it orders its checks.
constexpr uint32_t VerifySampleRates = 0x410;
constexpr uint32_t MeasuredData = 0x40D;
}  // namespace Request

// Error codes this server answers with.
constexpr int16_t kFailed = 1;
// Has the same value as kFailed, so a client cannot tell the two apart; the separate name only
// marks the reason in the code.
constexpr int16_t kNotServed = 1;
constexpr int16_t kObjectGone = 5;
// This code and kInvalidValue are used by genericCall alone, for results of the driver's object
// I/O.
constexpr int16_t kCodeNotSupported = 6;
constexpr int16_t kInvalidValue = 7;

// The none values of enumerations travel as 255.
uint32_t enumFromWire(uint8_t wire, uint32_t none) { return wire == 255 ? none : wire; }
// The none value of a measure mode is 2: wire 255 becomes 2, other bytes pass unchanged.
uint32_t measureMode(PayloadReader& in) { return enumFromWire(in.u8(), 2); }

PayloadWriter scopeFields(const OscilloscopeCapabilities& record) {
  PayloadWriter fields;
  // The counts come first and match the channel and trigger blocks that scopeBlock appends after
  // these fields. The order of the calls is the layout; note that in each pair of limits, index 1
  // is written before index 0.
  fields.u16(static_cast<uint16_t>(record.channels.size()))
      .u16(static_cast<uint16_t>(record.triggerInputs.size()))
      .u16(static_cast<uint16_t>(record.triggerOutputs.size()))
      .u32(record.measureModes)
      .list(record.resolutions)
      .flagSet(record.resolutionEnhanced)
      .u32(record.clockSources)
      .u32(record.clockOutputs)
      .u64(record.recordLengthMax[1])
      .u64(record.recordLengthMax[0])
      .list(record.sampleRateMax[1])
      .list(record.sampleRateMax[0])
      .list(record.sampleRateMin[1])
      .list(record.sampleRateMin[0])
      .u32(record.segmentCountMax)
      .u64(record.hasPresamplesValid ? 1 : 0)
      .f64(record.streamDataRateMax)
      .list(record.clockSourceFrequencies)
      .list(record.clockOutputFrequencies);
  return fields;
}

PayloadWriter channelBlock(const ChannelCapabilities& channel) {
  PayloadWriter block;
  block.u64(channel.couplings).u8(channel.isDifferential ? 1 : 0);
  // One list is written for each entry of ranges, and no count of the lists goes in front of them.
  for (const std::vector<double>& ranges : channel.ranges)
    block.list(ranges);
  std::vector<uint32_t> conditions(channel.triggerConditions.begin(),
                                   channel.triggerConditions.end());
  // The connector type travels as a single bit: type 0 gives 0, type 1 gives 1 and type 3 gives 4.
  // Testing for 0 first avoids a shift by minus one.
  block.u64(channel.triggerKinds)
      .list(conditions)
      .f64(channel.impedance)
      .list(channel.bandwidths)
      .u32(channel.connectorType == 0 ? 0 : 1u << (channel.connectorType - 1))
      .u8(channel.hasLinkTest ? 1 : 0)
      .u8(channel.hasEarthLock ? 1 : 0)
      .f64(channel.earthLockThresholdMin)
      .f64(channel.earthLockThresholdMax);
  return block;
}

// Serves inputs and outputs alike. The mask is a separate argument because inputs keep theirs in
// kinds and outputs in events.
template <typename Descriptor>
PayloadWriter descriptorBlock(const Descriptor& descriptor, uint64_t mask) {
  PayloadWriter block;
  block.u32(descriptor.id).text(descriptor.name).u64(mask);
  return block;
}

AbstractHardwareOscilloscopeVerify& rulesOf(AbstractHardwareOscilloscope& scope) {
  // As with the generator's rules, the reference owns nothing and is valid only while the rules
  // object lives. The exception for a missing or different type is answered as error 1.
  auto* rules = dynamic_cast<AbstractHardwareOscilloscopeVerify*>(scope.getVerify().get());
  if (rules == nullptr)
    throw std::runtime_error("no oscilloscope rules");
  return *rules;
}

// The verifications, answered by the shared driver's own rules.
PayloadWriter verification(AbstractHardwareOscilloscope& scope, uint32_t command,
                           PayloadReader& in) {
  AbstractHardwareOscilloscopeVerify& rules = rulesOf(scope);
  PayloadWriter out;
  switch (command) {
    case Request::VerifyRecordLength: {
      // Reads go into locals in wire order, since the rules take their arguments in another order
      // and C++ does not fix the order in which arguments are evaluated. Only the final field is
      // read inside the call.
      const uint64_t length = in.u64();
      const uint32_t mode = measureMode(in);
      const uint8_t resolution = in.u8();
      out.u64(rules.verifyRecordLength(length, mode, resolution, in.flagSet()));
      break;
    }
    case Request::VerifySampleRate: {
      const double rate = in.f64();
      const uint32_t mode = measureMode(in);
      const uint8_t resolution = in.u8();
      out.f64(rules.verifySampleRate(mode, resolution, in.flagSet(), rate));
      break;
    }
    case Request::VerifySegmentCount: {
      const uint32_t count = in.u32();
      const uint64_t length = in.u64();
      out.u32(rules.verifySegmentCount(count, length, in.flagSet()));
      break;
    }
    // Delay and timeout share one layout of value, mode and rate, so only the rule differs.
    case Request::VerifyTriggerDelay:
    case Request::VerifyTriggerTimeout: {
      const double value = in.f64();
      const uint32_t mode = measureMode(in);
      const double rate = in.f64();
      out.f64(command == Request::VerifyTriggerDelay
                  ? rules.verifyTriggerDelay(mode, value, rate)
                  : rules.verifyTriggerTimeout(mode, value, rate));
      break;
    }
    case Request::IsChannelAvailable:
    case Request::IsChannelTriggerAvailable: {
      const uint16_t channel = in.u16();
      const uint32_t mode = measureMode(in);
      const double rate = in.f64();
      const uint8_t resolution = in.u8();
      const std::vector<bool> enabled = in.flagSet();
      // A trigger query carries a second flag set after the first. It is read only in the branch
      // for that command, because the conditional operator evaluates just the branch it selects; a
      // plain availability query ends after the first set.
      const bool answer =
          command == Request::IsChannelAvailable
              ? rules.isChannelAvailable(channel, mode, resolution, enabled, rate)
              : rules.isChannelTriggerAvailable(channel, mode, resolution, enabled, in.flagSet(),
                                                rate);
      out.u8(answer ? 1 : 0);
      break;
    }
    case Request::VerifyTriggerTime: {
      const uint16_t channel = in.u16();
      const uint32_t index = in.u32();
      const double time = in.f64();
      const uint32_t mode = measureMode(in);
      const double rate = in.f64();
      // The trigger kind and condition have different none values, 15 and 5, although both travel
      // as 255.
      const uint32_t kind = enumFromWire(in.u8(), 15);
      const uint32_t condition = enumFromWire(in.u8(), 5);
      out.f64(rules.verifyTriggerTime(channel, index, mode, kind, condition, time, rate));
      break;
    }
    case Request::VerifySampleRates: {
      // The payload starts with a count and then that many rates. The rules rewrite the rates in
      // place, so the answer has as many entries as the request.
      std::vector<double> rates(in.u32());
      for (double& rate : rates)
        rate = in.f64();
      const uint32_t mode = measureMode(in);
      const uint32_t autoResolution = enumFromWire(in.u8(), 3);
      const uint8_t resolution = in.u8();
      rules.verifySampleRates(rates.data(), rates.size(), mode, autoResolution, resolution,
                              in.flagSet());
      out.list(rates);
      break;
    }
    // Reached for codes inside the verification range that have no case, such as 0x40A, when the
    // measurement did not take them. answerInstrument turns the exception into error 1.
    default: throw std::invalid_argument("not a verification");
  }
  return out;
}

// The generic call: the driver's result as the protocol's error codes.
std::vector<uint8_t> genericCall(AbstractHardwareOscilloscope& scope, PayloadReader& in,
                                 int16_t& error) {
  // The request is a code, the input length, the input bytes and then the room the client offers
  // for the answer.
  const uint32_t code = in.u32();
  const uint32_t inLength = in.u32();
  const uint8_t* input = in.take(inLength);
  const uint32_t capacity = in.u32();
  std::vector<uint8_t> output(capacity);
  uint32_t outLength = capacity;
  // Empty input or output is passed as null instead of a pointer to no bytes, and the output
  // length is withheld along with the output.
  const uint32_t result = scope.io(code, inLength == 0 ? nullptr : input, inLength,
                                   capacity == 0 ? nullptr : output.data(),
                                   capacity == 0 ? nullptr : &outLength);
  // Result 0 goes on, 2 becomes error 6, the results 3 to 5 become error 7, and anything else
  // becomes error 1. An error carries no payload.
  switch (result) {
    case 0: break;
    case 2: error = kCodeNotSupported; return {};
    case 3:
    case 4:
    case 5: error = kInvalidValue; return {};
    default: error = kFailed; return {};
  }
  if (capacity == 0)
    return {};
  // The driver has set outLength to what it wrote, so the buffer is cut to that. With room for 64
  // bytes and 4 written, the answer is the word 4 followed by those 4 bytes.
  output.resize(outLength);
  PayloadWriter out;
  out.u32(outLength).raw(output.data(), output.size());
  return out.bytes();
}

// The scope description, then the verification record of its rules.
PayloadWriter scopeBlock(AbstractHardwareOscilloscope& scope, bool raiseVersion) {
  const OscilloscopeCapabilities& record = scope.getCapabilities();
  PayloadWriter description;
  // All blocks of the description are nested in one, in the order fields, channels, inputs,
  // outputs, and the verification record follows beside it. Both description and its combined
  // members use this form.
  description.block(scopeFields(record));
  for (const ChannelCapabilities& channel : record.channels)
    description.block(channelBlock(channel));
  for (const TriggerInputDescriptor& input : record.triggerInputs)
    description.block(descriptorBlock(input, input.kinds));
  for (const TriggerOutputDescriptor& output : record.triggerOutputs)
    description.block(descriptorBlock(output, output.events));
  PayloadWriter both;
  both.block(description).block(verifyRecord(scope, raiseVersion));
  return both;
}

PayloadWriter batteryStatus(const AbstractHardware& hardware) {
  PayloadWriter status;
  // Each value is loaded on its own, so a change in between can give a mix of older and newer
  // values. The charge is narrowed to one byte, the two times to 32 bits.
  status.u8(hardware.hasBattery ? 1 : 0)
      .u8(static_cast<uint8_t>(hardware.batteryCharge.load()))
      .u32(static_cast<uint32_t>(hardware.batteryTimeToEmpty.load()))
      .u32(static_cast<uint32_t>(hardware.batteryTimeToFull.load()))
      .u8(hardware.batteryCharging ? 1 : 0)
      .u8(hardware.batteryBroken ? 1 : 0)
      .u8(hardware.batteryChargerConnected ? 1 : 0);
  return status;
}

}  // namespace

int16_t InstrumentServer::bind(Served& served, const uint8_t* data, uint32_t size) {
  PayloadReader in(data, size);
  const uint32_t serialNumber = in.u32();
  std::shared_ptr<AbstractDeviceListItem> item;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_instruments.find(serialNumber);
    if (found == m_instruments.end())
      return kObjectGone;
    // The item is copied out so that it stays alive after the lock is released.
    item = found->second.item;
  }
  std::shared_ptr<AbstractHardwareOscilloscope> scope;
  {
    std::lock_guard lock(m_mutex);
    scope = m_instruments[serialNumber].scope;
  }
  if (!scope) {
    // Opened without m_mutex held, so a slow open does not block other connections. Two
    // connections may therefore both get this far.
    scope = item->openOscilloscope(true);
    if (!scope)
      return kNotServed;
    std::lock_guard lock(m_mutex);
    Instrument& instrument = m_instruments[serialNumber];
    // Only the first connection to get here installs its scope and creates the measurement; a
    // later one discards its own scope and takes the shared one below. Without this test, the
    // second would replace a scope that is already bound.
    if (!instrument.scope) {
      instrument.scope = scope;
      // Configured as it is made: its own lock is never taken under this
      // one, since its events take this one under its own.
      instrument.measurement = ScopeMeasurement::create(
          scope,
          [this, serialNumber](uint32_t command, const std::vector<uint8_t>& payload) {
            // Runs whenever the measurement has an event and takes m_mutex, which is why it must
            // not be triggered from code that already holds that mutex.
            pushEvent(serialNumber, command, payload);
          },
          m_pieceSamples, m_repeatFormat);
    }
    scope = instrument.scope;
  }
  served.bindTo(serialNumber, std::move(scope));
  return 0;
}

std::vector<uint8_t> InstrumentServer::answerInstrument(Served& served, uint32_t command,
                                                        const uint8_t* data, uint32_t size,
                                                        int16_t& error) {
  try {
    if (command == Request::OpenGenerator) {
      error = served.isBoundTo(0) ? kFailed : bindGenerator(served, data, size);
      return {};
    }
    // Once bound to a generator, a connection sends all its commands here except a generator open.
    // An oscilloscope open on it therefore ends as an unknown generator command, with error 1.
    if (const std::shared_ptr<ServedGenerator> generator = served.boundGenerator())
      return answerGenerator(*generator, command, data, size, error);
    if (command == Request::OpenOscilloscope) {
      // A connection keeps its first oscilloscope; a second open is refused with error 1 and
      // leaves the binding unchanged.
      error = served.boundScope() ? kFailed : bind(served, data, size);
      return {};
    }
    // The shared pointer keeps the scope alive until the answer is complete.
    const std::shared_ptr<AbstractHardwareOscilloscope> scope = served.boundScope();
    if (!scope) {
      error = kNotServed;
      return {};
    }
    PayloadReader in(data, size);
    if (command == Request::Description)
      return description(*scope);
    if (command == Request::GenericCall)
      return genericCall(*scope, in, error);
    // Measuring requests share the verifications' number range.
    if (const auto measurement = measurementOf(served);
        measurement && ScopeMeasurement::handles(command)) {
      std::vector<uint8_t> payload = measurement->answer(command, in, error);
      // Only a successful data answer can use up an armed cut; failed ones leave it for the next.
      if (command == Request::MeasuredData && error == 0)
        cutDataAnswer(served.shared_from_this(), payload);
      return payload;
    }
    // Must stay behind the measurement check: 0x40D, for example, passes this range test but is no
    // verification and would end in an exception.
    if (command >= Request::VerifyRecordLength && command <= Request::VerifySampleRates)
      return verification(*scope, command, in).bytes();
    error = kNotServed;
  } catch (const std::exception&) {
    // Nothing derived from std::exception leaves this function. Failures in the driver, its rules
    // or the measurement all reach the client as error 1 with no payload.
    error = kFailed;
  }
  return {};
}

std::shared_ptr<ScopeMeasurement> InstrumentServer::measurementOf(Served& served) {
  // The serial number is read before m_mutex is taken, and the result is a shared pointer, so the
  // caller uses the measurement without the lock. It is null when nothing is known under that
  // number.
  const uint32_t serialNumber = served.serialNumber();
  std::lock_guard lock(m_mutex);
  const auto found = m_instruments.find(serialNumber);
  return found == m_instruments.end() ? nullptr : found->second.measurement;
}

void InstrumentServer::cutDataAnswer(const std::shared_ptr<Served>& served,
                                     std::vector<uint8_t>& payload) {
  std::lock_guard lock(m_mutex);
  // A negative value means no cut is armed, so 0 is a real setting that empties the answer.
  if (m_cutDataAfter < 0)
    return;
  // The cut never lengthens an answer: at 100, a 1000-byte payload becomes 100 bytes, while one of
  // 50 stays whole. The connection is closed in either case.
  payload.resize(std::min<uint64_t>(payload.size(), static_cast<uint64_t>(m_cutDataAfter)));
  // Disarmed under the same lock, so one request to cut affects one answer.
  m_cutDataAfter = -1;
  // Closed from another thread: the request's own delivery is still
  // running here. The cut answer usually goes out first.
  m_delayed.emplace_back([this, served] {
    // The thread holds its own reference to the connection, but only a plain pointer to this
    // server, so it has to finish before the server is destroyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    close(served);
  });
}

void InstrumentServer::setStreamPieceSamples(uint32_t samples) {
  // measurements() stores the value for scopes opened later and returns the existing ones, so both
  // get it. The setter runs after m_mutex is released, in keeping with the lock order described in
  // bind.
  for (const auto& measurement : measurements(samples, std::nullopt))
    measurement->setPieceSamples(samples);
}

void InstrumentServer::repeatDataFormat(bool repeat) {
  // The empty first argument leaves the stored piece size as it is.
  for (const auto& measurement : measurements(std::nullopt, repeat))
    measurement->setRepeatFormat(repeat);
}

void InstrumentServer::cutNextDataAnswer(uint32_t bytes) {
  std::lock_guard lock(m_mutex);
  m_cutDataAfter = bytes;
}

std::vector<std::shared_ptr<ScopeMeasurement>> InstrumentServer::measurements(
    std::optional<uint32_t> pieceSamples, std::optional<bool> repeatFormat) {
  std::vector<std::shared_ptr<ScopeMeasurement>> found;
  // Storing the defaults and collecting the measurements happen under one lock. A scope being
  // opened at the same time either reads the new defaults in bind or is already in the list, so
  // none is missed.
  std::lock_guard lock(m_mutex);
  if (pieceSamples)
    m_pieceSamples = *pieceSamples;
  if (repeatFormat)
    m_repeatFormat = *repeatFormat;
  for (const auto& entry : m_instruments)
    if (entry.second.measurement)
      found.push_back(entry.second.measurement);
  return found;
}

std::shared_ptr<AbstractHardwareOscilloscope> InstrumentServer::sharedScope(
    uint32_t serialNumber) const {
  std::lock_guard lock(m_mutex);
  const auto found = m_instruments.find(serialNumber);
  // Null both for an unknown serial number and for an instrument whose oscilloscope has not been
  // opened yet.
  return found == m_instruments.end() ? nullptr : found->second.scope;
}

std::vector<std::vector<TapEntry>> InstrumentServer::tap(uint32_t serialNumber) const {
  std::shared_ptr<ScopeMeasurement> measurement;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_instruments.find(serialNumber);
    if (found != m_instruments.end())
      measurement = found->second.measurement;
  }
  // Called with m_mutex released, as the measurement has a lock of its own. Without a measurement
  // the result is an empty list.
  return measurement ? measurement->tap() : std::vector<std::vector<TapEntry>>();
}

void InstrumentServer::pushBatteryStatus(const std::shared_ptr<Served>& served) {
  const std::shared_ptr<AbstractHardwareOscilloscope> scope = served->boundScope();
  // Connections without a scope, and scopes without a battery, get no event at all.
  if (!scope || !scope->hasBattery)
    return;
  // Kept in a named vector because the message is built from a pointer into it.
  const std::vector<uint8_t> status = batteryStatus(*scope).bytes();
  zorvan_nw_message* event = nullptr;
  zorvan_nw_message_new_event(Request::BatteryStatus, static_cast<uint32_t>(status.size()),
                              status.data(), &event);
  served->send(event);
}

std::vector<uint8_t> InstrumentServer::description(AbstractHardwareOscilloscope& scope) const {
  bool raise = false;
  {
    std::lock_guard lock(m_mutex);
    // Copied so that the driver calls below run without m_mutex.
    raise = m_raiseVerifyVersion;
  }
  // A combination describes each member as it would describe the member
  // alone, behind a leading block that holds the member's device
  // information.
  PayloadWriter combination;
  if (const auto* combined = dynamic_cast<const AbstractHardwareOscilloscopeCombined*>(&scope)) {
    // Each member adds two blocks, so a combination of two scopes yields four. For a single scope
    // the loop is skipped and combination stays empty, but it is still appended as the third
    // block.
    for (const auto& member : combined->getMembers())
      combination.block(deviceInfo(member->getInfo())).block(scopeBlock(*member, raise));
  }
  PayloadWriter response;
  response.block(deviceInfo(scope.getInfo()))
      .block(scopeBlock(scope, raise))
      .block(combination);
  return response.bytes();
}

}  // namespace Zorvan::Simulators
