/*
 * Combines scopes that are linked by a wireless trigger module on each member instead of a cable.
 * Construction sets up the members, a common verifier and the modules, and starts the event loop
 * last. Each start programs the modules, runs the clock comparison, chooses the master and gives
 * out the roles before the base starts the members. In Block mode the trigger leaves the master
 * through its Ext1 output and reaches the others at Ext1; in Stream mode the master's module sends
 * a start instead. Members and modules share one index throughout.
 */
#include "combined/hardware_oscilloscope_combined_wqmb.h"

#include "combined/hardware_oscilloscope_verify_combined_wqmb.h"
#include "combined/per_member_step.h"
#include "devices/io_arguments.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <limits>
#include <stdexcept>

namespace Zorvan {

namespace {

constexpr std::array<uint32_t, 10> kSupportedProducts = {22, 24, 25, 31, 32, 34, 35, 36, 37, 38};

constexpr uint32_t kCombineModeWireless = 2;
constexpr uint32_t kStoredClockCorrectionCode = 0x4000F;
constexpr uint32_t kClockOutputOn = 2;
constexpr double kMinimumSampleRate = 1000.0;
constexpr uint32_t kRadioChannel = 3;

constexpr uint32_t kExt1 = 0x300100;
constexpr uint32_t kExt2 = 0x300200;
constexpr uint32_t kExt3 = 0x300300;
constexpr uint32_t kExternalTriggerKind = 1;
constexpr uint32_t kTriggerOutputEvent = 4;

bool isWirelessResolution(uint8_t resolution) { return resolution == 16 || resolution == 14; }

}  // namespace

bool HardwareOscilloscopeCombinedWQMB::isSupported(const AbstractHardwareOscilloscope& scope) {
  const auto product = static_cast<uint32_t>(scope.getInfo().productId);
  return std::find(kSupportedProducts.begin(), kSupportedProducts.end(), product) !=
         kSupportedProducts.end();
}

std::shared_ptr<AbstractHardwareOscilloscope> HardwareOscilloscopeCombinedWQMB::create(
    const Members& memberList) {
  return std::make_shared<HardwareOscilloscopeCombinedWQMB>(memberList);
}

HardwareOscilloscopeCombinedWQMB::TaskContext::TaskContext(size_t memberCount) {
  zorvan_tp_init();
  m_context = zorvan_tp_context_create(memberCount);
}

// The context must go before the library is shut down, in reverse order of the constructor.
HardwareOscilloscopeCombinedWQMB::TaskContext::~TaskContext() {
  zorvan_tp_context_destroy(m_context);
  zorvan_tp_fini();
}

// The count comes from members, because memberList has already been moved into the base.
HardwareOscilloscopeCombinedWQMB::HardwareOscilloscopeCombinedWQMB(Members memberList)
    : AbstractHardwareOscilloscopeCombined(std::move(memberList)), taskContext(members.size()) {
  // A constructor that throws never gets its own destructor run, so the combination is taken apart
  // here.
  try {
    afterConstruction();
  } catch (...) {
    tearDownCombination();
    throw;
  }
  // Handlers posted by member events use the modules: they may run only
  // now that every module exists.
  eventLoop.start();
}

// The modules are freed last, as handlers posted by member events use them.
HardwareOscilloscopeCombinedWQMB::~HardwareOscilloscopeCombinedWQMB() {
  tearDownCombination();
  destroyWatchdog();
  modules.clear();
}

void HardwareOscilloscopeCombinedWQMB::waitForEvents() {
  std::mutex mutex;
  std::condition_variable ran;
  bool done = false;
  // Blocks until a marker posted to the event loop has run. The loop must be running, and the call
  // must not come from a handler on it, which would wait for itself.
  eventLoop.post([&] {
    std::lock_guard lock(mutex);
    done = true;
    // Notified under the lock on purpose: mutex and ran live on the waiting thread's stack, and it
    // can't return and destroy them until the handler lets go of the mutex.
    ran.notify_one();
  });
  std::unique_lock lock(mutex);
  ran.wait(lock, [&] { return done; });
}

void HardwareOscilloscopeCombinedWQMB::initResolutions(const AbstractHardwareOscilloscope& member) {
  const OscilloscopeCapabilities& own = member.getCapabilities();
  for (size_t i = 0; i < own.resolutions.size(); ++i) {
    if (!isWirelessResolution(own.resolutions[i]))
      continue;
    capabilities.resolutions.push_back(own.resolutions[i]);
    // Kept parallel to resolutions; a member without a flag at this index counts as not enhanced.
    capabilities.resolutionEnhanced.push_back(i < own.resolutionEnhanced.size() &&
                                              own.resolutionEnhanced[i]);
  }
}

void HardwareOscilloscopeCombinedWQMB::afterConstruction() {
  AbstractHardwareOscilloscopeCombined::afterConstruction();
  // Raises the lowest rate of each resolution to at least 1000: a minimum of 20 becomes 1000, one
  // of 5000 stays. It has to happen before the verifier below is built from these capabilities.
  for (auto& rates : capabilities.sampleRateMin) {
    for (size_t i = 0; i < capabilities.resolutions.size() && i < rates.size(); ++i)
      rates[i] = std::max(kMinimumSampleRate, rates[i]);
  }
  AbstractHardwareOscilloscopeVerifyCombined::Verifies memberVerifies;
  for (const auto& member : members) {
    // The cast gives null for another kind of verifier, and the entry is still added, so positions
    // keep matching the members.
    memberVerifies.push_back(
        std::dynamic_pointer_cast<AbstractHardwareOscilloscopeVerify>(member->getVerify()));
  }
  auto combinedVerify = std::make_shared<HardwareOscilloscopeVerifyCombinedWQMB>(capabilities);
  combinedVerify->setVerifies(memberVerifies);
  verify = std::move(combinedVerify);

  for (const auto& member : members) {
    // Added in member order, on which moduleOf relies.
    modules.push_back(std::make_unique<WirelessTriggerModule>(member));
    member->setCombineMode(kCombineModeWireless);
  }
  for (const auto& member : members) {
    uint8_t stored = 0;
    uint32_t length = 1;
    // A single member is enough to require the correction. A failed read, a wrong length or a
    // value other than 1 counts as not stored, so 1, 1, 0 from three members sets the flag.
    if (member->io(kStoredClockCorrectionCode, nullptr, 0, &stored, &length) != IoResult::Done ||
        length != 1 || stored != 1)
      clockCorrectionNeeded = true;
  }
}

WirelessTriggerModule& HardwareOscilloscopeCombinedWQMB::moduleOf(size_t position) const {
  return *modules.at(position);
}

// Returns false if a step returned false or threw a std::exception. The flag is atomic because
// steps may run on different threads, so a step should touch only its own member and module. The
// captured references require runPerMember to return only after the last step.
bool HardwareOscilloscopeCombinedWQMB::forEachMember(const std::function<bool(size_t)>& step) {
  std::atomic<bool> failed{false};
  runPerMember(taskContext.get(), members.size(), [&](size_t position) {
    try {
      if (!step(position))
        failed = true;
    } catch (const std::exception&) {
      failed = true;
    }
  });
  return !failed;
}

// All modules get the same channel, and the combination's serial number as both network id and
// combination serial, so that they agree with each other. Setting just some of them would split
// the group.
void HardwareOscilloscopeCombinedWQMB::programModules() {
  const uint32_t serial = info.serialNumber;
  for (size_t position = 0; position < members.size(); ++position) {
    WirelessTriggerModule& module = moduleOf(position);
    module.setChannel(kRadioChannel);
    module.setNetworkId(serial);
    module.setCombinationSerial(serial);
  }
}

void HardwareOscilloscopeCombinedWQMB::chooseMaster(const OscilloscopeSettings& settings) {
  // Stream mode uses the first member. Block mode starts from the current master, which stays if
  // no channel has its trigger enabled.
  size_t chosen = 0;
  if (settings.measureMode == MeasureMode::Block) {
    // The member whose own channels trigger sends the trigger over the air.
    chosen = masterIndex;
    size_t first = 0;
    for (size_t position = 0; position < members.size(); ++position) {
      const size_t count = members[position]->getCapabilities().channels.size();
      // Channels are numbered across the chain, and first is where this member's begin. With two
      // four-channel members, a trigger on channel 5 selects position 1. The break leaves only the
      // inner loop, so if several members trigger, the last one is chosen.
      for (size_t j = first; j < first + count && j < settings.channels.size(); ++j) {
        if (settings.channels[j].triggerEnabled) {
          chosen = position;
          break;
        }
      }
      first += count;
    }
  }
  // Index and pointer must change together, since both are used to find the master.
  masterIndex = chosen;
  master = members[chosen];
}

bool HardwareOscilloscopeCombinedWQMB::start(const OscilloscopeSettings& settings,
                                             bool initialiseOnly) {
  if (initialiseOnly)
    throw std::runtime_error("Not supported");
  destroyWatchdog();
  programModules();
  runClockComparison();

  const OscilloscopeSettings copy = settings;
  // Must precede the role step below, which compares each position with the index chosen here.
  chooseMaster(copy);
  const size_t chosen = masterIndex;
  const bool prepared = forEachMember([this, chosen](size_t position) {
    AbstractHardwareOscilloscope& member = *members[position];
    member.setCombineClockOutput(position == chosen);
    WirelessTriggerModule& module = moduleOf(position);
    // The module's role follows the flag read back from the member, so scope and module can't
    // disagree about who is master.
    module.setReceiverMode(member.getCombineClockOutput());
    module.setMasterRole(member.getCombineClockOutput());
    return true;
  });
  // Nothing has been started at this point, so there is nothing to stop.
  if (!prepared)
    return false;
  // A previous block measurement's failed latency check says nothing about
  // this one.
  triggerLinkValid = true;
  const bool started = AbstractHardwareOscilloscopeCombined::start(copy, false);
  if (copy.measureMode == MeasureMode::Stream) {
    try {
      moduleOf(chosen).sendStart();
    } catch (...) {
      // The members already stream: a caller told that the start failed
      // must not find them running.
      AbstractHardwareOscilloscopeCombined::stop();
      throw;
    }
  }
  return started;
}

bool HardwareOscilloscopeCombinedWQMB::stop() {
  destroyWatchdog();
  return AbstractHardwareOscilloscopeCombined::stop();
}

void HardwareOscilloscopeCombinedWQMB::prepareMasterSettings(
    const OscilloscopeSettings& /*combined*/, const OscilloscopeCapabilities& masterCapabilities,
    OscilloscopeSettings& masterSettings) {
  masterSettings.clockOutput = kClockOutputOn;
  masterSettings.clockOutputFrequencyIndex =
      nearestFrequencyIndex(masterCapabilities.clockOutputFrequencies, kClockOutputFrequency);
}

// Slaves get the same clock output as the master, each with the nearest entry from its own
// frequency list.
void HardwareOscilloscopeCombinedWQMB::prepareSlaveSettings(
    const OscilloscopeSettings& combined, const OscilloscopeCapabilities& slaveCapabilities,
    OscilloscopeSettings& slaveSettings) {
  prepareMasterSettings(combined, slaveCapabilities, slaveSettings);
}

// Expects the list in ascending order. For 10, 20, 50 and a wanted 34, the loop stops at 50, the
// midpoint 35 lies above 34 and index 1 is returned; a wanted 35 is a tie and gives the upper
// index 2.
size_t HardwareOscilloscopeCombinedWQMB::nearestFrequencyIndex(
    const std::vector<double>& frequencies, double wanted) {
  if (frequencies.empty() || frequencies.front() >= wanted)
    return 0;
  const size_t last = frequencies.size() - 1;
  if (wanted >= frequencies.back())
    return last;
  size_t i = 1;
  // Needs no bounds check, because the last entry is known to be above wanted here.
  while (frequencies[i] < wanted)
    ++i;
  const double mid = (frequencies[i - 1] + frequencies[i]) * 0.5;
  return mid > wanted ? i - 1 : i;
}

bool HardwareOscilloscopeCombinedWQMB::isTriggerInputInternal(
    const AbstractHardwareOscilloscope& /*member*/, uint16_t /*input*/) {
  return true;
}

TriggerInputState HardwareOscilloscopeCombinedWQMB::getInternalTriggerInputSetting(
    const AbstractHardwareOscilloscope& member, const OscilloscopeSettings& memberSettings,
    uint16_t input) {
  const auto& inputs = member.getCapabilities().triggerInputs;
  // An input outside the list gets id 0 and ends in the default case, disabled.
  const uint32_t id = input < inputs.size() ? inputs[input].id : 0;
  switch (id) {
  case kExt1:
    // In Block mode the members that don't put out the clock listen on Ext1, and the master
    // triggers by itself. In Stream mode the master listens as well, since the start comes from a
    // module.
    return {!member.getCombineClockOutput() || memberSettings.measureMode == MeasureMode::Stream,
            kExternalTriggerKind};
  case kExt2:
  case kExt3:
    return {false, kExternalTriggerKind};
  default:
    return {false, 0};
  }
}

bool HardwareOscilloscopeCombinedWQMB::isTriggerOutputInternal(
    const AbstractHardwareOscilloscope& /*member*/, uint16_t /*output*/) {
  return true;
}

TriggerOutputState HardwareOscilloscopeCombinedWQMB::getInternalTriggerOutputSetting(
    const AbstractHardwareOscilloscope& member, const OscilloscopeSettings& memberSettings,
    uint16_t output) {
  const auto& outputs = member.getCapabilities().triggerOutputs;
  const uint32_t id = output < outputs.size() ? outputs[output].id : 0;
  // The counterpart of the input rule: only the master drives Ext1, and only in Block mode. In
  // Stream mode no member drives it.
  const bool enabled = id == kExt1 && member.getCombineClockOutput() &&
                       memberSettings.measureMode == MeasureMode::Block;
  return {enabled, kTriggerOutputEvent};
}

uint32_t HardwareOscilloscopeCombinedWQMB::io(uint32_t code, const uint8_t* in, uint32_t inLength,
                                              uint8_t* out, uint32_t* outLength) noexcept {
  switch (code) {
  case kClockCorrectionStateCode: {
    if (!Io::noInput(in, inLength) || !Io::outputOfExactly(out, outLength, 1))
      return IoResult::WrongInput;
    // Reports 1 when the correction was never needed as well as when it has been carried out.
    const bool done = !clockCorrectionNeeded || clockCorrectionDone;
    Io::write(out, outLength, static_cast<uint8_t>(done ? 1 : 0));
    return IoResult::Done;
  }
  case kSignalLevelCode:
    return signalLevelIo(in, inLength, out, outLength);
  default:
    return AbstractHardwareOscilloscope::io(code, in, inLength, out, outLength);
  }
}

// Takes a four-byte serial number and returns the level as an eight-byte double. An unknown serial
// number gives Failed.
uint32_t HardwareOscilloscopeCombinedWQMB::signalLevelIo(const uint8_t* in, uint32_t inLength,
                                                         uint8_t* out,
                                                         uint32_t* outLength) noexcept {
  if (!Io::inputOf(in, inLength, 4) || !Io::outputOfExactly(out, outLength, 8))
    return IoResult::WrongInput;
  const auto serial = Io::read<uint32_t>(in);
  const size_t masterPosition = masterIndex;
  for (size_t position = 0; position < members.size(); ++position) {
    if (members[position]->getInfo().serialNumber != serial)
      continue;
    // The master's level is never read; NaN with Done tells the caller that there is no value, as
    // opposed to a failed reading.
    double level = std::numeric_limits<double>::quiet_NaN();
    if (position != masterPosition) {
      try {
        level = moduleOf(position).readSignalLevel();
      } catch (...) {
        return IoResult::Failed;
      }
    }
    // Copied bytewise, since out is a plain byte buffer that need not be aligned for a double.
    std::memcpy(out, &level, sizeof level);
    return IoResult::Done;
  }
  return IoResult::Failed;
}

}  // namespace Zorvan
