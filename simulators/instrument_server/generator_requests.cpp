// The simulated server's generator side: an open request binds a connection
// to the shared demo generator, whose driver then answers the description
// and the verifications, takes the settings and the start, and whose events
// are relayed to every connection bound to it.

#include "core/data_raw_type.h"
#include "core/event.h"
#include "description_blocks.h"
#include "devices/abstract_hardware_generator.h"
#include "devices/abstract_hardware_generator_verify.h"
#include "instrument_server.h"
#include "list/abstract_device_list_item.h"
#include "payload_reader.h"
#include "payload_writer.h"
#include "served_connection.h"
#include "served_generator.h"

#include <bit>
#include <exception>
#include <stdexcept>

namespace Zorvan::Simulators {

namespace {

namespace GeneratorRequest {
constexpr uint32_t InstrumentEvent = 0x300;
constexpr uint32_t Description = 0x500;
constexpr uint32_t VerifyAmplitude = 0x501;
constexpr uint32_t VerifyFrequency = 0x502;
constexpr uint32_t VerifyOffset = 0x503;
constexpr uint32_t VerifyPhase = 0x504;
constexpr uint32_t VerifySymmetry = 0x505;
constexpr uint32_t VerifyDataLength = 0x506;
constexpr uint32_t Start = 0x507;
constexpr uint32_t Stop = 0x508;
constexpr uint32_t SetOutputEnable = 0x509;
constexpr uint32_t SetSignalType = 0x50A;
constexpr uint32_t SetAmplitude = 0x50B;
constexpr uint32_t SetFrequency = 0x50C;
constexpr uint32_t SetOffset = 0x50D;
constexpr uint32_t SetPhase = 0x50E;
constexpr uint32_t SetSymmetry = 0x50F;
constexpr uint32_t SetData = 0x510;
constexpr uint32_t SetOutputInvert = 0x511;
constexpr uint32_t SetWidth = 0x512;
constexpr uint32_t VerifyWidth = 0x513;
constexpr uint32_t VerifyBurstSegmentCount = 0x514;
// The codes are not contiguous: 0x515 has no constant here, so each value has to be written out
// rather than counted up.
constexpr uint32_t ControllableChanged = 0x516;
constexpr uint32_t SetLeadingEdgeTime = 0x517;
constexpr uint32_t SetTrailingEdgeTime = 0x518;
constexpr uint32_t VerifyLeadingEdgeTime = 0x519;
// The code after 0x519 is 0x520, not 0x51A. Renumbering it to close the gap would change the
// protocol.
constexpr uint32_t VerifyTrailingEdgeTime = 0x520;
constexpr uint32_t Status = 0x521;
}  // namespace GeneratorRequest

// The error codes the generator side answers with: 1 for a driver that could not be opened or a
// command it does not know, 5 for a serial number with no instrument.
constexpr int16_t kGeneratorFailed = 1;
constexpr int16_t kGeneratorObjectGone = 5;
// The first word of an InstrumentEvent payload, telling which event it is.
constexpr uint32_t kBurstCompletedEvent = 6;
// Status index 2 (burst active) is also running: the mask has both bits.
constexpr uint32_t kBurstActiveMask = 0x6;
// Status indices run from 0 to 3; statusMask gives 0 for anything higher.
constexpr uint32_t kKnownStatusCount = 4;

// On the wire 255 stands for no value, whereas the driver has a different none value for each
// enumeration, so the caller supplies it. With none 7, wire 255 becomes 7 and wire 3 stays 3.
uint32_t generatorEnum(uint8_t wire, uint32_t none) { return wire == 255 ? none : wire; }
uint32_t signalType(PayloadReader& in) { return generatorEnum(in.u8(), 7); }
uint32_t frequencyMode(PayloadReader& in) { return generatorEnum(in.u8(), 2); }

// The inverse of the client's conversions: connector type t as bit t - 1,
// raw type t as bit t - 1.
uint32_t bitOf(uint32_t code) { return code == 0 ? 0 : uint32_t{1} << (code - 1); }

// Copies a fixed-size array into a vector, the form handed to the writer's list.
template <typename T, size_t N>
std::vector<T> listOf(const std::array<T, N>& entries) {
  return {entries.begin(), entries.end()};
}

PayloadWriter generatorBlock(const GeneratorCapabilities& record) {
  PayloadWriter block;
  // Fields go out in the order of these calls, with no names or tags added here, so moving a line
  // changes the layout. The two counts come first and match the number of trigger blocks that
  // generatorDescription appends later.
  block.u16(static_cast<uint16_t>(record.triggerInputs.size()))
      .u16(static_cast<uint16_t>(record.triggerOutputs.size()))
      .u32(bitOf(record.connectorType))
      .u32(bitOf(record.dataRawType))
      .u8(record.isDifferential ? 1 : 0)
      .f64(record.impedance)
      .u8(record.resolution)
      .u64(record.modes)
      .u64(record.burstCountMax)
      .u32(record.signalTypes)
      .f64(record.amplitudeMin)
      .f64(record.amplitudeMax)
      .list(record.amplitudeRanges)
      .u64(record.dataLengthMin)
      .u64(record.dataLengthMax)
      .list(listOf(record.frequencyModes));
  // Each mode's minimum is followed directly by its list of maxima: with two modes the order is
  // min 0, maxima 0, min 1, maxima 1. frequencyMax is indexed by the same mode and so needs at
  // least as many entries as frequencyMin.
  for (size_t mode = 0; mode < record.frequencyMin.size(); ++mode)
    block.f64(record.frequencyMin[mode]).list(listOf(record.frequencyMax[mode]));
  block.f64(record.offsetMin)
      .f64(record.offsetMax)
      .f64(record.phaseMin)
      .f64(record.phaseMax)
      .f64(record.symmetryMin)
      .f64(record.symmetryMax)
      .f64(record.outputValueMin)
      .f64(record.outputValueMax)
      .u8(record.amplitudeOffsetCoupled ? 1 : 0)
      .f64(record.widthMin)
      .u8(record.hasOutputInvert ? 1 : 0)
      .f64(record.edgeTimeMin)
      .u32(record.edgeTimeSignalTypes)
      .u64(record.burstSampleCountMin)
      .u64(record.burstSampleCountMax)
      .u32(record.phaseSignalTypes);
  return block;
}

AbstractHardwareGeneratorVerify& generatorRules(AbstractHardwareGenerator& driver) {
  // The reference handed out owns nothing, so the rules object must be kept alive elsewhere while
  // it is used. A driver whose rules are of another type, or missing, leads to an exception that
  // answerInstrument reports as error 1.
  auto* rules = dynamic_cast<AbstractHardwareGeneratorVerify*>(driver.getVerify().get());
  if (rules == nullptr)
    throw std::runtime_error("no generator rules");
  return *rules;
}

// The verifications, answered by the shared driver's own rules; false for
// any other command.
bool generatorVerification(AbstractHardwareGenerator& driver, uint32_t command,
                           PayloadReader& in, PayloadWriter& out) {
  namespace R = GeneratorRequest;
  // Fetched before the command is looked at, so a driver without generator rules also fails start,
  // stop and the settings requests, which pass through here first.
  AbstractHardwareGeneratorVerify& rules = generatorRules(driver);
  switch (command) {
    case R::VerifyAmplitude: {
      // Fields are read into locals in wire order, because C++ leaves the evaluation order of
      // function arguments open and the rules take them in a different order. Each case leaves at
      // most one read inside the call itself.
      const double amplitude = in.f64();
      const uint32_t type = signalType(in);
      const bool autoRanging = in.u8() != 0;
      const uint32_t range = in.u32();
      const double offset = in.f64();
      const bool invert = in.u8() != 0;
      out.f64(rules.verifyAmplitude(type, autoRanging, range, invert, amplitude, offset));
      return true;
    }
    case R::VerifyFrequency: {
      const double frequency = in.f64();
      const uint32_t mode = frequencyMode(in);
      const uint32_t type = signalType(in);
      const uint64_t length = in.u64();
      // The last field on the wire is read in the argument list. That is well defined because the
      // other arguments are already in locals.
      out.f64(rules.verifyFrequency(mode, type, length, frequency, in.f64()));
      return true;
    }
    case R::VerifyOffset: {
      const double offset = in.f64();
      const uint32_t type = signalType(in);
      const double amplitude = in.f64();
      out.f64(rules.verifyOffset(type, in.u8() != 0, offset, amplitude));
      return true;
    }
    // Both requests carry the same fields, a value and a signal type, so only the rule called
    // differs.
    case R::VerifyPhase:
    case R::VerifySymmetry: {
      const double value = in.f64();
      const uint32_t type = signalType(in);
      out.f64(command == R::VerifyPhase ? rules.verifyPhase(type, value)
                                        : rules.verifySymmetry(type, value));
      return true;
    }
    case R::VerifyWidth: {
      const double width = in.f64();
      const uint32_t type = signalType(in);
      out.f64(rules.verifyWidth(type, width, in.f64()));
      return true;
    }
    // One layout serves both edges; the last field, other, is passed in the same position to
    // either rule.
    case R::VerifyLeadingEdgeTime:
    case R::VerifyTrailingEdgeTime: {
      const double edge = in.f64();
      const uint32_t type = signalType(in);
      const double frequency = in.f64();
      const double symmetry = in.f64();
      const double width = in.f64();
      const double other = in.f64();
      out.f64(command == R::VerifyLeadingEdgeTime
                  ? rules.verifyLeadingEdgeTime(type, edge, frequency, symmetry, width, other)
                  : rules.verifyTrailingEdgeTime(type, edge, frequency, symmetry, width, other));
      return true;
    }
    case R::VerifyDataLength: {
      const uint64_t length = in.u64();
      out.u64(rules.verifyDataLength(length, signalType(in)));
      return true;
    }
    case R::VerifyBurstSegmentCount: {
      const uint64_t count = in.u64();
      // The byte must still be consumed, or every later field would be read one byte early.
      in.u8();  // the generator mode, always burst segment count
      const uint32_t type = signalType(in);
      const uint32_t mode = frequencyMode(in);
      const double frequency = in.f64();
      out.u64(rules.verifyBurstSegmentCount(count, type, mode, in.u64(), frequency));
      return true;
    }
    // Nothing has been read from the payload on this path, so answerGenerator can go on using the
    // same reader for readStart or applySetting.
    default: return false;
  }
}

// The start request into the settings: every field it carries replaces
// the stored one.
void readStart(PayloadReader& in, GeneratorSettings& settings) {
  // The payload has two parts: a block with its size in front, read through its own reader, and
  // the trigger states after it, read from the outer reader. Taking the whole block moves the
  // outer reader to the triggers even when the block has fields left over.
  const uint32_t blockSize = in.u32();
  PayloadReader block(in.take(blockSize), blockSize);
  settings.burstCount = block.u64();
  settings.mode = generatorEnum(block.u8(), 12);
  settings.outputEnable = block.u8() != 0;
  settings.signalType = signalType(block);
  settings.amplitude = block.f64();
  settings.amplitudeAutoRanging = block.u8() != 0;
  settings.amplitudeRangeIndex = block.u32();
  const double frequency = block.f64();
  settings.frequencyMode = frequencyMode(block);
  // A mode beyond the array, which the none value may be, is stored while its frequency is
  // dropped, so the write stays in range. The frequencies stored for other modes are kept.
  if (settings.frequencyMode < settings.frequency.size())
    settings.frequency[settings.frequencyMode] = frequency;
  settings.offset = block.f64();
  settings.phase = block.f64();
  settings.symmetry = block.f64();
  settings.dataLength = block.u64();
  const uint32_t waveformBytes = block.u32();
  // A start without waveform bytes keeps the samples of an earlier start or SetData, although
  // dataLength has already been replaced.
  if (waveformBytes != 0) {
    const uint8_t* waveform = block.take(waveformBytes);
    settings.data.assign(waveform, waveform + waveformBytes);
  }
  settings.width = block.f64();
  settings.leadingEdgeTime = block.f64();
  settings.trailingEdgeTime = block.f64();
  settings.burstSampleCount = block.u64();
  settings.burstSegmentCount = block.u64();
  for (TriggerInputState& input : settings.triggerInputs) {
    // The leading word of each entry is skipped and entries are matched by position: the first
    // goes to the first stored input. The loop runs over the stored inputs, so the payload has to
    // carry one entry for each of them.
    in.u32();
    input.enabled = in.u8() != 0;
    input.kind = generatorEnum(in.u8(), 15);
  }
  for (TriggerOutputState& output : settings.triggerOutputs) {
    // Outputs follow the inputs in the same form, with 6 as the none value of their event.
    in.u32();
    output.enabled = in.u8() != 0;
    output.event = generatorEnum(in.u8(), 6);
  }
}

using GeneratorHook = void (AbstractHardwareGenerator::*)(const GeneratorSettings&);

// A settings request: the field it carries, then the driver's hook.
GeneratorHook applySetting(uint32_t command, PayloadReader& in, GeneratorSettings& settings) {
  namespace R = GeneratorRequest;
  using G = AbstractHardwareGenerator;
  // The field is stored before the hook is returned, so the driver receives complete settings with
  // one value changed. The caller must hold the generator's mutex. An unknown command reads
  // nothing, changes nothing and yields a null hook.
  switch (command) {
    case R::SetOutputEnable: settings.outputEnable = in.u8() != 0; return &G::setOutputEnable;
    case R::SetOutputInvert: settings.outputInvert = in.u8() != 0; return &G::setOutputInvert;
    case R::SetSignalType: settings.signalType = signalType(in); return &G::setSignalType;
    case R::SetAmplitude: settings.amplitude = in.f64(); return &G::setAmplitude;
    case R::SetFrequency: {
      // Here the mode precedes the frequency, the reverse of the order in readStart.
      settings.frequencyMode = frequencyMode(in);
      const double frequency = in.f64();
      if (settings.frequencyMode < settings.frequency.size())
        settings.frequency[settings.frequencyMode] = frequency;
      return &G::setFrequency;
    }
    case R::SetOffset: settings.offset = in.f64(); return &G::setOffset;
    case R::SetPhase: settings.phase = in.f64(); return &G::setPhase;
    case R::SetSymmetry: settings.symmetry = in.f64(); return &G::setSymmetry;
    case R::SetWidth: settings.width = in.f64(); return &G::setWidth;
    case R::SetLeadingEdgeTime: settings.leadingEdgeTime = in.f64(); return &G::setLeadingEdgeTime;
    case R::SetTrailingEdgeTime:
      settings.trailingEdgeTime = in.f64();
      return &G::setTrailingEdgeTime;
    default: return nullptr;
  }
}

// The driver's status index as the protocol's mask.
uint32_t statusMask(uint32_t status) {
  // Status 0 gives 1, status 1 gives 2, status 2 gives 6 instead of 4, status 3 gives 8, and
  // status 4 or more gives 0.
  if (status == 2)
    return kBurstActiveMask;
  return status < kKnownStatusCount ? uint32_t{1} << status : 0;
}

}  // namespace

int16_t InstrumentServer::bindGenerator(Served& served, const uint8_t* data, uint32_t size) {
  PayloadReader in(data, size);
  const uint32_t serialNumber = in.u32();
  std::shared_ptr<AbstractDeviceListItem> item;
  std::shared_ptr<ServedGenerator> generator;
  {
    // The lock covers the lookup alone. Item and generator are copied out as shared pointers so
    // that the driver can be opened below without blocking other users of m_mutex.
    std::lock_guard lock(m_mutex);
    const auto found = m_instruments.find(serialNumber);
    if (found == m_instruments.end())
      return kGeneratorObjectGone;
    item = found->second.item;
    generator = found->second.generator;
  }
  if (!generator) {
    std::shared_ptr<AbstractHardwareGenerator> driver = item->openGenerator();
    if (!driver)
      return kGeneratorFailed;
    auto made = std::make_shared<ServedGenerator>(std::move(driver));
    std::lock_guard lock(m_mutex);
    Instrument& instrument = m_instruments[serialNumber];
    // Checked again because two connections can both have found no generator and each opened a
    // driver. The first to get here installs its own; the other uses that one and drops made,
    // which is declared before the lock and so is released after it.
    if (!instrument.generator) {
      // The driver's events go to every connection bound to it, on its
      // own loop; the connection is cut before the driver goes.
      AbstractHardwareGenerator* relayed = made->driver.get();
      // The handler captures a plain pointer: a shared one, stored in the driver's own signal,
      // would keep the driver alive through itself. It also uses this server, so the connection
      // must not outlive either of them.
      made->events = relayed->eventSignal.connect([this, serialNumber, relayed](Event event,
                                                                                uint32_t) {
        PayloadWriter payload;
        // A completed burst sends two words, 6 and 0, and a controllable change sends one byte.
        // Other events are not relayed.
        if (event == Event::GeneratorBurstCompleted) {
          payload.u32(kBurstCompletedEvent).u32(0);
          pushGeneratorEvent(serialNumber, GeneratorRequest::InstrumentEvent, payload.bytes());
        } else if (event == Event::GeneratorControllableChanged) {
          payload.u8(relayed->isControllable() ? 1 : 0);
          pushGeneratorEvent(serialNumber, GeneratorRequest::ControllableChanged,
                             payload.bytes());
        }
      });
      instrument.generator = made;
    }
    generator = instrument.generator;
  }
  served.bindToGenerator(serialNumber, std::move(generator));
  return 0;
}

std::vector<uint8_t> InstrumentServer::answerGenerator(ServedGenerator& generator,
                                                       uint32_t command, const uint8_t* data,
                                                       uint32_t size, int16_t& error) {
  namespace R = GeneratorRequest;
  // Description, status and verifications do not touch the shared settings, so they are answered
  // before the generator's mutex is taken.
  AbstractHardwareGenerator& driver = *generator.driver;
  PayloadReader in(data, size);
  PayloadWriter out;
  if (command == R::Description)
    return generatorDescription(driver);
  if (command == R::Status) {
    out.u32(statusMask(driver.getStatus()));
    return out.bytes();
  }
  if (generatorVerification(driver, command, in, out))
    return out.bytes();
  // Connections to the same instrument share one settings object. Holding the lock across both the
  // change and the driver call keeps two requests from mixing their fields or reaching the driver
  // in a different order.
  std::lock_guard lock(generator.mutex);
  GeneratorSettings& settings = generator.settings;
  switch (command) {
    case R::Start:
      readStart(in, settings);
      driver.start(settings);
      // The tap is copied once the driver has returned. If the driver throws, the tap still shows
      // the previous accepted settings while the shared settings already hold the new ones.
      generator.tap = settings;
      return {};
    // Stop reads no payload and leaves the tap as it was.
    case R::Stop: driver.stop(settings); return {};
    case R::SetData: {
      const uint32_t sampleSize = getDataRawTypeSize(
          static_cast<DataRawType>(driver.getCapabilities().dataRawType));
      // The whole payload is sample data without a header. Its length in samples is the byte count
      // divided by the sample size: 4000 bytes of 2-byte samples give 2000. A sample size of 0
      // gives length 0 rather than a division by zero.
      settings.data.assign(data, data + size);
      settings.dataLength = sampleSize == 0 ? 0 : size / sampleSize;
      driver.setData(settings);
      generator.tap = settings;
      return {};
    }
    default: break;
  }
  // All remaining known commands change one setting. A null hook means the command is unknown and
  // falls through to the error.
  if (const GeneratorHook hook = applySetting(command, in, settings)) {
    (driver.*hook)(settings);
    generator.tap = settings;
    return {};
  }
  error = kGeneratorFailed;
  return {};
}

std::vector<uint8_t> InstrumentServer::generatorDescription(AbstractHardwareGenerator& driver) const {
  const GeneratorCapabilities& record = driver.getCapabilities();
  bool raise = false;
  {
    std::lock_guard lock(m_mutex);
    // The flag is copied under the lock, so the driver calls below run without m_mutex.
    raise = m_raiseVerifyVersion;
  }
  PayloadWriter response;
  // The order is device information, generator fields, one block per trigger input, one per
  // output, then the verification record. With two inputs and one output that makes six blocks.
  response.block(deviceInfo(driver.getInfo())).block(generatorBlock(record));
  for (const TriggerInputDescriptor& input : record.triggerInputs) {
    PayloadWriter block;
    block.u32(input.id).text(input.name).u64(input.kinds);
    response.block(block);
  }
  for (const TriggerOutputDescriptor& output : record.triggerOutputs) {
    PayloadWriter block;
    block.u32(output.id).text(output.name).u64(output.events);
    response.block(block);
  }
  response.block(verifyRecord(driver, raise));
  return response.bytes();
}

bool InstrumentServer::pushGeneratorEvent(uint32_t serialNumber, uint32_t command,
                                          const std::vector<uint8_t>& payload) {
  std::vector<std::shared_ptr<Served>> connections;
  {
    std::lock_guard lock(m_mutex);
    // Sending works on a copy of the list, so m_mutex is not held during send and the shared
    // pointers keep the connections alive meanwhile.
    connections = m_connections;
  }
  bool sent = false;
  for (const auto& served : connections) {
    // The serial number alone is not enough: an instrument can also be open as an oscilloscope,
    // and such a connection must not get generator events.
    if (!served->boundGenerator() || !served->isBoundTo(serialNumber))
      continue;
    // A separate message is made for each receiving connection.
    zorvan_nw_message* event = nullptr;
    zorvan_nw_message_new_event(command, static_cast<uint32_t>(payload.size()),
                                payload.empty() ? nullptr : payload.data(), &event);
    served->send(event);
    sent = true;
  }
  // True when at least one connection was bound to this generator; the outcome of the sends
  // themselves is not looked at.
  return sent;
}

std::optional<GeneratorSettings> InstrumentServer::generatorTap(uint32_t serialNumber) const {
  std::shared_ptr<ServedGenerator> generator;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_instruments.find(serialNumber);
    if (found == m_instruments.end() || !found->second.generator)
      return std::nullopt;
    // m_mutex is released before the generator's mutex is taken. answerGenerator calls the driver
    // under the generator's mutex, and an event raised there takes m_mutex, so nesting them the
    // other way round here could deadlock.
    generator = found->second.generator;
  }
  std::lock_guard lock(generator->mutex);
  return generator->tap;
}

}  // namespace Zorvan::Simulators
