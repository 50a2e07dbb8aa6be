// Reads arbitrary bytes the way a remote oscilloscope reads the scope block
// of a server's description (or, when the first byte's top bit is set, the
// way a remote generator reads its description): the description into a
// capability record, then the verification record through the factory,
// then for combined rules the combination block with its members.
// Once both parse, the rebuilt rules answer questions drawn from the same
// bytes. Only
// std::out_of_range and the data-size mismatch may come out of the
// readers, no read may leave the payload, and no rule may fail.
#include "data_unpacker.h"
#include "devices/abstract_hardware_oscilloscope_verify.h"
#include "devices/oscilloscope_capabilities.h"
#include "devices/abstract_hardware_generator_verify.h"
#include "devices/generator_capabilities.h"
#include "devices/generator_numbering.h"
#include "models/abstract_hardware_oscilloscope_verify_combined.h"
#include "network/hardware_generator_zviss.h"
#include "network/hardware_oscilloscope_zviss.h"
#include "network/zviss_wire.h"

#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

using namespace Zorvan;

namespace {

// Product ids that change what the factory builds.
constexpr uint32_t kProducts[] = {24, 32, 22, 13};

template <typename T>
T drawn(DataUnpacker& reader, T fallback) {
  if (reader.remaining() < sizeof(T))
    return fallback;
  T value;
  std::memcpy(&value, reader.data() + reader.offset(), sizeof value);
  reader.skip(sizeof value);
  return value;
}

void ask(AbstractHardwareOscilloscopeVerify& rules, const OscilloscopeCapabilities& record,
         DataUnpacker& reader) {
  const auto channels = record.channels.size();
  std::vector<bool> enabled(channels);
  for (size_t i = 0; i < channels; ++i)
    enabled[i] = (drawn<uint8_t>(reader, 1) & 1) != 0;
  const uint32_t mode = drawn<uint8_t>(reader, 1) % 3;
  const uint8_t resolution = drawn<uint8_t>(reader, 8);
  const double rate = drawn<double>(reader, 1e6);
  const uint16_t channel = drawn<uint16_t>(reader, 0);
  rules.verifyRecordLength(drawn<uint64_t>(reader, 1000), mode, resolution, enabled);
  rules.verifySampleRate(mode, resolution, enabled, rate);
  double rates[3] = {rate, drawn<double>(reader, 1.0), 0.0};
  rules.verifySampleRates(rates, 3, mode, drawn<uint8_t>(reader, 0) % 4, resolution, enabled);
  rules.verifySegmentCount(drawn<uint32_t>(reader, 1), drawn<uint64_t>(reader, 1), enabled);
  rules.verifyTriggerDelay(mode, drawn<double>(reader, 0.0), rate);
  rules.verifyTriggerTimeout(mode, drawn<double>(reader, 0.0), rate);
  rules.verifyEarthLockThreshold(channel, drawn<double>(reader, 0.0));
  rules.isChannelAvailable(channel, mode, resolution, enabled, rate);
  rules.canChannelBeEnabled(channel, mode, resolution, enabled, rate);
  rules.isChannelTriggerAvailable(channel, mode, resolution, enabled, enabled, rate);
  rules.verifyTriggerTime(channel, drawn<uint8_t>(reader, 0) % 2, mode,
                          drawn<uint8_t>(reader, 0) % 16, drawn<uint8_t>(reader, 0) % 6,
                          drawn<double>(reader, 0.0), rate);
}

void askGenerator(AbstractHardwareGeneratorVerify& rules, DataUnpacker& reader) {
  const uint32_t type = drawn<uint8_t>(reader, 0) % 8;
  const uint32_t frequencyMode = drawn<uint8_t>(reader, 0) % 3;
  const double value = drawn<double>(reader, 1.0);
  const double frequency = drawn<double>(reader, 1e3);
  const uint64_t length = drawn<uint64_t>(reader, 64);
  rules.verifyAmplitude(type, drawn<uint8_t>(reader, 0) & 1, drawn<uint64_t>(reader, 0),
                        drawn<uint8_t>(reader, 0) & 1, value, drawn<double>(reader, 0.0));
  rules.verifyFrequency(frequencyMode, type, length, frequency, drawn<double>(reader, 0.0));
  rules.verifyOffset(type, drawn<uint8_t>(reader, 0) & 1, value, drawn<double>(reader, 1.0));
  rules.verifyPhase(type, value);
  rules.verifySymmetry(type, value);
  rules.verifyWidth(type, value, frequency);
  rules.verifyLeadingEdgeTime(type, value, frequency, 0.5, drawn<double>(reader, 0.0),
                              drawn<double>(reader, 0.0));
  rules.verifyTrailingEdgeTime(type, value, frequency, 0.5, 0.0, drawn<double>(reader, 0.0));
  // The library asks for data lengths of arbitrary waveforms only; the
  // twins refuse other types by throwing.
  rules.verifyDataLength(length, SignalType::Arbitrary);
  rules.verifyBurstSegmentCount(drawn<uint64_t>(reader, 1), type, frequencyMode, length,
                                frequency);
}

// The generator's description after the device information: its block,
// the trigger descriptor blocks it counts and the verification record.
std::shared_ptr<AbstractHardwareGeneratorVerify> readGeneratorDescription(
    DataUnpacker& reader, GeneratorCapabilities& record) {
  const HardwareGeneratorZVISS::TriggerCounts counts =
      HardwareGeneratorZVISS::readGeneratorBlock(reader.readBlock(), record);
  for (uint16_t i = 0; i < counts.inputs; ++i) {
    DataUnpacker block = reader.readBlock();
    record.triggerInputs.push_back(ZVISS::readTriggerInputInfo(block));
  }
  for (uint16_t i = 0; i < counts.outputs; ++i) {
    DataUnpacker block = reader.readBlock();
    record.triggerOutputs.push_back(ZVISS::readTriggerOutputInfo(block));
  }
  return HardwareGeneratorZVISS::readVerifyData(reader, record);
}

int fuzzGenerator(const uint8_t* data, size_t size) {
  DataUnpacker reader(data, size);
  GeneratorCapabilities record;
  std::shared_ptr<AbstractHardwareGeneratorVerify> rules;
  try {
    rules = readGeneratorDescription(reader, record);
  } catch (const std::out_of_range&) {
  } catch (const std::runtime_error& error) {
    if (std::strcmp(error.what(), "Verify data size doesn't match!!!") != 0)
      __builtin_trap();
  }
  if (reader.offset() > reader.size())
    __builtin_trap();
  if (rules)
    askGenerator(*rules, reader);
  return 0;
}

bool isCombinationError(const char* text) {
  for (const char* expected : {"No combi data available", "Verify versions do not match",
                               "Verify data size doesn't match!!!"})
    if (std::strcmp(text, expected) == 0)
      return true;
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  if ((data[0] & 0x80) != 0)
    return fuzzGenerator(data + 1, size - 1);
  const uint32_t productId = kProducts[data[0] % 4];
  DataUnpacker reader(data + 1, size - 1);
  OscilloscopeCapabilities record;
  std::shared_ptr<AbstractHardwareOscilloscopeVerify> rules;
  try {
    HardwareOscilloscopeZVISS::readScopeDescription(reader, record);
    rules = HardwareOscilloscopeZVISS::readVerifyData(reader, record, productId);
  } catch (const std::out_of_range&) {
  } catch (const std::runtime_error& error) {
    if (std::strcmp(error.what(), "Verify data size doesn't match!!!") != 0)
      __builtin_trap();
  }
  if (reader.offset() > reader.size())
    __builtin_trap();
  // Combined rules take their members from the combination block that
  // follows; rules left without members are dropped, as the driver does.
  HardwareOscilloscopeZVISS::MemberCapabilities members;
  if (const auto combined =
          std::dynamic_pointer_cast<AbstractHardwareOscilloscopeVerifyCombined>(rules)) {
    try {
      HardwareOscilloscopeZVISS::readCombination(reader.readBlock(), members, *combined);
    } catch (const std::out_of_range&) {
      rules.reset();
    } catch (const std::runtime_error& error) {
      if (!isCombinationError(error.what()))
        __builtin_trap();
      rules.reset();
    }
  }
  if (reader.offset() > reader.size())
    __builtin_trap();
  if (rules)
    ask(*rules, record, reader);
  return 0;
}
