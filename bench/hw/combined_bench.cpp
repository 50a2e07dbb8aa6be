// Combined reads beside the same bytes read member by member and beside one
// memcpy, measurement cycles of two demo members beside one demo scope, and
// repeated starts of a wireless combination beside the same module traffic
// run member by member.
//
// Members of the read benchmarks are lean scopes whose getData copies
// prepared int16 buffers, so the combination's own cost (one thread per
// member, the join) is what differs from reading the members one after the
// other. Throughput counts the bytes of every channel read; a cycle
// benchmark counts one "byte" per measurement, so its ratio compares cycles
// per second.

#include "comparison_reporter.h"

#include "combined/abstract_hardware_oscilloscope_combined.h"
#include "combined/hardware_oscilloscope_combined_wqmb.h"
#include "combined/wireless_trigger_module.h"
#include "combined/hardware_oscilloscope_combined_kxcf.h"
#include "devices/cabled_kxcf_member.h"
#include "demo/demo_catalogue.h"
#include "demo/hardware_oscilloscope_demo.h"
#include "hw/fakes/wireless_bench.h"
#include "library/support_library_guard.h"

#ifdef ZORVAN_BENCH_HAS_SIMULATED_KXF
#include "combined/combined_steady_clock.h"
#include "hw/simulated_kxf_world.h"
#endif

#ifdef ZORVAN_BENCH_HAS_FAKES
#include "combined/oscilloscope_combiner.h"
#include "core/event_loop.h"
#include "hw/fake_device_list_item.h"
#include "hw/fakes/bench_members.h"
#include "hw/fakes/combining_bus_bench.h"
#include "list/device_list.h"
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace Zorvan;

constexpr uint16_t kChannels = 4;
constexpr uint32_t kLongestRecord = 1'000'000;

class LeanScope final : public AbstractHardwareOscilloscope {
public:
  explicit LeanScope(uint32_t serial) : AbstractHardwareOscilloscope(kChannels) {
    info.serialNumber = serial;
    capabilities.measureModes = 1u << MeasureMode::Block;
    capabilities.resolutions = {16};
    capabilities.resolutionEnhanced = {false};
    capabilities.recordLengthMax = {0, kLongestRecord};
    capabilities.sampleRateMax[MeasureMode::Block] = {1e9};
    capabilities.sampleRateMin[MeasureMode::Block] = {1};
    capabilities.segmentCountMax = 1;
    for (auto& channel : m_samples)
      channel.assign(kLongestRecord, static_cast<int16_t>(serial));
    eventLoop.start();
  }
  ~LeanScope() override { tearDown(); }

  bool start(const OscilloscopeSettings&, bool) override { return true; }
  bool stop() override { return false; }
  bool forceTrigger() override { return true; }
  uint32_t getData(void* const* buffers, uint16_t channelCount, uint32_t start,
                   uint32_t length) override {
    for (uint16_t i = 0; i < channelCount && i < kChannels; ++i) {
      if (buffers[i] != nullptr)
        std::memcpy(buffers[i], m_samples[i].data() + start, size_t{length} * sizeof(int16_t));
    }
    return length;
  }
  uint64_t getValidPreSampleCount() override { return 0; }
  int64_t getDataRawValueMin(uint16_t) override { return INT16_MIN; }
  int64_t getDataRawValueZero(uint16_t) override { return 0; }
  int64_t getDataRawValueMax(uint16_t) override { return INT16_MAX; }
  bool isRangeMaxReachable(uint16_t) override { return false; }
  DataRawType getDataRawType(uint16_t) override { return DataRawType::Int16; }
  uint64_t getSamplePositionPeriod() override { return 0; }
  uint64_t getSamplePosition() override { return 0; }
  void setSamplePosition(uint64_t) override {}

private:
  std::vector<int16_t> m_samples[kChannels];
};

// The base rules; members without a combining bus record at once.
class BenchCombination final : public AbstractHardwareOscilloscopeCombined {
public:
  explicit BenchCombination(Members members)
      : AbstractHardwareOscilloscopeCombined(std::move(members)) {
    afterConstruction();
    eventLoop.start();
  }
  ~BenchCombination() override { tearDownCombination(); }

  void prepareMasterSettings(const OscilloscopeSettings&, const OscilloscopeCapabilities&,
                             OscilloscopeSettings& settings) override {
    settings.triggerTimeout = 0;
  }
  void prepareSlaveSettings(const OscilloscopeSettings&, const OscilloscopeCapabilities&,
                            OscilloscopeSettings& settings) override {
    settings.triggerTimeout = 0;
  }
};

AbstractHardwareOscilloscopeCombined::Members leanMembers(int64_t count) {
  AbstractHardwareOscilloscopeCombined::Members members;
  for (int64_t k = 0; k < count; ++k)
    members.push_back(std::make_shared<LeanScope>(static_cast<uint32_t>(100 + k)));
  return members;
}

struct Buffers {
  Buffers(size_t channels, uint32_t length)
      : data(channels, std::vector<int16_t>(length)) {
    for (auto& channel : data)
      pointers.push_back(channel.data());
  }
  std::vector<std::vector<int16_t>> data;
  std::vector<void*> pointers;
};

void setBytes(benchmark::State& state, int64_t members, uint32_t length) {
  state.SetBytesProcessed(state.iterations() * members * kChannels * length *
                          static_cast<int64_t>(sizeof(int16_t)));
}

void combinedRead(benchmark::State& state) {
  const int64_t members = state.range(0);
  const auto length = static_cast<uint32_t>(state.range(1));
  BenchCombination combination(leanMembers(members));
  Buffers buffers(static_cast<size_t>(members) * kChannels, length);
  for (auto _ : state) {
    const uint32_t read = combination.getData(buffers.pointers.data(),
                                              static_cast<uint16_t>(buffers.pointers.size()), 0,
                                              length);
    benchmark::DoNotOptimize(read);
  }
  setBytes(state, members, length);
}

void membersOneAfterAnother(benchmark::State& state) {
  const int64_t members = state.range(0);
  const auto length = static_cast<uint32_t>(state.range(1));
  const auto scopes = leanMembers(members);
  Buffers buffers(static_cast<size_t>(members) * kChannels, length);
  for (auto _ : state) {
    for (size_t k = 0; k < scopes.size(); ++k)
      benchmark::DoNotOptimize(
          scopes[k]->getData(buffers.pointers.data() + k * kChannels, kChannels, 0, length));
  }
  setBytes(state, members, length);
}

void oneMemcpy(benchmark::State& state) {
  const int64_t members = state.range(0);
  const auto length = static_cast<uint32_t>(state.range(1));
  const size_t bytes = static_cast<size_t>(members) * kChannels * length * sizeof(int16_t);
  std::vector<uint8_t> from(bytes, 1), to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
  }
  setBytes(state, members, length);
}

// Counts data-ready events of a hardware object.
class DataReadyWaiter {
public:
  explicit DataReadyWaiter(AbstractHardware& hardware) {
    m_connection = hardware.eventSignal.connect([this](Event event, uint32_t) {
      if (event != Event::DataReady)
        return;
      std::lock_guard lock(m_mutex);
      ++m_count;
      m_arrived.notify_all();
    });
  }
  bool waitFor(uint64_t count) {
    std::unique_lock lock(m_mutex);
    return m_arrived.wait_for(lock, std::chrono::seconds(10), [&] { return m_count >= count; });
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_arrived;
  uint64_t m_count = 0;
  boost::signals2::scoped_connection m_connection;
};

std::shared_ptr<HardwareOscilloscopeDemo> demoScope(uint32_t productId, uint32_t serial) {
  const DemoModel& model = *find_demo_model(productId);
  HardwareInfo info;
  info.serialNumber = serial;
  info.productId = static_cast<ProductID>(productId);
  info.isDemo = true;
  return std::make_shared<HardwareOscilloscopeDemo>(info, model.channelCount,
                                                    model.buildOscilloscopeCapabilities,
                                                    model.makeOscilloscopeVerify, 0);
}

// 1000 samples at 1 MS/s on every channel, recorded at once.
OscilloscopeSettings cycleSettings(const OscilloscopeCapabilities& capabilities) {
  OscilloscopeSettings settings;
  settings.measureMode = MeasureMode::Block;
  settings.resolution = capabilities.resolutions.front();
  settings.sampleRate = 1e6;
  settings.recordLength = 1000;
  settings.segmentCount = 1;
  settings.triggerTimeout = 0;
  settings.triggerInputs.resize(capabilities.triggerInputs.size());
  settings.triggerOutputs.resize(capabilities.triggerOutputs.size());
  for (const ChannelCapabilities& channel : capabilities.channels) {
    ChannelSettings setting;
    setting.enabled = true;
    setting.coupling = 0;
    setting.rangeIndex = channel.ranges[0].empty() ? 0 : channel.ranges[0].size() - 1;
    settings.channels.push_back(setting);
  }
  return settings;
}

void measureCycles(benchmark::State& state, AbstractHardwareOscilloscope& scope) {
  const OscilloscopeSettings settings = cycleSettings(scope.getCapabilities());
  DataReadyWaiter waiter(scope);
  uint64_t cycles = 0;
  for (auto _ : state) {
    if (!scope.start(settings, false) || !waiter.waitFor(++cycles)) {
      state.SkipWithError("no measurement");
      return;
    }
    scope.stop();
  }
  state.SetBytesProcessed(state.iterations());  // one per cycle
}

void demoAlone(benchmark::State& state) {
  auto scope = demoScope(24, 1);
  measureCycles(state, *scope);
}

void demoCombined(benchmark::State& state) {
  BenchCombination combination({demoScope(24, 1), demoScope(24, 2)});
  measureCycles(state, combination);
}

// Every module request costs this, as a transfer over a member's bus does.
constexpr uint32_t kRequestMicroseconds = 1000;

std::vector<Test::WirelessMemberSpec> wirelessSpecs(int64_t count) {
  std::vector<Test::WirelessMemberSpec> specs;
  for (int64_t k = 0; k < count; ++k)
    specs.push_back({static_cast<uint32_t>(500 + k)});
  return specs;
}

OscilloscopeSettings wirelessBlockSettings(const AbstractHardwareOscilloscope& combination) {
  OscilloscopeSettings settings;
  settings.measureMode = MeasureMode::Block;
  settings.resolution = 16;
  settings.sampleRate = 1e6;
  settings.recordLength = 1000;
  settings.channels.resize(combination.getCapabilities().channels.size());
  settings.channels[0].enabled = true;
  return settings;
}

size_t requestCount(const Test::WirelessBench& bench) {
  size_t count = 0;
  for (const auto& member : bench.members)
    count += member->module->requests().size();
  return count;
}

void chargeRequests(Test::WirelessBench& bench) {
  for (const auto& member : bench.members) {
    member->module->clearRequests();
    member->module->setRequestCostMicroseconds(kRequestMicroseconds);
  }
}

// A start after the first: the modules' caches hold the programmed values.
void wirelessRepeatedStart(benchmark::State& state) {
  const int64_t members = state.range(0);
  Test::WirelessBench bench(wirelessSpecs(members));
  HardwareOscilloscopeCombinedWQMB combination(bench.scopes());
  const OscilloscopeSettings settings = wirelessBlockSettings(combination);
  combination.start(settings, false);
  combination.stop();
  chargeRequests(bench);
  for (auto _ : state) {
    combination.start(settings, false);
    combination.stop();
    state.PauseTiming();
    for (const auto& member : bench.members)
      member->scope->clearCalls();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations());
  state.counters["requests_per_member"] =
      static_cast<double>(requestCount(bench)) / static_cast<double>(state.iterations() * members);
}

// The module traffic of the same start, member after member on one thread.
void wirelessTrafficOneAfterAnother(benchmark::State& state) {
  const int64_t members = state.range(0);
  Test::WirelessBench bench(wirelessSpecs(members));
  std::vector<std::unique_ptr<WirelessTriggerModule>> modules;
  for (const auto& member : bench.members)
    modules.push_back(std::make_unique<WirelessTriggerModule>(member->scope));
  auto program = [&modules] {
    for (size_t k = 0; k < modules.size(); ++k) {
      modules[k]->setChannel(3);
      modules[k]->setNetworkId(10'000'500);
      modules[k]->setCombinationSerial(10'000'500);
      modules[k]->setReceiverMode(k == 0);
      modules[k]->setMasterRole(k == 0);
    }
  };
  program();
  chargeRequests(bench);
  for (auto _ : state)
    program();
  state.SetBytesProcessed(state.iterations());
  state.counters["requests_per_member"] =
      static_cast<double>(requestCount(bench)) / static_cast<double>(state.iterations() * members);
}

void wirelessArguments(benchmark::internal::Benchmark* benchmark) {
  for (const int64_t members : {1, 2, 4, 8})
    benchmark->Args({members});
}
// A KXF-family member whose getData copies a prepared uint8 record with
// one rising edge, so that a sync measurement finds it. The first member
// starts the measurement of all of them.
class LeanKXFMember final : public AbstractHardwareOscilloscope, public CabledKXCFMember {
public:
  static constexpr uint32_t kRecord = 10'000;

  explicit LeanKXFMember(uint32_t serial) : AbstractHardwareOscilloscope(kChannels) {
    info.serialNumber = serial;
    info.productId = static_cast<ProductID>(24);
    capabilities.measureModes = 1u << MeasureMode::Block;
    capabilities.resolutions = {14};
    capabilities.resolutionEnhanced = {false};
    capabilities.recordLengthMax = {0, kRecord};
    capabilities.sampleRateMax[MeasureMode::Block] = {1e9};
    capabilities.sampleRateMin[MeasureMode::Block] = {1};
    capabilities.segmentCountMax = 1;
    m_samples.assign(kRecord, 10);
    std::fill(m_samples.begin() + 100, m_samples.end(), uint8_t{250});
    eventLoop.start();
  }
  ~LeanKXFMember() override { tearDown(); }

  void setChain(std::vector<LeanKXFMember*> chain) { m_chain = std::move(chain); }
  void measure() {
    eventLoop.post([this] { eventDataReady(); });
  }

  Kind getCabledKind() const override { return Kind::KXF; }
  uint32_t getSyncPosition() override { return 1000; }
  uint32_t getSamplesPerClock() override { return 2; }

  bool start(const OscilloscopeSettings&, bool initialiseOnly) override {
    if (!initialiseOnly) {
      for (LeanKXFMember* member : m_chain)
        member->measure();
    }
    return true;
  }
  bool stop() override { return false; }
  bool forceTrigger() override { return true; }
  uint32_t getData(void* const* buffers, uint16_t channelCount, uint32_t start,
                   uint32_t length) override {
    length = std::min(length, kRecord - std::min(start, kRecord));
    for (uint16_t i = 0; i < channelCount && i < kChannels; ++i) {
      if (buffers[i] != nullptr)
        std::memcpy(buffers[i], m_samples.data() + start, length);
    }
    return length;
  }
  uint64_t getValidPreSampleCount() override { return 0; }
  int64_t getDataRawValueMin(uint16_t) override { return 0; }
  int64_t getDataRawValueZero(uint16_t) override { return 128; }
  int64_t getDataRawValueMax(uint16_t) override { return 255; }
  bool isRangeMaxReachable(uint16_t) override { return false; }
  DataRawType getDataRawType(uint16_t) override { return DataRawType::UInt8; }
  // The first member starts the others and triggers by itself.
  bool isTriggeredThroughBus() override { return m_chain.empty(); }
  uint64_t getSamplePositionPeriod() override { return 1u << 20; }
  uint64_t getSamplePosition() override { return m_position.load(); }
  void setSamplePosition(uint64_t position) override { m_position = position; }

private:
  std::vector<uint8_t> m_samples;
  std::vector<LeanKXFMember*> m_chain;
  std::atomic<uint64_t> m_position{0};
};

std::shared_ptr<AbstractHardwareOscilloscope> leanKXFChain() {
  auto first = std::make_shared<LeanKXFMember>(100);
  auto second = std::make_shared<LeanKXFMember>(101);
  auto third = std::make_shared<LeanKXFMember>(102);
  first->setChain({first.get(), second.get(), third.get()});
  return HardwareOscilloscopeCombinedKXCF::create({first, second, third});
}

// Block measurements of 2000 samples on every channel, each read back.
// With forceSync every start changes the rate, so each start measures the
// sync first; otherwise only the second start does.
void kxfChainCycles(benchmark::State& state, bool forceSync) {
  auto combined = leanKXFChain();
  OscilloscopeSettings settings;
  settings.measureMode = MeasureMode::Block;
  settings.resolution = 14;
  settings.recordLength = 2000;
  settings.channels.resize(combined->getCapabilities().channels.size());
  for (auto& channel : settings.channels)
    channel.enabled = true;
  std::vector<std::vector<uint8_t>> data(settings.channels.size(),
                                         std::vector<uint8_t>(settings.recordLength));
  std::vector<void*> buffers;
  for (auto& channel : data)
    buffers.push_back(channel.data());
  DataReadyWaiter waiter(*combined);
  uint64_t cycles = 0;
  for (auto _ : state) {
    settings.sampleRate = forceSync && cycles % 2 == 1 ? 2e6 : 1e6;
    if (!combined->start(settings, false) || !waiter.waitFor(++cycles)) {
      state.SkipWithError("no measurement");
      return;
    }
    benchmark::DoNotOptimize(combined->getData(buffers.data(),
                                               static_cast<uint16_t>(buffers.size()), 0,
                                               static_cast<uint32_t>(settings.recordLength)));
  }
  state.SetBytesProcessed(state.iterations());  // one per cycle
  state.counters["samples_per_second"] = benchmark::Counter(
      static_cast<double>(state.iterations() * settings.recordLength * buffers.size()),
      benchmark::Counter::kIsRate);
}

void kxfChainSyncSkipped(benchmark::State& state) { kxfChainCycles(state, false); }
void kxfChainSyncEveryStart(benchmark::State& state) { kxfChainCycles(state, true); }

#ifdef ZORVAN_BENCH_HAS_FAKES
// One search of the combiner over a chain of n scopes cabled port 0 to
// port 1, each pin call costing 100 us as the instruments' serial bus
// would. The list holds the first scope, then the others from the far end
// back, so that each neighbour is the last candidate asked: the worst
// case. Counts the pin calls of the search.
void busSearch(benchmark::State& state) {
  using namespace Zorvan::Test;
  const auto count = static_cast<size_t>(state.range(0));
  size_t pinCalls = 0;
  for (auto _ : state) {
    state.PauseTiming();
    CombiningBusBench bus;
    bus.setPinCallCost(std::chrono::microseconds(100));
    EventLoop loop;
    DeviceList list(loop);
    std::vector<std::shared_ptr<FakeDeviceListItem>> items;
    for (size_t k = 0; k < count; ++k) {
      auto scope = std::make_shared<BenchKXCFMember>(CabledKXCFMember::Kind::KXF,
                                                     static_cast<uint32_t>(1000 + k));
      scope->getCombiDetect() = bus.makeDetector(bus.addScope());
      FakeItemSpec spec;
      spec.oscilloscopeHardware = scope;
      items.push_back(std::make_shared<FakeDeviceListItem>(spec));
      if (k > 0)
        bus.plug(k - 1, 1, k, 0);
    }
    {
      DeviceList::UpdateScope bracket(list);
      list.add(items.front());
      for (size_t k = count - 1; k > 0; --k)
        list.add(items[k]);
    }
    OscilloscopeCombiner combiner(list);
    const size_t before = bus.pinCalls();
    state.ResumeTiming();
    combiner.update();
    state.PauseTiming();
    pinCalls = bus.pinCalls() - before;
    list.removeAll();
    state.ResumeTiming();
  }
  state.counters["pin_calls"] = static_cast<double>(pinCalls);
}
#endif

#ifdef ZORVAN_BENCH_HAS_SIMULATED_KXF
// Block measurements of simulated KXF instruments through the C interface,
// counted in samples per second (all channels of every instrument). The
// instruments trigger as soon as they are armed, so the figures are those
// of the library and the bus. The ratio counter holds samples, not bytes.
constexpr uint32_t kKxfFirstSerial = 52001;
constexpr uint32_t kKxfSecondSerial = 52002;
constexpr uint32_t kKxfRecord = 100'000;
// At or below 100 kHz a cabled pair measures without its sync measurement.
constexpr double kKxfRate = 1e5;
constexpr int64_t kKxfCycles = 40;

using Bench::SimulatedKxfWorld;

struct KxfRecords {
  explicit KxfRecords(uint16_t channels)
      : data(channels, std::vector<uint16_t>(kKxfRecord)) {
    for (auto& channel : data)
      pointers.push_back(channel.data());
  }
  std::vector<std::vector<uint16_t>> data;
  std::vector<void*> pointers;
};

void setSamples(benchmark::State& state, uint16_t channels) {
  state.SetBytesProcessed(state.iterations() * int64_t{channels} * kKxfRecord);
}

// Both KXF of an uncabled world opened alone with the same settings; false
// (the benchmark skipped) when one did not open.
bool openKxfPairAlone(SimulatedKxfWorld& world, uint32_t (&scopes)[2], benchmark::State& state) {
  scopes[0] = world.open(kKxfFirstSerial, kKxfRate, kKxfRecord);
  scopes[1] = world.open(kKxfSecondSerial, kKxfRate, kKxfRecord);
  if (scopes[0] != 0 && scopes[1] != 0)
    return true;
  state.SkipWithError("the KXF did not open");
  return false;
}

// Each KXF measured alone, one after the other with the same settings; the
// counter is the sum of their own rates, what two independent instruments
// give together.
void kxfPairAlone(benchmark::State& state) {
  SimulatedKxfWorld world({{"kxf_canonical"}, {"kxf_serial_52002"}}, false);
  uint32_t scopes[2] = {};
  if (!openKxfPairAlone(world, scopes, state))
    return;
  KxfRecords records(SimulatedKxfWorld::kChannels);
  // The first start sets the instrument up (clock, converters); the
  // figures are those of the measurements that follow.
  for (size_t k = 0; k < 2; ++k) {
    if (!world.cycle(scopes[k], {k}, records.pointers, kKxfRecord)) {
      state.SkipWithError("no measurement");
      return;
    }
  }
  std::chrono::duration<double> spent[2]{};
  for (auto _ : state) {
    for (size_t k = 0; k < 2; ++k) {
      const auto begin = std::chrono::steady_clock::now();
      if (!world.cycle(scopes[k], {k}, records.pointers, kKxfRecord)) {
        state.SkipWithError("no measurement");
        return;
      }
      spent[k] += std::chrono::steady_clock::now() - begin;
    }
  }
  const double samples =
    static_cast<double>(state.iterations()) * SimulatedKxfWorld::kChannels * kKxfRecord;
  state.counters["bytes_per_second"] =
    benchmark::Counter(samples / spent[0].count() + samples / spent[1].count());
}

// The two KXF alone, their records read at once on two threads as the
// combination reads its members': how far two reads overlap on the
// simulated bus at all.
void kxfPairAloneReadAtOnce(benchmark::State& state) {
  SimulatedKxfWorld world({{"kxf_canonical"}, {"kxf_serial_52002"}}, false);
  uint32_t scopes[2] = {};
  if (!openKxfPairAlone(world, scopes, state))
    return;
  KxfRecords records[2]{KxfRecords(SimulatedKxfWorld::kChannels),
                        KxfRecords(SimulatedKxfWorld::kChannels)};
  const auto both = [&] {
    auto second = std::async(std::launch::async, [&] {
      return world.cycle(scopes[1], {1}, records[1].pointers, kKxfRecord);
    });
    const bool first = world.cycle(scopes[0], {0}, records[0].pointers, kKxfRecord);
    return second.get() && first;
  };
  if (!both()) {
    state.SkipWithError("no measurement");
    return;
  }
  for (auto _ : state) {
    if (!both()) {
      state.SkipWithError("no measurement");
      return;
    }
  }
  setSamples(state, 2 * SimulatedKxfWorld::kChannels);
}

void kxfPairCabled(benchmark::State& state) {
  SimulatedKxfWorld world({{"kxf_canonical"}, {"kxf_serial_52002"}}, true);
  const uint32_t scope = world.open(kKxfFirstSerial + 10'000'000, kKxfRate, kKxfRecord);
  if (scope == 0) {
    state.SkipWithError("no cabled combination");
    return;
  }
  KxfRecords records(2 * SimulatedKxfWorld::kChannels);
  if (!world.cycle(scope, {0, 1}, records.pointers, kKxfRecord)) {
    state.SkipWithError("no measurement");
    return;
  }
  for (auto _ : state) {
    if (!world.cycle(scope, {0, 1}, records.pointers, kKxfRecord)) {
      state.SkipWithError("no measurement");
      return;
    }
  }
  setSamples(state, 2 * SimulatedKxfWorld::kChannels);
}

// The wireless pair; with the comparison every measured start runs a phase
// of the clock comparison: the second KXF holds no correction, the seam's
// clock moves 11 s per start and the second mark's counts lie too far
// apart, so a first phase and a failed second phase follow each other.
void kxfPairWireless(benchmark::State& state, bool clockComparison) {
  SimulatedKxfWorld world(
    {{"kxf_canonical", true},
     {clockComparison ? "kxf_serial_52002_no_fopp" : "kxf_serial_52002", true}},
    false);
  std::atomic<int64_t> seconds{100};
  setCombinedSteadyClock(
    [&seconds] { return std::chrono::nanoseconds(std::chrono::seconds(seconds.load())); });
  world.modules[1]->setMarkTicks(Test::UsbSim::WirelessModuleRegisters::kNominalTicks + 20'000);
  const uint32_t scope =
    world.openWireless({kKxfFirstSerial, kKxfSecondSerial}, kKxfRate, kKxfRecord);
  KxfRecords records(2 * SimulatedKxfWorld::kChannels);
  // The first start programs the modules and compares nothing.
  if (scope == 0 || !world.cycle(scope, {0, 1}, records.pointers, kKxfRecord)) {
    state.SkipWithError("no wireless combination");
    setCombinedSteadyClock({});
    return;
  }
  for (auto _ : state) {
    seconds += 11;
    if (!world.cycle(scope, {0, 1}, records.pointers, kKxfRecord)) {
      state.SkipWithError("no measurement");
      break;
    }
  }
  const size_t marks = world.modules[0]->writesTo(Test::UsbSim::kModuleMcu54, 10);
  state.counters["first_marks"] = benchmark::Counter(static_cast<double>(marks));
  setSamples(state, 2 * SimulatedKxfWorld::kChannels);
  setCombinedSteadyClock({});
}

void kxfPairWirelessWithComparison(benchmark::State& state) { kxfPairWireless(state, true); }
void kxfPairWirelessWithoutComparison(benchmark::State& state) { kxfPairWireless(state, false); }
#endif

void readArguments(benchmark::internal::Benchmark* benchmark) {
  for (const int64_t members : {2, 4})
    for (const int64_t length : {1'000, 100'000, 1'000'000})
      benchmark->Args({members, length});
}

}  // namespace

BENCHMARK(combinedRead)->Apply(readArguments)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(membersOneAfterAnother)->Apply(readArguments)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(oneMemcpy)->Apply(readArguments)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(demoAlone)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(demoCombined)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(wirelessRepeatedStart)
    ->Apply(wirelessArguments)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(wirelessTrafficOneAfterAnother)
    ->Apply(wirelessArguments)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(kxfChainSyncSkipped)->UseRealTime()->Unit(benchmark::kMicrosecond);
BENCHMARK(kxfChainSyncEveryStart)->UseRealTime()->Unit(benchmark::kMicrosecond);
#ifdef ZORVAN_BENCH_HAS_SIMULATED_KXF
BENCHMARK(kxfPairAlone)->Iterations(kKxfCycles)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(kxfPairAloneReadAtOnce)
    ->Iterations(kKxfCycles)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(kxfPairCabled)->Iterations(kKxfCycles)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(kxfPairWirelessWithoutComparison)
    ->Iterations(kKxfCycles)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(kxfPairWirelessWithComparison)
    ->Iterations(kKxfCycles)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
#endif
#ifdef ZORVAN_BENCH_HAS_FAKES
BENCHMARK(busSearch)->DenseRange(2, 8)->Iterations(3)->UseRealTime()->Unit(
    benchmark::kMillisecond);
#endif

int main(int argc, char** argv) {
#ifdef ZORVAN_BENCH_HAS_SIMULATED_KXF
  Bench::simulatedUsbBus();
#endif
  SupportLibraryGuard libraries;
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const char* members : {"2", "4"}) {
    for (const char* length : {"1000", "100000", "1000000"}) {
      const std::string arguments = std::string("/") + members + "/" + length + "/real_time";
      pairs.emplace_back("combinedRead" + arguments, "membersOneAfterAnother" + arguments);
      pairs.emplace_back("combinedRead" + arguments, "oneMemcpy" + arguments);
    }
  }
  pairs.emplace_back("demoCombined/real_time", "demoAlone/real_time");
  for (const char* members : {"1", "2", "4", "8"}) {
    const std::string arguments = std::string("/") + members + "/real_time";
    pairs.emplace_back("wirelessRepeatedStart" + arguments,
                       "wirelessTrafficOneAfterAnother" + arguments);
  }
  pairs.emplace_back("kxfChainSyncEveryStart/real_time", "kxfChainSyncSkipped/real_time");
#ifdef ZORVAN_BENCH_HAS_SIMULATED_KXF
  // Target: the cabled pair at least 0.8 of the two KXF alone.
  const std::string cycles = "/iterations:" + std::to_string(kKxfCycles) + "/real_time";
  pairs.emplace_back("kxfPairCabled" + cycles, "kxfPairAlone" + cycles);
  pairs.emplace_back("kxfPairAloneReadAtOnce" + cycles, "kxfPairAlone" + cycles);
  pairs.emplace_back("kxfPairCabled" + cycles, "kxfPairAloneReadAtOnce" + cycles);
  pairs.emplace_back("kxfPairWirelessWithoutComparison" + cycles, "kxfPairAlone" + cycles);
  pairs.emplace_back("kxfPairWirelessWithComparison" + cycles,
                     "kxfPairWirelessWithoutComparison" + cycles);
#endif
  return Zorvan::Bench::runWithRatios(argc, argv, pairs);
}
