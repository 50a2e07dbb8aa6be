// The driver bases: what they start with, how events travel, the combine
// mode reset and the generator's controllable flag.

#include "devices/abstract_hardware_generator_verify.h"
#include "devices/abstract_hardware_oscilloscope_verify.h"
#include "devices/generator_numbering.h"
#include "hw/fakes/fake_hardware_generator.h"
#include "hw/fakes/fake_hardware_oscilloscope.h"
#include "support/gate.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Records what arrives on a driver's event signal, and on which thread.
class HardwareEventRecorder {
public:
  // The slot captures this, so the recorder must stay at its address and must not outlive the
  // driver's use of it without disconnecting; the scoped connection takes care of the latter.
  explicit HardwareEventRecorder(AbstractHardware& hardware)
      : m_connection(hardware.eventSignal.connect([this](Event event, uint32_t value) {
          // The slot runs on whichever thread emits the signal, while the test thread may be
          // reading the list.
          std::lock_guard lock(m_mutex);
          m_events.push_back({event, value, std::this_thread::get_id()});
        })) {}

  struct Received {
    Event event;
    uint32_t value;
    std::thread::id thread;
  };
  // Returns a copy made under the lock, so a test can walk through it while further events arrive.
  std::vector<Received> events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
  }

private:
  mutable std::mutex m_mutex;
  std::vector<Received> m_events;
  // Declared last on purpose: members are built in declaration order and destroyed in reverse. The
  // slot is connected only once the mutex and list exist, and disconnected before they go.
  boost::signals2::scoped_connection m_connection;
};

TEST(HardwareBases, VerificationBasesBuiltDirectlyCarryTheirLayeredVersions) {
  OscilloscopeCapabilities scope;
  GeneratorCapabilities generator;
  AbstractHardwareVerify base;
  AbstractHardwareOscilloscopeVerify scopeVerify(scope);
  AbstractHardwareGeneratorVerify generatorVerify(generator);
  // Going through base pointers checks what a caller sees who knows only the common interface. The
  // order must match the versions below: 2 for the common base, 3 for each of the two derived
  // ones.
  const std::vector<const AbstractHardwareVerify*> all{&base, &scopeVerify, &generatorVerify};
  const std::vector<uint32_t> versions{2, 3, 3};
  for (size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i]->getTypeId(), 0u);
    EXPECT_EQ(all[i]->getVersion(), versions[i]);
    EXPECT_EQ(all[i]->getDataSize(), 0u);
  }
  EXPECT_EQ(base.getData(), nullptr);
  EXPECT_EQ(scopeVerify.getData(), nullptr);
  EXPECT_EQ(generatorVerify.getData(), nullptr);
}

TEST(HardwareBases, AFreshOscilloscopeDriverHasZeroedChannelsAndItsOwnVerification) {
  // The callback fills in nothing, so the checks below see the capabilities as they stand before a
  // driver describes its instrument.
  FakeHardwareOscilloscope scope(4, [](OscilloscopeCapabilities&, const HardwareInfo&) {});
  const OscilloscopeCapabilities& capabilities = scope.getCapabilities();
  ASSERT_EQ(capabilities.channels.size(), 4u);
  for (const ChannelCapabilities& channel : capabilities.channels) {
    EXPECT_EQ(channel.couplings, 0u);
    EXPECT_TRUE(channel.bandwidths.empty());
    EXPECT_EQ(channel.impedance, 0.0);
  }
  EXPECT_EQ(capabilities.measureModes, 0u);
  EXPECT_TRUE(capabilities.resolutions.empty());
  EXPECT_EQ(capabilities.streamMemoryMax, 0u);
  // getVerify hands out the common type; the cast shows that the object behind it is the
  // oscilloscope's verification. The assertion after it stops the test before a null pointer is
  // used.
  auto verify = std::dynamic_pointer_cast<AbstractHardwareOscilloscopeVerify>(scope.getVerify());
  ASSERT_TRUE(verify);
  EXPECT_EQ(verify->getVersion(), 3u);
  EXPECT_FALSE(scope.isCombinable());
  EXPECT_EQ(scope.getCombineMode(), 0u);
  EXPECT_FALSE(scope.getCombineClockOutput() || scope.getCombineTriggerOutput() ||
               scope.getCombineTriggerInput() || scope.getCombineSyncOutput());
}

TEST(HardwareBases, IdentityAndBatteryStartUnknown) {
  FakeHardwareOscilloscope scope;
  const HardwareInfo& info = scope.getInfo();
  EXPECT_EQ(info.serialNumber, 0u);
  EXPECT_EQ(info.version.toUInt64(), 0u);
  EXPECT_TRUE(info.componentVersions.empty());
  EXPECT_EQ(info.pcbVersion.low, 0u);
  EXPECT_FALSE(info.isDemo);
  EXPECT_FALSE(scope.hasBattery.load());
  // Charge and times start at -1 because 0 would be a valid reading, such as an empty battery.
  EXPECT_EQ(scope.batteryCharge.load(), -1);
  EXPECT_EQ(scope.batteryTimeToEmpty.load(), -1);
  EXPECT_EQ(scope.batteryTimeToFull.load(), -1);
  EXPECT_FALSE(scope.batteryCharging.load() || scope.batteryBroken.load() ||
               scope.batteryChargerConnected.load());
}

TEST(HardwareBases, EventsArriveOnTheDriversOwnLoopInOrder) {
  FakeHardwareOscilloscope scope;
  HardwareEventRecorder recorder(scope);
  scope.postTriggered();
  scope.postDataReady();
  scope.postEarthLockError(3);
  scope.postDataOverflow();
  scope.postMeasurementEnded();
  // Posting only queues an event for the loop thread. Without this wait the recorder could still
  // hold none or just some of the five.
  scope.waitForEvents();
  const auto events = recorder.events();
  // An assertion rather than an expectation, since the loop below indexes the five expected
  // entries by the number of events received.
  ASSERT_EQ(events.size(), 5u);
  const std::vector<std::pair<Event, uint32_t>> expected{{Event::Triggered, 0},
                                                         {Event::DataReady, 0},
                                                         {Event::EarthLockError, 3},
                                                         {Event::DataOverflow, 0},
                                                         {Event::MeasurementEnded, 0}};
  for (size_t i = 0; i < events.size(); ++i) {
    EXPECT_EQ(events[i].event, expected[i].first);
    EXPECT_EQ(events[i].value, expected[i].second);
    // All events must share one thread, and the check after the loop makes sure it is not the
    // posting thread.
    EXPECT_EQ(events[i].thread, events[0].thread);
  }
  EXPECT_NE(events[0].thread, std::this_thread::get_id());
}

TEST(HardwareBases, EventsPostedFromManyThreadsAllArrive) {
  FakeHardwareOscilloscope scope;
  HardwareEventRecorder recorder(scope);
  std::vector<std::thread> posters;
  for (uint16_t t = 0; t < 4; ++t) {
    // t is captured by value, as the loop changes it while earlier threads are still running.
    posters.emplace_back([&scope, t] {
      for (int i = 0; i < 100; ++i)
        scope.postEarthLockError(t);
    });
  }
  for (std::thread& poster : posters)
    poster.join();
  scope.waitForEvents();
  const auto events = recorder.events();
  // 4 threads with 100 posts each make 400. The order between threads is left open; only the count
  // and the single delivering thread are checked.
  EXPECT_EQ(events.size(), 400u);
  for (const auto& received : events)
    EXPECT_EQ(received.thread, events[0].thread);
}

TEST(HardwareBases, QueuedEventsRunBeforeTheDriverGoes) {
  // Declared outside the block so that it outlives the driver, whose slots still count while it is
  // being destroyed.
  std::atomic<int> delivered{0};
  {
    // There is no waitForEvents in this block: the 50 deliveries have to be finished by the time
    // the driver's destructor returns.
    FakeHardwareOscilloscope scope;
    scope.eventSignal.connect([&delivered](Event, uint32_t) { ++delivered; });
    for (int i = 0; i < 50; ++i)
      scope.postDataReady();
  }
  EXPECT_EQ(delivered.load(), 50);
}

TEST(HardwareBases, RemovalGoesThroughTheRemovedSignalOnly) {
  FakeHardwareOscilloscope scope;
  HardwareEventRecorder recorder(scope);
  int removed = 0;
  scope.removed.connect([&removed] { ++removed; });
  scope.remove();
  // The second call must be without effect, so the removed signal is counted once. The recorder
  // staying empty shows that removal does not also travel as an event.
  scope.remove();
  scope.waitForEvents();
  EXPECT_EQ(removed, 1);
  EXPECT_TRUE(scope.isRemoved());
  EXPECT_TRUE(recorder.events().empty());
}

TEST(HardwareBases, CombineModeZeroClearsTheFlagsThroughTheDriversSetters) {
  FakeHardwareOscilloscope scope;
  // A mode other than 0 and all four flags set give the reset something to clear; with flags
  // already false the final state would prove nothing.
  scope.setCombineMode(1);
  scope.setCombineClockOutput(true);
  scope.setCombineTriggerOutput(true);
  scope.setCombineTriggerInput(true);
  scope.setCombineSyncOutput(true);
  scope.setCombineMode(2);
  EXPECT_EQ(scope.getCombineMode(), 2u);
  EXPECT_TRUE(scope.getCombineTriggerOutput());  // other modes leave the flags
  // Drops the calls made during the setup, so the comparison below sees only what the reset itself
  // causes.
  scope.clearCalls();
  scope.setCombineMode(0);
  // The log fixes the order, mode first and then the four flags. It also shows that the base goes
  // through the overridable setters, so a driver can pass each change on to its instrument.
  EXPECT_EQ(scope.calls(), (std::vector<std::string>{
                               "setCombineMode(0)", "setCombineClockOutput(false)",
                               "setCombineTriggerOutput(false)", "setCombineTriggerInput(false)",
                               "setCombineSyncOutput(false)"}));
  EXPECT_EQ(scope.getCombineMode(), 0u);
  EXPECT_FALSE(scope.getCombineClockOutput() || scope.getCombineTriggerOutput() ||
               scope.getCombineTriggerInput() || scope.getCombineSyncOutput());
}

TEST(HardwareBases, TheOscilloscopeBaseAnswersNoTriggerCause) {
  // The qualified calls below bypass virtual dispatch and reach the base implementations even
  // where the fake overrides them.
  class BareScope : public FakeHardwareOscilloscope {
  public:
    // The answers are joined with ||, so false means that each of the nine calls gave its neutral
    // answer: false, 0 or null. A failure does not tell which one it was, and the calls after it
    // are skipped.
    bool callBaseCauses() {
      return AbstractHardwareOscilloscope::isTimeoutTriggered() ||
             AbstractHardwareOscilloscope::isForceTriggered() ||
             AbstractHardwareOscilloscope::isChannelTriggered(0) ||
             AbstractHardwareOscilloscope::isTriggerInputTriggered(0x300100) ||
             AbstractHardwareOscilloscope::isTriggeredThroughBus() ||
             AbstractHardwareOscilloscope::setEarthLockEnabled(0, true) ||
             AbstractHardwareOscilloscope::setEarthLockThreshold(0, 0.005) ||
             AbstractHardwareOscilloscope::getMeasuredSegmentCount() != 0 ||
             AbstractHardwareOscilloscope::getLinkTestData() != nullptr;
    }
  };
  BareScope scope;
  EXPECT_FALSE(scope.callBaseCauses());
}

// A generator driver that leaves every optional operation to the base.
class BareGenerator : public AbstractHardwareGenerator {
public:
  BareGenerator() { eventLoop.start(); }
  // Taken down here, while the object is still a BareGenerator, rather than in a base destructor,
  // when this part of it would already be gone.
  ~BareGenerator() override { tearDown(); }
  // Of the driver operations only start and stop are supplied, both empty, so the other answers
  // come from the base.
  void start(const GeneratorSettings&) override {}
  void stop(const GeneratorSettings&) override {}
};

TEST(GeneratorBase, AnswersTheBaseValues) {
  BareGenerator generator;
  EXPECT_TRUE(generator.isControllable());
  EXPECT_EQ(generator.getStatus(), 4u);
  EXPECT_EQ(generator.getAmplitudeRangeIndex(), 0u);
  EXPECT_FALSE(generator.triggerOutput(0x300101));
  // The generator's own verification type must be behind the common pointer, with the same version
  // as one built directly.
  auto verify = std::dynamic_pointer_cast<AbstractHardwareGeneratorVerify>(generator.getVerify());
  ASSERT_TRUE(verify);
  EXPECT_EQ(verify->getVersion(), 3u);
  EXPECT_EQ(verify->getTypeId(), 0u);
  EXPECT_EQ(generator.getCapabilities().signalTypes, 0u);
  EXPECT_TRUE(generator.getCapabilities().amplitudeRanges.empty());
}

TEST(GeneratorBase, ControllableChangesEmitOneEventEach) {
  BareGenerator generator;
  HardwareEventRecorder recorder(generator);
  // A fresh generator is already controllable, so this sets no new state and must stay silent.
  generator.setControllable(true);
  EXPECT_TRUE(recorder.events().empty());
  generator.setControllable(false);
  generator.setControllable(false);
  // Two calls with false make one event. There is no wait before the check, so setControllable has
  // to emit before it returns.
  ASSERT_EQ(recorder.events().size(), 1u);
  EXPECT_EQ(recorder.events()[0].event, Event::GeneratorControllableChanged);
  EXPECT_EQ(recorder.events()[0].value, 0u);
  EXPECT_FALSE(generator.isControllable());
  generator.setControllable(true);
  EXPECT_EQ(recorder.events().size(), 2u);
}

TEST(GeneratorBase, RacingThreadsStillEmitOnceForEachChange) {
  FakeHardwareGenerator generator;
  HardwareEventRecorder recorder(generator);
  // The flag starts as true, so each of the three rounds is a real change, and the expected total
  // is 3 events out of 24 calls.
  for (const bool state : {false, true, false}) {
    // The gate holds the eight threads back until all have been created, so their calls overlap
    // instead of running one after another. Each round needs a new, closed gate.
    Gate go;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
      threads.emplace_back([&] {
        go.wait();
        generator.setControllable(state);
      });
    }
    go.open();
    // All threads must be done before the next round. A late one would set the previous state
    // again and add events to the count.
    for (std::thread& thread : threads)
      thread.join();
  }
  EXPECT_EQ(recorder.events().size(), 3u);
}

TEST(GeneratorBase, FakeChangesAndBurstsComeFromForeignThreads) {
  FakeHardwareGenerator generator;
  HardwareEventRecorder recorder(generator);
  // Both helpers must have delivered their event when they return, since the recorder is read
  // straight afterwards without a wait.
  generator.changeControllableFromThread(false);
  generator.completeBurstFromThread();
  const auto events = recorder.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].event, Event::GeneratorControllableChanged);
  EXPECT_EQ(events[1].event, Event::GeneratorBurstCompleted);
  EXPECT_NE(events[0].thread, std::this_thread::get_id());
  EXPECT_NE(events[1].thread, std::this_thread::get_id());
}

TEST(GeneratorBase, FakeLogsNotificationsWithTheirSettingsAndFailsOnRequest) {
  FakeHardwareGenerator generator;
  GeneratorSettings settings;
  // A recognisable value, looked up in the log later to show that the settings were recorded with
  // the call.
  settings.frequency[0] = 1234;
  generator.setFrequency(settings);
  generator.failWith("start", std::make_exception_ptr(std::runtime_error("refused")));
  EXPECT_THROW(generator.start(settings), std::runtime_error);
  // A null exception pointer lifts the failure, so the next start succeeds.
  generator.failWith("start", nullptr);
  EXPECT_NO_THROW(generator.start(settings));
  const auto calls = generator.calls();
  // One setFrequency and two starts: the start that threw is logged as well, so a test can count
  // failed attempts.
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_EQ(calls[0].operation, "setFrequency");
  EXPECT_EQ(calls[0].settings.frequency[0], 1234);
  EXPECT_EQ(generator.countCalls("start"), 2u);
}

// Rows of the allowed-modes intersection; the instrument has every mode
// unless the row says otherwise.
struct AllowedModesCase {
  // Becomes part of the test's name, so it has to be unique among the rows and may hold only
  // letters, digits and underscores.
  const char* name;
  uint32_t signalType;
  uint32_t frequencyMode;
  // A bit mask with one bit for each frequency mode: 1 allows mode 0 only, 2 mode 1 only, 3 both.
  // 0 means the type has no frequency modes.
  uint32_t frequencyModes;  // of that signal type
  uint64_t instrumentModes;
  uint64_t allowed;
};

class AllowedModes : public testing::TestWithParam<AllowedModesCase> {};

TEST_P(AllowedModes, IntersectsTheThreeTables) {
  const AllowedModesCase& c = GetParam();
  GeneratorCapabilities capabilities;
  capabilities.modes = c.instrumentModes;
  // Bits 0 to 6 mark the signal types as present. A type whose bit is missing counts as having no
  // frequency modes, which would change the expected results.
  capabilities.signalTypes = 0x7F;
  capabilities.frequencyModes.fill(c.frequencyModes);
  EXPECT_EQ(allowedGeneratorModes(capabilities, c.signalType, c.frequencyMode), c.allowed);
}

// A result is the instrument's modes cut down by a mask for the signal type and one for the
// frequency mode. Arbitrary keeps 0xFFF in mode 1 but loses 0x300 in mode 0, giving 0xCFF. If the
// type has no frequency modes, the second mask is skipped, so mode 2 still gives 0xFFF; if it has
// some and lacks the requested one, the result is 0. Mode 40 must be refused before it is used as
// a shift on a 32-bit word, where it would be undefined.
INSTANTIATE_TEST_SUITE_P(
    GeneratorBase, AllowedModes,
    testing::Values(
        AllowedModesCase{"SineSignalFrequency", SignalType::Sine, 0, 1, 0xFFF, 0xCFF},
        AllowedModesCase{"TriangleSampleFrequency", SignalType::Triangle, 1, 3, 0xFFF, 0xCFF},
        AllowedModesCase{"SquareMissingFrequencyMode", SignalType::Square, 1, 1, 0xFFF, 0},
        AllowedModesCase{"DCWithoutFrequency", SignalType::DC, 2, 0, 0xFFF, 0x001},
        AllowedModesCase{"NoiseWithoutFrequency", SignalType::Noise, 2, 0, 0xFFF, 0x009},
        AllowedModesCase{"ArbitrarySampleFrequency", SignalType::Arbitrary, 1, 3, 0xFFF, 0xFFF},
        AllowedModesCase{"ArbitrarySignalFrequency", SignalType::Arbitrary, 0, 3, 0xFFF, 0xCFF},
        AllowedModesCase{"ArbitraryWithoutFrequencyModes", SignalType::Arbitrary, 2, 0, 0xFFF,
                         0xFFF},
        AllowedModesCase{"PulseSampleFrequency", SignalType::Pulse, 1, 2, 0xFFF, 0x0FF},
        AllowedModesCase{"FrequencyModeNone", SignalType::Sine, 2, 1, 0xFFF, 0},
        AllowedModesCase{"FrequencyModeBeyondTheWord", SignalType::Sine, 40, 1, 0xFFF, 0},
        AllowedModesCase{"InstrumentModesLimit", SignalType::Arbitrary, 1, 3, 0x303, 0x303},
        AllowedModesCase{"NoSignalType", SignalType::None, 0, 1, 0xFFF, 0},
        AllowedModesCase{"SignalTypeBeyondTheTable", 99, 0, 1, 0xFFF, 0}),
    [](const testing::TestParamInfo<AllowedModesCase>& info) { return info.param.name; });

TEST(GeneratorBase, TypesTheInstrumentLacksHaveNoFrequencyModes) {
  GeneratorCapabilities capabilities;
  capabilities.modes = 0xFFF;
  // Only Square is present, although every type gets a frequency mask below. Sine must still
  // answer 0, so presence is checked before the mask counts.
  capabilities.signalTypes = 1u << SignalType::Square;
  capabilities.frequencyModes.fill(1);
  EXPECT_EQ(frequencyModesOf(capabilities, SignalType::Sine), 0u);
  EXPECT_EQ(frequencyModesOf(capabilities, SignalType::Square), 1u);
  // Without frequency modes the frequency-mode table does not apply.
  EXPECT_EQ(allowedGeneratorModes(capabilities, SignalType::Sine, 1), 0xCFFu);
}

}  // namespace
