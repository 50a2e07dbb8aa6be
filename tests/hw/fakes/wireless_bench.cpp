#include "hw/fakes/wireless_bench.h"

#include "hw/fakes/combined_bench_world.h"

#include <cstring>

namespace Zorvan::Test {

namespace {

constexpr uint32_t kStoredCorrectionCode = 0x4000F;
constexpr uint32_t kSetCorrectionCode = 0x50018;
constexpr uint32_t kPositionCorrectionCode = 0x5001B;

}  // namespace

std::shared_ptr<FakeHardwareOscilloscope> makeWirelessScope(const WirelessMemberSpec& spec) {
  const std::vector<double> frequencies = spec.clockOutputFrequencies;
  auto scope = std::make_shared<FakeHardwareOscilloscope>(
      spec.channelCount,
      [frequencies](OscilloscopeCapabilities& record, const HardwareInfo&) {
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
    state->corrections.push_back(value);
    return uint32_t{0};
  });
  scope->onIo(kPositionCorrectionCode, [state = m_state](const uint8_t* in, uint32_t inLength,
                                                         uint8_t* out, uint32_t* outLength) {
    if (in != nullptr || inLength != 0 || out == nullptr || outLength == nullptr ||
        *outLength != 4)
      return uint32_t{4};
    std::lock_guard lock(state->mutex);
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

}  // namespace Zorvan::Test
