/*
 * Builds fake scopes with wireless modules on one shared air and simulates the delay with which a
 * radio trigger reaches them. Each member answers the correction requests through handlers on its
 * scope, backed by a state it shares with them. simulateRadioDelay() adds a common signal to a
 * finished bench: starting the first scope fills and reports every member's record, and moving a
 * scope's sample position refills its own.
 */
#include "hw/fakes/wireless_bench.h"

#include "hw/fakes/combined_bench_world.h"

#include <cstring>
#include <random>

namespace Zorvan::Test {

namespace {

constexpr uint32_t kStoredCorrectionCode = 0x4000F;
constexpr uint32_t kSetCorrectionCode = 0x50018;
constexpr uint32_t kPositionCorrectionCode = 0x5001B;

}  // namespace

std::shared_ptr<FakeHardwareOscilloscope> makeWirelessScope(const WirelessMemberSpec& spec) {
  // Copied because the function below keeps the list, while spec is only a reference.
  const std::vector<double> frequencies = spec.clockOutputFrequencies;
  auto scope = std::make_shared<FakeHardwareOscilloscope>(
      spec.channelCount,
      [frequencies](OscilloscopeCapabilities& record, const HardwareInfo&) {
        // The channel count is taken from the incoming record before the assignment replaces it
        // whole; the fields below must be set afterwards or they would be overwritten.
        record = fakeCapabilities(static_cast<uint16_t>(record.channels.size()));
        record.clockOutputFrequencies = frequencies;
        record.triggerInputs = {{0x300100, "EXT 1", 0b11},
                                {0x300200, "EXT 2", 0b11},
                                {0x300300, "EXT 3", 0b11}};
        record.triggerOutputs = {{0x300100, "EXT 1", 0b11111}};
      },
      benchIdentity({spec.serialNumber, spec.channelCount, "KXC"}));
  scope->installFakeVerify();
  return scope;
}

WirelessBenchMember::WirelessBenchMember(const WirelessMemberSpec& spec,
                                         const std::shared_ptr<WirelessAir>& air)
    : scope(makeWirelessScope(spec)),
      module(std::make_unique<FakeWirelessModule>(*scope, air)) {
  module->setClockErrorPpm(spec.clockErrorPpm);
  m_state->storedCorrection = spec.storedCorrection;
  // The handlers hold the state and not this, since the scope is shared and may outlive the
  // member. A request of the wrong shape returns 4.
  scope->onIo(kStoredCorrectionCode, [state = m_state](const uint8_t* in, uint32_t inLength,
                                                       uint8_t* out, uint32_t* outLength) {
    if (in != nullptr || inLength != 0 || out == nullptr || outLength == nullptr ||
        *outLength != 1)
      return uint32_t{4};
    std::lock_guard lock(state->mutex);
    out[0] = state->storedCorrection ? 1 : 0;
    return uint32_t{0};
  });
  scope->onIo(kSetCorrectionCode, [state = m_state](const uint8_t* in, uint32_t inLength,
                                                    uint8_t* out, uint32_t* outLength) {
    if (in == nullptr || inLength != 8 || out != nullptr || outLength != nullptr)
      return uint32_t{4};
    double value = 0;
    std::memcpy(&value, in, sizeof value);
    std::lock_guard lock(state->mutex);
    // Only records the value, oldest first; the answer about a stored correction changes through
    // setStoredCorrection() alone.
    state->corrections.push_back(value);
    return uint32_t{0};
  });
  scope->onIo(kPositionCorrectionCode, [state = m_state](const uint8_t* in, uint32_t inLength,
                                                         uint8_t* out, uint32_t* outLength) {
    if (in != nullptr || inLength != 0 || out == nullptr || outLength == nullptr ||
        *outLength != 4)
      return uint32_t{4};
    std::lock_guard lock(state->mutex);
    // A well-formed request without a value returns 1 and leaves the output untouched, which keeps
    // it apart from the 4 for a malformed one.
    if (!state->positionCorrection)
      return uint32_t{1};
    std::memcpy(out, &*state->positionCorrection, 4);
    return uint32_t{0};
  });
}

std::vector<double> WirelessBenchMember::storedCorrections() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->corrections;
}

void WirelessBenchMember::setStoredCorrection(bool stored) {
  std::lock_guard lock(m_state->mutex);
  m_state->storedCorrection = stored;
}

void WirelessBenchMember::setTriggerPositionCorrection(std::optional<int32_t> correction) {
  std::lock_guard lock(m_state->mutex);
  m_state->positionCorrection = correction;
}

// The air is declared before the members, so it exists by the time they are built on it.
WirelessBench::WirelessBench(const std::vector<WirelessMemberSpec>& specs) {
  for (const WirelessMemberSpec& spec : specs)
    members.push_back(std::make_unique<WirelessBenchMember>(spec, air));
}

std::vector<std::shared_ptr<AbstractHardwareOscilloscope>> WirelessBench::scopes() const {
  std::vector<std::shared_ptr<AbstractHardwareOscilloscope>> result;
  for (const auto& member : members)
    result.push_back(member->scope);
  return result;
}

namespace {

// The signal time at which a member's record starts for its position.
struct RadioMember {
  // A plain pointer, because the callbacks holding this entry live in the scopes: shared ownership
  // would form a cycle and keep them alive. Every scope must exist whenever the first one is
  // started.
  FakeHardwareOscilloscope* scope;
  int64_t triggerTime;
  uint64_t triggerPosition;
};

void fillRecord(const RadioMember& member, const std::vector<int16_t>& signal, uint64_t position,
                uint32_t recordLength) {
  const auto period = static_cast<int64_t>(signal.size());
  // With period 1000 and delay 40, member 1 triggers at position 20 and starts at signal time 40.
  // Moved by -40 to position 980, it gets 40 + 980 - 20 = 1000, which is signal time 0 like the
  // first member.
  const int64_t offset = member.triggerTime + static_cast<int64_t>(position) -
                         static_cast<int64_t>(member.triggerPosition);
  std::vector<int16_t> record(recordLength);
  // The second modulo handles negative times: the first member moved from 7 to 0 starts at -7,
  // which becomes index 993 for period 1000. The signal must not be empty.
  for (uint32_t i = 0; i < recordLength; ++i)
    record[i] = signal[static_cast<size_t>((((offset + i) % period) + period) % period)];
  const uint16_t channels = static_cast<uint16_t>(member.scope->getCapabilities().channels.size());
  for (uint16_t ch = 0; ch < channels; ++ch)
    member.scope->setChannelData(ch, fakeChannelData(DataRawType::Int16, record, -32768, 0, 32767));
}

}  // namespace

void simulateRadioDelay(WirelessBench& bench, uint64_t period, int64_t delaySamples,
                        uint32_t recordLength) {
  auto signal = std::make_shared<std::vector<int16_t>>(period);
  // The fixed seed gives the same signal on every run, so a failing test can be repeated.
  std::mt19937 random(12345);
  std::uniform_int_distribution<int> sample(-20000, 20000);
  for (int16_t& value : *signal)
    value = static_cast<int16_t>(sample(random));
  auto radio = std::make_shared<std::vector<RadioMember>>();
  for (size_t k = 0; k < bench.members.size(); ++k) {
    FakeHardwareOscilloscope& scope = *bench.members[k]->scope;
    // Positions differ by member, 7, 20, 33 and so on, so a correction has to be applied relative
    // to each member's own position.
    const uint64_t position = 7 + 13 * k;
    scope.setSamplePositionPeriod(period);
    scope.setSamplePosition(position);
    radio->push_back({&scope, k == 0 ? 0 : delaySamples, position});
    // Registered after the starting position is set, so that call does not reach it. The entry is
    // looked up by index because later insertions may move the vector's elements.
    scope.onSamplePosition([radio, signal, k, recordLength](uint64_t moved) {
      fillRecord((*radio)[k], *signal, moved, recordLength);
    });
  }
  bench.members[0]->scope->onStart(
      [radio, signal, recordLength](const OscilloscopeSettings&, bool initialiseOnly) {
        if (initialiseOnly)
          return true;
        for (const RadioMember& member : *radio) {
          // Uses the position as it is now, so a correction made earlier carries over into the
          // next measurement. The record is filled before the reports, so data ready finds it
          // complete.
          fillRecord(member, *signal, member.scope->getSamplePosition(), recordLength);
          member.scope->postTriggered();
          member.scope->postDataReady();
        }
        return true;
      });
}

}  // namespace Zorvan::Test
