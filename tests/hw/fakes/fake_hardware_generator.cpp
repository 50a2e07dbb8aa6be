/*
 * Stands in for a generator by logging operations and returning scripted results. The operations
 * go through record, which stores the name and settings and then throws if a failure is set for
 * that name; trigger outputs add a state that can be refused. One mutex guards the log and the
 * script values, while the burst thread works with atomics. That thread emits burst completed
 * until stopBursts clears its flag, whatever start and stop are told.
 */
#include "hw/fakes/fake_hardware_generator.h"

#include "core/data_raw_type.h"
#include "devices/generator_numbering.h"

#include <fmt/format.h>

#include <algorithm>
#include <thread>
#include <utility>

namespace Zorvan::Test {

GeneratorCapabilities fakeGeneratorCapabilities() {
  GeneratorCapabilities capabilities;
  capabilities.connectorType = 1;
  capabilities.hasOutputInvert = true;
  capabilities.burstCountMax = 1000;
  capabilities.burstSampleCountMin = 4;
  capabilities.burstSampleCountMax = 1'000'000;
  capabilities.modes = 0xC03;
  capabilities.impedance = 50;
  capabilities.resolution = 14;
  capabilities.signalTypes = (1u << SignalType::Sine) | (1u << SignalType::Square) |
                             (1u << SignalType::DC) | (1u << SignalType::Arbitrary);
  // Derived from the mask above, so a signal type added there gets phase support here if
  // SignalTypeMask::Phase includes it.
  capabilities.phaseSignalTypes = capabilities.signalTypes & SignalTypeMask::Phase;
  capabilities.amplitudeMin = 0.001;
  capabilities.amplitudeMax = 12;
  capabilities.amplitudeRanges = {0.8, 12};
  capabilities.frequencyMin = {0.001, 0.001};
  capabilities.frequencyMax[FrequencyMode::Signal].fill(40e6);
  capabilities.frequencyMax[FrequencyMode::Sample].fill(240e6);
  capabilities.frequencyModes = {1, 0, 1, 0, 0, 3, 0};
  capabilities.offsetMin = -12;
  capabilities.offsetMax = 12;
  capabilities.amplitudeOffsetCoupled = true;
  capabilities.outputValueMin = -12;
  capabilities.outputValueMax = 12;
  capabilities.phaseMax = 1;
  capabilities.symmetryMax = 1;
  capabilities.dataRawType = static_cast<uint32_t>(DataRawType::UInt16);
  capabilities.dataRawValueMin = 0;
  // Mid-scale of the unsigned range: 32768 steps lie below zero and 32767 above it.
  capabilities.dataRawValueZero = 32768;
  capabilities.dataRawValueMax = 65535;
  capabilities.dataLengthMin = 1;
  capabilities.dataLengthMax = 64 * 1024 * 1024;
  capabilities.triggerInputs = {{0x300100, "EXT 1", 0b11}};
  capabilities.triggerOutputs = {{0x300101, "EXT OUT", 0b100011}};
  return capabilities;
}

FakeHardwareGenerator::FakeHardwareGenerator(const GeneratorCapabilities& capabilities,
                                             HardwareInfo info) {
  // The parameters hide the members of the same name, so this-> is needed to reach the members.
  this->capabilities = capabilities;
  this->info = std::move(info);
  // Started last, so the loop begins with capabilities and info already in place.
  eventLoop.start();
}

FakeHardwareGenerator::~FakeHardwareGenerator() {
  // Comes before tearDown because the burst thread keeps raising events on this object until it is
  // stopped.
  stopBursts();
  tearDown();
}

void FakeHardwareGenerator::startBursts() {
  // A running thread must end first: assigning to a joinable std::thread terminates the program.
  // It also has to end before the flag is set again, or the old loop would simply carry on.
  stopBursts();
  m_bursting = true;
  m_burstThread = std::thread([this] {
    while (m_bursting.load()) {
      eventBurstCompleted();
      // Counted after the event call returns, so burstsEmitted never includes an emission still in
      // progress.
      ++m_burstsEmitted;
      std::this_thread::yield();
    }
  });
}

void FakeHardwareGenerator::stopBursts() {
  // Cleared before the join, which would otherwise wait for a loop that has no reason to end.
  // Without a thread the rest is skipped, so repeated calls do no harm.
  m_bursting = false;
  if (!m_burstThread.joinable())
    return;
  // The last owner may let go inside an event of this very thread.
  if (m_burstThread.get_id() == std::this_thread::get_id())
    m_burstThread.detach();
  else
    m_burstThread.join();
}

void FakeHardwareGenerator::refuseTriggerOutputs(bool refuse) {
  std::lock_guard lock(m_mutex);
  m_refuseTriggerOutputs = refuse;
}

// The name must equal the logged one exactly. Trigger output operations carry their id, so making
// output 3 fail takes "setTriggerOutput(3)" and not "setTriggerOutput".
void FakeHardwareGenerator::failWith(const std::string& operation, std::exception_ptr error) {
  std::lock_guard lock(m_mutex);
  if (error)
    m_failures[operation] = std::move(error);
  else
    m_failures.erase(operation);
}

void FakeHardwareGenerator::setStatus(uint32_t status) {
  std::lock_guard lock(m_mutex);
  m_status = status;
}

void FakeHardwareGenerator::setAmplitudeRangeIndex(uint64_t index) {
  std::lock_guard lock(m_mutex);
  m_amplitudeRangeIndex = index;
}

void FakeHardwareGenerator::setTriggerOutputResult(bool fired) {
  std::lock_guard lock(m_mutex);
  m_triggerOutputResult = fired;
}

void FakeHardwareGenerator::setVerify(std::shared_ptr<AbstractHardwareVerify> replacement) {
  verify = std::move(replacement);
}

void FakeHardwareGenerator::changeControllableFromThread(bool on) {
  // Joining in the same statement keeps this and on valid for the thread's whole life and makes
  // the change complete on return.
  std::thread([this, on] { setControllable(on); }).join();
}

void FakeHardwareGenerator::completeBurstFromThread() {
  std::thread([this] { eventBurstCompleted(); }).join();
}

std::vector<FakeHardwareGenerator::Call> FakeHardwareGenerator::calls() const {
  std::lock_guard lock(m_mutex);
  return m_calls;
}

// Matches whole names, so "setTriggerOutput" alone counts 0 when the log holds
// "setTriggerOutput(3)".
size_t FakeHardwareGenerator::countCalls(const std::string& operation) const {
  std::lock_guard lock(m_mutex);
  return static_cast<size_t>(std::count_if(m_calls.begin(), m_calls.end(),
                                           [&operation](const Call& call) {
                                             return call.operation == operation;
                                           }));
}

void FakeHardwareGenerator::clearCalls() {
  std::lock_guard lock(m_mutex);
  m_calls.clear();
}

void FakeHardwareGenerator::record(const std::string& operation,
                                   const GeneratorSettings& settings) {
  std::exception_ptr failure;
  {
    std::lock_guard lock(m_mutex);
    // Logged before the failure is looked up, so calls that throw appear in calls() and
    // countCalls() too.
    m_calls.push_back({operation, settings});
    const auto found = m_failures.find(operation);
    if (found != m_failures.end())
      failure = found->second;
  }
  // Thrown once the lock is released. The stored pointer stays in the map, so the same exception
  // comes back on each call until failWith clears it.
  if (failure)
    std::rethrow_exception(failure);
}

uint64_t FakeHardwareGenerator::getAmplitudeRangeIndex() {
  std::lock_guard lock(m_mutex);
  return m_amplitudeRangeIndex;
}

// Reports what setStatus last stored; starting or stopping the generator does not change it.
uint32_t FakeHardwareGenerator::getStatus() {
  std::lock_guard lock(m_mutex);
  return m_status;
}

void FakeHardwareGenerator::start(const GeneratorSettings& settings) { record("start", settings); }

void FakeHardwareGenerator::stop(const GeneratorSettings& settings) { record("stop", settings); }

void FakeHardwareGenerator::setOutputEnable(const GeneratorSettings& settings) {
  record("setOutputEnable", settings);
}

void FakeHardwareGenerator::setOutputInvert(const GeneratorSettings& settings) {
  record("setOutputInvert", settings);
}

void FakeHardwareGenerator::setSignalType(const GeneratorSettings& settings) {
  record("setSignalType", settings);
}

void FakeHardwareGenerator::setAmplitude(const GeneratorSettings& settings) {
  record("setAmplitude", settings);
}

void FakeHardwareGenerator::setFrequency(const GeneratorSettings& settings) {
  record("setFrequency", settings);
}

void FakeHardwareGenerator::setOffset(const GeneratorSettings& settings) {
  record("setOffset", settings);
}

void FakeHardwareGenerator::setPhase(const GeneratorSettings& settings) {
  record("setPhase", settings);
}

void FakeHardwareGenerator::setSymmetry(const GeneratorSettings& settings) {
  record("setSymmetry", settings);
}

void FakeHardwareGenerator::setWidth(const GeneratorSettings& settings) {
  record("setWidth", settings);
}

void FakeHardwareGenerator::setLeadingEdgeTime(const GeneratorSettings& settings) {
  record("setLeadingEdgeTime", settings);
}

void FakeHardwareGenerator::setTrailingEdgeTime(const GeneratorSettings& settings) {
  record("setTrailingEdgeTime", settings);
}

void FakeHardwareGenerator::setData(const GeneratorSettings& settings) {
  record("setData", settings);
}

// The state is both request and answer. The request is logged as it came in, before a refusal can
// rewrite it, and if record throws, neither the state nor the applied outputs change.
void FakeHardwareGenerator::setTriggerOutput(uint32_t id, TriggerOutputState& state) {
  GeneratorSettings noted;
  noted.triggerOutputs = {state};
  record(fmt::format("setTriggerOutput({})", id), noted);
  // Taken only after record has returned, because record locks the same non-recursive mutex.
  std::lock_guard lock(m_mutex);
  // If output 3 was last applied as enabled, a refused request to disable it hands back the
  // enabled state. With nothing applied yet, only enabled is cleared and the other fields keep the
  // requested values.
  if (m_refuseTriggerOutputs) {
    // Before the first change the instrument's output was off.
    const auto applied = m_appliedTriggerOutputs.find(id);
    if (applied == m_appliedTriggerOutputs.end())
      state.enabled = false;
    else
      state = applied->second;
  } else {
    // Remembered per id as the state a later refusal returns to; refused requests never get here.
    m_appliedTriggerOutputs[id] = state;
  }
}

// The scripted result is returned only if no failure is set for this id; otherwise record throws
// first. The call takes no settings, so a default GeneratorSettings is logged.
bool FakeHardwareGenerator::triggerOutput(uint32_t id) {
  record(fmt::format("triggerOutput({})", id), GeneratorSettings{});
  std::lock_guard lock(m_mutex);
  return m_triggerOutputResult;
}

}  // namespace Zorvan::Test
