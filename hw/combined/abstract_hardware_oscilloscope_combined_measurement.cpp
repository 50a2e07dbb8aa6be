#include "combined/abstract_hardware_oscilloscope_combined.h"

#include "models/channel_slice.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <exception>
#include <future>
#include <stdexcept>
#include <thread>

namespace Zorvan {

namespace {

// A member that failed to stop, or ended its measurement by itself, never
// reports its data; the wait for the reports of finished members ends here.
constexpr std::chrono::seconds kIdleReportWait{2};
constexpr std::chrono::milliseconds kIdleReportPoll{1};

// The runs combinations give their members, numbered apart from the ones a
// member's own device object gives it (which count from 1): an event still
// queued from the member's measurement alone never passes for one of a
// combination's.
std::atomic<uint64_t> g_nextMemberRun{uint64_t{1} << 63};

bool anyEnabled(const std::vector<ChannelSettings>& channels) {
  return std::any_of(channels.begin(), channels.end(),
                     [](const ChannelSettings& channel) { return channel.enabled; });
}

}  // namespace

OscilloscopeSettings AbstractHardwareOscilloscopeCombined::memberSettings(
    const OscilloscopeSettings& combined, const AbstractHardwareOscilloscope& member) {
  const size_t position = positionOf(member);
  const OscilloscopeCapabilities& own = member.getCapabilities();
  size_t inputOffset = 0;
  size_t outputOffset = 0;
  for (size_t k = 0; k < position; ++k) {
    inputOffset += triggerInputCounts.at(members[k].get());
    outputOffset += triggerOutputCounts.at(members[k].get());
  }
  OscilloscopeSettings settings = combined;
  settings.channels = sliceOf(combined.channels, firstChannelOf(position), own.channels.size());
  settings.triggerInputs.clear();
  for (size_t i = 0; i < own.triggerInputs.size(); ++i) {
    const auto input = static_cast<uint16_t>(i);
    if (isTriggerInputInternal(member, input))
      settings.triggerInputs.push_back(getInternalTriggerInputSetting(member, settings, input));
    else
      settings.triggerInputs.push_back(sliceOf(combined.triggerInputs, inputOffset++, 1).front());
  }
  settings.triggerOutputs.clear();
  for (size_t i = 0; i < own.triggerOutputs.size(); ++i) {
    const auto output = static_cast<uint16_t>(i);
    if (isTriggerOutputInternal(member, output))
      settings.triggerOutputs.push_back(getInternalTriggerOutputSetting(member, settings, output));
    else
      settings.triggerOutputs.push_back(
          sliceOf(combined.triggerOutputs, outputOffset++, 1).front());
  }
  return settings;
}

bool AbstractHardwareOscilloscopeCombined::start(const OscilloscopeSettings& settings,
                                                 bool initialiseOnly) {
  if (initialiseOnly)
    throw std::runtime_error("Not supported");
  try {
    startMembers(settings);
    return true;
  } catch (const std::exception&) {
    stopMembersQuietly();
    return false;
  }
}

void AbstractHardwareOscilloscopeCombined::startMembers(const OscilloscopeSettings& settings) {
  // Before the counters are reset: a report of an earlier run that is still
  // on its way is dropped instead of counted for this one.
  beginMemberRuns();
  if (settings.measureMode == MeasureMode::Block) {
    dataReadyCount.exchange(0);
    triggeredCount.exchange(0);
  } else {
    std::lock_guard lock(streamDataReadyMutex);
    for (size_t k = 0; k < members.size(); ++k) {
      const auto& member = members[k];
      const bool active = anyEnabled(sliceOf(settings.channels, firstChannelOf(k),
                                             member->getCapabilities().channels.size()));
      streamDataReady[member.get()] = {active, 0};
    }
  }
  overflowCount.exchange(0);
  runMeasureMode = settings.measureMode;
  runSampleRate = settings.sampleRate;
  runResolution = settings.resolution;

  OscilloscopeSettings masterSettings = memberSettings(settings, *master);
  prepareMasterSettings(settings, master->getCapabilities(), masterSettings);
  if (!master->start(masterSettings, true))
    throw std::runtime_error("Master init failed!");

  // Slaves wait for the master's trigger for as long as it takes; only the
  // master keeps the caller's time-out.
  OscilloscopeSettings slaveBase = settings;
  slaveBase.triggerTimeout = -1;
  for (const auto& member : members) {
    if (member == master)
      continue;
    OscilloscopeSettings slaveSettings = memberSettings(slaveBase, *member);
    prepareSlaveSettings(settings, member->getCapabilities(), slaveSettings);
    if (!member->start(slaveSettings, false))
      throw std::runtime_error("Slave start failed!");
  }
  if (!master->start(masterSettings, false))
    throw std::runtime_error("Master start failed!");
}

// A member stopped on its own (through its device object before it was
// combined) has ended its run and drops every event of it: each start gives
// the members a run of their own.
void AbstractHardwareOscilloscopeCombined::beginMemberRuns() {
  const uint64_t run = g_nextMemberRun.fetch_add(1);
  m_memberRun.store(run);
  for (const auto& member : members)
    member->beginRun(run);
}

void AbstractHardwareOscilloscopeCombined::endMemberRuns() noexcept {
  const uint64_t run = m_memberRun.load();
  for (const auto& member : members)
    member->endRun(run);
}

void AbstractHardwareOscilloscopeCombined::stopMembersQuietly() noexcept {
  for (const auto& member : members) {
    try {
      member->stop();
    } catch (const std::exception&) {
    }
  }
  endMemberRuns();
}

bool AbstractHardwareOscilloscopeCombined::stop() {
  uint32_t idle = 0;
  for (const auto& member : members) {
    if (!member->stop())
      ++idle;
  }
  // The reports of members that had finished are awaited before their run
  // ends; whatever comes later belongs to no measurement.
  const bool waited = runMeasureMode != MeasureMode::Block || waitForIdleReports(idle);
  endMemberRuns();
  if (!waited)
    return false;
  return idle < members.size();
}

// Members that had finished report their data ready; waiting for them here
// keeps those reports out of the next measurement's count. A member may
// report and still be stopping when asked, so more reports than finished
// members end the wait as well.
bool AbstractHardwareOscilloscopeCombined::waitForIdleReports(uint32_t idle) {
  const auto deadline = std::chrono::steady_clock::now() + kIdleReportWait;
  while (dataReadyCount.load() < idle) {
    if (isRemoved())
      return false;
    if (std::chrono::steady_clock::now() >= deadline)
      break;
    std::this_thread::sleep_for(kIdleReportPoll);
  }
  return true;
}

bool AbstractHardwareOscilloscopeCombined::forceTrigger() { return master->forceTrigger(); }

// The members the request covers read in parallel, the last one on the
// calling thread and each other one on a thread of its own; a member partly
// covered reads its first channels. The answer is the smallest count read.
// Every read has ended before an exception leaves, and the exception of the
// earliest member that failed is the one that does.
uint32_t AbstractHardwareOscilloscopeCombined::getData(void* const* buffers, uint16_t channelCount,
                                                       uint32_t start, uint32_t length) {
  if (buffers == nullptr)
    return 0;
  struct Read {
    AbstractHardwareOscilloscope* member;
    void* const* buffers;
    uint16_t channels;
  };
  std::vector<Read> covered;
  size_t offset = 0;
  for (const auto& member : members) {
    if (offset >= channelCount)
      break;
    const size_t memberChannels = member->getCapabilities().channels.size();
    const auto count =
        static_cast<uint16_t>(std::min<size_t>(memberChannels, channelCount - offset));
    if (count != 0)
      covered.push_back({member.get(), buffers + offset, count});
    offset += memberChannels;
  }
  if (covered.empty())
    return 0;

  const auto readOf = [start, length](const Read& read) {
    return read.member->getData(read.buffers, read.channels, start, length);
  };
  std::vector<std::future<uint32_t>> launched;
  for (size_t i = 0; i + 1 < covered.size(); ++i)
    launched.push_back(std::async(std::launch::async, readOf, covered[i]));
  uint32_t result = length;
  std::exception_ptr lastFailure;
  try {
    result = std::min(result, readOf(covered.back()));
  } catch (...) {
    lastFailure = std::current_exception();
  }
  // get() waits; a throw leaves the remaining futures to wait as they go.
  for (auto& read : launched)
    result = std::min(result, read.get());
  if (lastFailure)
    std::rethrow_exception(lastFailure);
  return result;
}

const std::vector<uint8_t>* AbstractHardwareOscilloscopeCombined::getLinkTestData() {
  linkTestResults.assign(capabilities.channels.size(), 0);
  size_t first = 0;
  for (const auto& member : members) {
    const size_t memberChannels = member->getCapabilities().channels.size();
    const std::vector<uint8_t>* results = member->getLinkTestData();
    if (results != nullptr && memberChannels != 0) {
      const size_t count = std::min(results->size(), memberChannels);
      std::copy_n(results->begin(), count, linkTestResults.begin() + static_cast<ptrdiff_t>(first));
    }
    first += memberChannels;
  }
  return &linkTestResults;
}

}  // namespace Zorvan
