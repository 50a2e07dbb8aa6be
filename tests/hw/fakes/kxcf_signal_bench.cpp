/*
 * Simulates a chain of instruments that record one common signal on a single global sample axis. A
 * measuring start of the front member runs measure(), which picks a new trigger moment, places
 * each member's memory on that axis and then reports the results. getData() computes samples on
 * demand from that placement and the member's current sample position, so moving the position
 * moves the window that is read.
 */
#include "hw/fakes/kxcf_signal_bench.h"

#include <cmath>
#include <numbers>

namespace Zorvan::Test {

namespace {

constexpr int64_t kSyncWrap = 65'535;
constexpr int64_t kSyncEdgeAfterTrigger = 1000;
constexpr double kCableDelay = 3.1e-9;
constexpr uint16_t kLow = 2000;
constexpr uint16_t kHigh = 63000;

// The % operator keeps the sign of the value, so a negative remainder is lifted by one period: -1
// with period 6000 gives 5999. The period must be positive.
int64_t euclid(int64_t value, int64_t period) {
  const int64_t remainder = value % period;
  return remainder < 0 ? remainder + period : remainder;
}

}  // namespace

KXCFSignalBench::KXCFSignalBench(const std::vector<SignalMemberSpec>& specs, double sampleRate)
    : m_sampleRate(sampleRate), m_specs(specs) {
  for (size_t k = 0; k < specs.size(); ++k) {
    auto member = std::make_shared<SignalKXCFMember>(specs[k].kind, static_cast<uint32_t>(500 + k));
    member->setSamplePositionPeriod(specs[k].period);
    member->setSamplesPerClock(specs[k].samplesPerClock);
    member->setThroughBus(k != 0);
    members.push_back(member);
  }
  // Needs at least one spec. The handler keeps this, so the bench must stay at its address while
  // the front member can be started.
  members.front()->onStart([this](const OscilloscopeSettings&, bool initialiseOnly) {
    if (!initialiseOnly)
      measure();
    return true;
  });
}

uint16_t KXCFSignalBench::chirp(int64_t g) {
  // After 6000 samples the phase has run 60 + 570 = 630 whole cycles, so the chirp repeats without
  // a jump.
  const double x = static_cast<double>(euclid(g, kSignalPeriod));
  // 0.01 to 0.2 cycles per sample over one period.
  const double phase = 2 * std::numbers::pi * (0.01 * x + 0.19 * x * x / (2 * kSignalPeriod));
  return static_cast<uint16_t>(std::lround(32768 + 30000 * std::sin(phase)));
}

void KXCFSignalBench::measure() {
  const int64_t trigger = 20'000 + 4321 * ++m_measurements;
  for (size_t k = 0; k < members.size(); ++k) {
    const SignalMemberSpec& spec = m_specs[k];
    SignalKXCFMember& member = *members[k];
    const auto period = static_cast<int64_t>(spec.period);
    const int64_t ownPosition = period / 2 + 17 * static_cast<int64_t>(k);
    member.setSyncPosition(static_cast<uint32_t>(euclid(trigger + spec.skew, kSyncWrap)));
    member.setSamplePosition(static_cast<uint64_t>(ownPosition));
    const int64_t windowStart = trigger + spec.skew + spec.latency;
    const auto cable = static_cast<int64_t>(
        std::llround(static_cast<double>(k) * kCableDelay * m_sampleRate));
    // The edge leaves out skew and latency, so its place in the window reveals them: at 1 GS/s,
    // member 1 with skew 5 and latency 3 has 3 samples of cable and sees the edge 1000 + 3 - 8 =
    // 995 samples in.
    member.place(windowStart - ownPosition, member.getCombineSyncOutput(),
                 trigger + kSyncEdgeAfterTrigger + cable);
  }
  // Reports start only once every member is placed, so a reader woken by the first one finds no
  // member still on the previous measurement.
  for (const auto& member : members) {
    member->postTriggered();
    member->postDataReady();
  }
}

SignalKXCFMember::SignalKXCFMember(Kind kind, uint32_t serialNumber)
    : BenchKXCFMember(kind, serialNumber, KXCFSignalBench::kChannelCount) {
  for (uint16_t channel = 0; channel < KXCFSignalBench::kChannelCount; ++channel) {
    setChannelData(channel, fakeChannelData(DataRawType::UInt16, std::vector<uint16_t>{}, 0, 32768,
                                            65535));
  }
}

void SignalKXCFMember::place(int64_t base, bool sync, int64_t edge) {
  std::lock_guard lock(m_placeMutex);
  m_base = base;
  m_sync = sync;
  m_edge = edge;
}

uint32_t SignalKXCFMember::getData(void* const* buffers, uint16_t channelCount, uint32_t start,
                                   uint32_t length) {
  // The instrument's address counter is unsigned, as its positions are.
  const uint64_t period = getSamplePositionPeriod();
  const uint64_t position = getSamplePosition();
  std::lock_guard lock(m_placeMutex);
  for (uint16_t channel = 0; channel < channelCount; ++channel) {
    if (buffers == nullptr || buffers[channel] == nullptr)
      continue;
    auto* samples = static_cast<uint16_t*>(buffers[channel]);
    const bool rising = channel % 2 == 0;
    for (uint32_t i = 0; i < length; ++i) {
      // Addresses past the end of the memory wrap to 0, which holds global sample m_base.
      const int64_t g = m_base + static_cast<int64_t>((position + start + i) % period);
      if (m_sync)
        samples[i] = (g >= m_edge) == rising ? kHigh : kLow;
      else
        samples[i] = KXCFSignalBench::chirp(g);
    }
  }
  return length;
}

}  // namespace Zorvan::Test
