#pragma once

// Bench members that record one common signal. Each measurement has a
// common trigger moment; a member's sync counter reads the shared counter
// plus its skew, and its record window starts at the trigger plus its skew
// and its latency. The read window follows setSamplePosition through a
// memory of one sample-position period. During a sync measurement each
// member's channels show the common sync edge (rising on even, falling on
// odd channels), which travels 3.1 ns per cable from the chain front;
// otherwise they show a chirp that repeats every signalPeriod samples.

#include "hw/fakes/bench_members.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace Zorvan::Test {

struct SignalMemberSpec {
  CabledKXCFMember::Kind kind;
  int64_t skew = 0;     // sync counter and window, in samples
  int64_t latency = 0;  // window only
  uint64_t period = uint64_t{1} << 24;
  uint32_t samplesPerClock = 2;
};

class SignalKXCFMember;

class KXCFSignalBench {
public:
  static constexpr int64_t kSignalPeriod = 6000;
  static constexpr uint16_t kChannelCount = 2;

  // Member 0 is the master: it triggers by itself, the others over the bus.
  KXCFSignalBench(const std::vector<SignalMemberSpec>& specs, double sampleRate);

  // The chirp at global sample g, as a uint16 code.
  static uint16_t chirp(int64_t g);

  std::vector<std::shared_ptr<SignalKXCFMember>> members;

private:
  void measure();

  double m_sampleRate;
  std::vector<SignalMemberSpec> m_specs;
  int64_t m_measurements = 0;
};

class SignalKXCFMember final : public BenchKXCFMember {
public:
  SignalKXCFMember(Kind kind, uint32_t serialNumber);
  ~SignalKXCFMember() override { tearDown(); }

  // Where this record lies: address a of the memory holds global sample
  // base + a; the sync edge is at global sample edge.
  void place(int64_t base, bool sync, int64_t edge);

  uint32_t getData(void* const* buffers, uint16_t channelCount, uint32_t start,
                   uint32_t length) override;

private:
  std::mutex m_placeMutex;
  int64_t m_base = 0;
  bool m_sync = false;
  int64_t m_edge = 0;
};

}  // namespace Zorvan::Test
