// Remote generators against the simulated instrument server, which shares
// demo generators: the remote one answers as the local demo of its model,
// its driver receives the settings a local driver would, and the server's
// events and refusals reach the caller.

#include "demo/demo_catalogue.h"
#include "devices/generator.h"
#include "hw/remote_generator_answers.h"
#include "hw/remote_scope_fixture.h"
#include "library/demo_device_creation.h"
#include "list/abstract_device_list_item.h"
#include "network/hardware_generator_verify_zviss.h"
#include "network/hardware_generator_zviss.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

constexpr uint32_t kKxaModel = 13;
constexpr uint32_t kKxcModel = 22;
constexpr uint32_t kAvcModel = 35;
// The sum over these codes is compared with 0, so a verification request missing from the table
// could be sent without the test noticing.
constexpr uint32_t kGeneratorVerifyRequests[] = {0x501, 0x502, 0x503, 0x504, 0x505,
                                                 0x506, 0x513, 0x514, 0x519, 0x520};

// A local demo generator driver that keeps the settings its hooks and its
// start received: it has the demo's record and answers with its rules.
class RecordingGenerator final : public AbstractHardwareGenerator {
public:
  // The demo must exist, since its record is read at once. The verifier is shared with it, so both
  // apply the same rules to a setting.
  explicit RecordingGenerator(std::shared_ptr<AbstractHardwareGenerator> demo)
      : m_demo(std::move(demo)) {
    info = m_demo->getInfo();
    capabilities = m_demo->getCapabilities();
    verify = m_demo->getVerify();
    eventLoop.start();
  }
  // Done here, while last and m_demo still exist; by the time a base class's destructor runs, the
  // members of this class are gone.
  ~RecordingGenerator() override { tearDown(); }

  void start(const GeneratorSettings& settings) override { last = settings; }
  // Records nothing, so last keeps the settings received before the stop.
  void stop(const GeneratorSettings&) override {}
  void setOutputEnable(const GeneratorSettings& s) override { last = s; }
  void setOutputInvert(const GeneratorSettings& s) override { last = s; }
  void setSignalType(const GeneratorSettings& s) override { last = s; }
  void setAmplitude(const GeneratorSettings& s) override { last = s; }
  void setFrequency(const GeneratorSettings& s) override { last = s; }
  void setOffset(const GeneratorSettings& s) override { last = s; }
  void setPhase(const GeneratorSettings& s) override { last = s; }
  void setSymmetry(const GeneratorSettings& s) override { last = s; }
  void setWidth(const GeneratorSettings& s) override { last = s; }
  void setLeadingEdgeTime(const GeneratorSettings& s) override { last = s; }
  void setTrailingEdgeTime(const GeneratorSettings& s) override { last = s; }
  void setData(const GeneratorSettings& s) override { last = s; }

  // Every hook receives the whole settings, not just the changed one, so this is the full state as
  // of the latest call and can be compared field by field.
  GeneratorSettings last;

private:
  const std::shared_ptr<AbstractHardwareGenerator> m_demo;
};

// A local demo generator driver of the model, not listed anywhere.
std::shared_ptr<AbstractHardwareGenerator> localDemoDriver(uint32_t productId) {
  // The item is delivered through the callback, which writes to this local variable. If no item
  // was made, the result is null. The product must be one the demo catalogue knows, as the model
  // found is used without a check.
  std::shared_ptr<AbstractDeviceListItem> item;
  create_demo_device(get_library_context(), *find_demo_model(productId),
                     [&item](const std::shared_ptr<AbstractDeviceListItem>& made) {
                       item = made;
                     });
  return item ? item->openGenerator() : nullptr;
}

// What the wire carries of the settings; the frequency of the mode not in
// use never travels with a start.
void expectSameCarriedSettings(const GeneratorSettings& got, const GeneratorSettings& expected) {
  EXPECT_EQ(got.burstCount, expected.burstCount);
  EXPECT_EQ(got.burstSampleCount, expected.burstSampleCount);
  EXPECT_EQ(got.burstSegmentCount, expected.burstSegmentCount);
  EXPECT_EQ(got.mode, expected.mode);
  EXPECT_EQ(got.outputEnable, expected.outputEnable);
  EXPECT_EQ(got.outputInvert, expected.outputInvert);
  EXPECT_EQ(got.signalType, expected.signalType);
  EXPECT_EQ(got.amplitude, expected.amplitude);
  EXPECT_EQ(got.amplitudeAutoRanging, expected.amplitudeAutoRanging);
  // The wire has 32 bits for the index, so the upper half of the expected one is masked off:
  // 0x100000002 would arrive as 2.
  EXPECT_EQ(got.amplitudeRangeIndex, expected.amplitudeRangeIndex & 0xFFFFFFFFu);
  EXPECT_EQ(got.frequencyMode, expected.frequencyMode);
  // The pair has two entries, and a mode of 2 or more names neither of them, so it must not be
  // used as an index.
  if (expected.frequencyMode < 2) {
    EXPECT_EQ(got.frequency[expected.frequencyMode], expected.frequency[expected.frequencyMode]);
  }
  EXPECT_EQ(got.offset, expected.offset);
  EXPECT_EQ(got.phase, expected.phase);
  EXPECT_EQ(got.symmetry, expected.symmetry);
  EXPECT_EQ(got.width, expected.width);
  EXPECT_EQ(got.leadingEdgeTime, expected.leadingEdgeTime);
  EXPECT_EQ(got.trailingEdgeTime, expected.trailingEdgeTime);
  EXPECT_EQ(got.dataLength, expected.dataLength);
  EXPECT_EQ(got.data, expected.data) << "waveform bytes";
  // Asserted before the loop, which indexes both lists by the size of the first. A failure leaves
  // this function alone; the calling test goes on.
  ASSERT_EQ(got.triggerInputs.size(), expected.triggerInputs.size());
  for (size_t i = 0; i < got.triggerInputs.size(); ++i) {
    EXPECT_EQ(got.triggerInputs[i].enabled, expected.triggerInputs[i].enabled) << i;
    EXPECT_EQ(got.triggerInputs[i].kind, expected.triggerInputs[i].kind) << i;
  }
  ASSERT_EQ(got.triggerOutputs.size(), expected.triggerOutputs.size());
  for (size_t i = 0; i < got.triggerOutputs.size(); ++i) {
    EXPECT_EQ(got.triggerOutputs[i].enabled, expected.triggerOutputs[i].enabled) << i;
    EXPECT_EQ(got.triggerOutputs[i].event, expected.triggerOutputs[i].event) << i;
  }
}

// Atomic, because the events may be counted on another thread while the test polls the numbers.
struct GeneratorEvents {
  std::atomic<int> burstCompleted{0};
  std::atomic<int> controllable{0};
  std::atomic<int> removed{0};
};

// Has the signature of the C interface's event callback and is also called directly by a test that
// listens to a driver's signal. data points to the caller's log, which must outlive the
// registration; events other than 1, 6 and 7 are passed over.
void recordGeneratorEvent(void* data, uint32_t event, uint32_t) {
  auto* log = static_cast<GeneratorEvents*>(data);
  if (event == 1)
    ++log->removed;
  if (event == 6)
    ++log->burstCompleted;
  if (event == 7)
    ++log->controllable;
}

class RemoteGenerator : public RemoteScopeFixture {
protected:
  // The counts run on from the start of the server and are not reset, so a test that wants 0 must
  // ask before anything uses the twin.
  uint64_t verifyRequests() const {
    uint64_t count = 0;
    for (const uint32_t command : kGeneratorVerifyRequests)
      count += m_simulated->requestCount(command);
    return count;
  }

  uint32_t openGenerator(uint32_t itemHandle) {
    return remember(zorvan_hw_devicelistitem_open_generator(itemHandle));
  }

  // Gives the driver without a generator object above it, for tests that look at its signals, its
  // removal or its exceptions. Null when the open is refused.
  std::shared_ptr<HardwareGeneratorZVISS> openDirectly(uint32_t serial) {
    return std::dynamic_pointer_cast<HardwareGeneratorZVISS>(m_server->openGenerator(serial));
  }

  // A generator over a local demo driver that records what it receives, and
  // one over the remote driver of a newly shared instrument of the same
  // model; the generators are null when the remote open failed.
  struct Twins {
    // The key under which the simulated server hands out what its own driver received, through
    // generatorTap().
    uint32_t serial = 0;
    std::shared_ptr<RecordingGenerator> local;
    std::shared_ptr<Generator> localGenerator, remoteGenerator;
  };
  Twins openTwins(uint32_t productId) {
    Twins twins;
    shareRemote(productId, &twins.serial);
    twins.local = std::make_shared<RecordingGenerator>(localDemoDriver(productId));
    const auto remoteDriver = openDirectly(twins.serial);
    // The ASSERT macros return without a value and cannot be used in a function that returns
    // Twins, so the failure is noted here and the null generators tell the caller to stop.
    EXPECT_TRUE(remoteDriver);
    if (!remoteDriver)
      return twins;
    // The local generator drives the same object that twins.local points to, so its settings can
    // be read from there after each call.
    twins.localGenerator = AbstractDevice::create<Generator>(twins.local);
    twins.remoteGenerator = AbstractDevice::create<Generator>(remoteDriver);
    return twins;
  }

  void expectSameAnswers(uint32_t productId) {
    SCOPED_TRACE("product " + std::to_string(productId));
    const uint32_t local = openGenerator(localDemo(productId));
    const uint32_t remote = openGenerator(shareRemote(productId));
    ASSERT_NE(local, 0u);
    ASSERT_NE(remote, 0u) << zorvan_hw_get_last_status_str();
    const std::vector<std::string> expected = GeneratorAnswers(local).collect();
    const std::vector<std::string> got = GeneratorAnswers(remote).collect();
    // Asserted first, because the loop indexes both lists up to the size of one.
    ASSERT_EQ(got.size(), expected.size());
    size_t differences = 0;
    // Stops after ten differences: one wrong rule could otherwise fail on a great many lines.
    for (size_t i = 0; i < got.size() && differences < 10; ++i) {
      if (got[i] != expected[i]) {
        ++differences;
        ADD_FAILURE() << "line " << i << ": remote " << got[i] << ", local " << expected[i];
      }
    }
  }
};

TEST_F(RemoteGenerator, EachModelAnswersAsItsLocalDemoWithTheRebuiltRulesAndThroughTheTwin) {
  for (const uint32_t productId : {kKxaModel, kKxcModel, kAvcModel})
    expectSameAnswers(productId);
  // Read before the version is raised. Equal answers alone would not show where they came from;
  // the count shows that the local rules gave them.
  EXPECT_EQ(verifyRequests(), 0u) << "the rebuilt rules answer without a round trip";
  // From here on the opened generators get the twin, so the same comparison now passes through the
  // wire and the server's verifier. It must be set before the opens, as the verifier is chosen
  // from the description read there.
  m_simulated->raiseVerifyVersion(true);
  for (const uint32_t productId : {kKxaModel, kKxcModel, kAvcModel})
    expectSameAnswers(productId);
  EXPECT_GT(verifyRequests(), 0u) << "the twin asks";
}

TEST_F(RemoteGenerator, TheServersDriverReceivesTheSettingsALocalDriverReceives) {
  for (const uint32_t productId : {kKxaModel, kKxcModel, kAvcModel}) {
    SCOPED_TRACE("product " + std::to_string(productId));
    const Twins twins = openTwins(productId);
    ASSERT_TRUE(twins.remoteGenerator);
    const uint32_t serial = twins.serial;
    const auto& local = twins.local;
    Generator* const localGenerator = twins.localGenerator.get();
    Generator* const remoteGenerator = twins.remoteGenerator.get();
    std::vector<uint16_t> waveform(96);
    // The largest value is 95 * 611 = 58045, below 65536, so no sample wraps and all 96 differ; a
    // shifted or swapped one shows in the comparison.
    for (size_t i = 0; i < waveform.size(); ++i)
      waveform[i] = static_cast<uint16_t>(i * 611);
    // Both generators get the same calls in the same order, so any difference between the two
    // drivers comes from the remote path.
    for (Generator* generator : {localGenerator, remoteGenerator}) {
      generator->setSignalType(5);
      generator->setOutputEnable(true);
      generator->setOutputInvert(true);
      generator->setDataRaw(waveform.data(), waveform.size(), 5);
      generator->setAmplitude(1.25);
      generator->setOffset(0.1);
      generator->setFrequency(2500.0);
      generator->setSymmetry(0.3);
      generator->setPhase(0.25);
      ASSERT_TRUE(generator->start());
    }
    const std::optional<GeneratorSettings> tap = m_simulated->generatorTap(serial);
    ASSERT_TRUE(tap);
    expectSameCarriedSettings(*tap, local->last);
    // A setting after the start reaches the driver through its hook; the
    // amplitude travels alone, the range index only with a start.
    for (Generator* generator : {localGenerator, remoteGenerator})
      generator->setAmplitude(0.5);
    GeneratorSettings expected = local->last;
    // The local driver was handed the range index that belongs to the amplitude 0.5, while the
    // server still holds the one from the start. tap is the copy taken before the change, so it
    // supplies the index to expect.
    expected.amplitudeRangeIndex = tap->amplitudeRangeIndex;
    expectSameCarriedSettings(*m_simulated->generatorTap(serial), expected);
  }
}

// Shape settings of a running signal reach the server's driver as they reach
// a local one: the symmetry of a sine, the width and edges of a pulse.
TEST_F(RemoteGenerator, ShapeSettingsReachTheServersDriverAsALocalDriversHooks) {
  const Twins twins = openTwins(kKxcModel);
  ASSERT_TRUE(twins.remoteGenerator);
  const uint32_t serial = twins.serial;
  const auto& local = twins.local;
  // The start comes before the symmetry, so the value has to reach each driver through its hook
  // and not within the start's block.
  for (Generator* generator : {twins.localGenerator.get(), twins.remoteGenerator.get()}) {
    generator->setSignalType(0);
    generator->setOutputEnable(true);
    ASSERT_TRUE(generator->start());
    generator->setSymmetry(0.3);
  }
  // Checked once before the tap is dereferenced. Each call of generatorTap() reads the server's
  // driver anew.
  ASSERT_TRUE(m_simulated->generatorTap(serial));
  EXPECT_EQ(m_simulated->generatorTap(serial)->symmetry, 0.3);
  EXPECT_EQ(local->last.symmetry, 0.3);
  for (Generator* generator : {twins.localGenerator.get(), twins.remoteGenerator.get()}) {
    generator->setSignalType(6);
    generator->setFrequency(1e5);
    // At 1e5 Hz the period is 1e-5 s, so this width is a fifth of it. The two edge times differ on
    // purpose: equal ones would hide a trailing edge sent as the leading one.
    generator->setWidth(2e-6);
    generator->setLeadingEdgeTime(2e-8);
    generator->setTrailingEdgeTime(5e-8);
  }
  // Only an arbitrary signal carries its waveform.
  GeneratorSettings expected = local->last;
  expected.data.clear();
  const GeneratorSettings tap = *m_simulated->generatorTap(serial);
  EXPECT_EQ(tap.signalType, 6u);
  EXPECT_EQ(tap.trailingEdgeTime, local->last.trailingEdgeTime);
  EXPECT_NE(tap.trailingEdgeTime, tap.leadingEdgeTime) << "the trailing edge arrived on its own";
  expectSameCarriedSettings(tap, expected);
}

TEST_F(RemoteGenerator, ServerEventsBecomeLibraryEventsAndTheRangeIndex) {
  uint32_t serial = 0;
  shareRemote(kKxcModel, &serial);
  const auto driver = openDirectly(serial);
  ASSERT_TRUE(driver);
  GeneratorEvents log;
  // Declared after the log, so it disconnects before the log is destroyed and no event can be
  // written to a log that is gone.
  boost::signals2::scoped_connection relay =
      driver->eventSignal.connect([&log](Event event, uint32_t value) {
        recordGeneratorEvent(&log, static_cast<uint32_t>(event), value);
      });
  const auto push = [&](uint32_t command, std::vector<uint8_t> payload) {
    ASSERT_TRUE(m_simulated->pushGeneratorEvent(serial, command, payload));
  };
  // Events run in order: a range index sent last marks that the ones
  // before it have been handled.
  const auto settle = [&](uint8_t marker) {
    // Each marker must differ from the index set before it, or the wait would end at once without
    // proving anything; hence 3, then 11, 12 and 13.
    push(0x522, {marker, 0, 0, 0});
    ASSERT_TRUE(eventually([&] { return driver->getAmplitudeRangeIndex() == marker; }));
  };
  // The index is the first four bytes, little-endian; the four bytes of 9 behind it must not
  // change it from 3.
  push(0x522, {3, 0, 0, 0, 9, 9, 9, 9});
  ASSERT_TRUE(eventually([&] { return driver->getAmplitudeRangeIndex() == 3; }));
  // One byte short of an index. The events behind it must still be handled, which the marker 11
  // shows.
  push(0x522, {5, 0, 0});
  // Of these three messages, one empty and two with a 0, a single change is expected: the
  // generator stops being controllable once.
  push(0x516, {});
  push(0x516, {0});
  push(0x516, {0});
  settle(11);
  EXPECT_EQ(log.controllable.load(), 1) << "a repeat changes nothing";
  EXPECT_FALSE(driver->isControllable());
  // The 2 makes the generator controllable again, a second change and so a second event.
  push(0x516, {2});
  settle(12);
  EXPECT_EQ(log.controllable.load(), 2);
  EXPECT_TRUE(driver->isControllable());
  // The payload is two little-endian 32-bit numbers, the server's event code and a value. These
  // two messages, with the codes 7 and 6, must together raise the burst event once.
  push(0x300, {7, 0, 0, 0, 1, 0, 0, 0});
  push(0x300, {6, 0, 0, 0, 9, 0, 0, 0});
  settle(13);
  EXPECT_EQ(log.burstCompleted.load(), 1);
}

TEST_F(RemoteGenerator, TheDemoDriversBurstEndReachesTheRemoteCaller) {
  const uint32_t generator = openGenerator(shareRemote(kKxcModel));
  ASSERT_NE(generator, 0u);
  GeneratorEvents log;
  // Registered before the start, because a burst of one period at 1 MHz is over after a
  // microsecond.
  zorvan_hw_object_set_event_callback(generator, recordGeneratorEvent, &log);
  ASSERT_NE(zorvan_hw_generator_set_mode(generator, 2), 0u) << "burst count mode";
  zorvan_hw_generator_set_burst_count(generator, 1);
  zorvan_hw_generator_set_frequency(generator, 1e6);
  zorvan_hw_generator_set_output_enable(generator, true);
  ASSERT_TRUE(zorvan_hw_generator_start(generator));
  EXPECT_TRUE(eventually([&] { return log.burstCompleted.load() == 1; })) << "no event 6";
  // The log is a local variable, so the callback is taken away before it goes out of scope.
  zorvan_hw_object_set_event_callback(generator, nullptr, nullptr);
}

TEST_F(RemoteGenerator, RefusalsAndAClosedConnectionAreReportedAsFailures) {
  uint32_t serial = 0;
  const uint32_t generator = openGenerator(shareRemote(kKxaModel, &serial));
  ASSERT_NE(generator, 0u);
  zorvan_hw_generator_set_output_enable(generator, true);
  // 0x507 is the start, 0x508 the stop and 0x50B the amplitude. Each stays refused until
  // answerNormally(), so every refusal is lifted before the next step.
  m_simulated->respondWithError(0x507, 9);
  EXPECT_FALSE(zorvan_hw_generator_start(generator)) << "a refused start is no start";
  // The refusal must also leave the generator's own state alone: it may not count itself as
  // running after a start the server turned down.
  EXPECT_FALSE(zorvan_hw_generator_is_running(generator));
  m_simulated->answerNormally(0x507);
  EXPECT_TRUE(zorvan_hw_generator_start(generator));
  m_simulated->respondWithError(0x508, 9);
  EXPECT_FALSE(zorvan_hw_generator_stop(generator));
  m_simulated->answerNormally(0x508);
  m_simulated->respondWithError(0x50B, 9);
  zorvan_hw_generator_set_amplitude(generator, 0.75);
  // The setter's result is a value and not a success flag, so the refusal is read from the status.
  EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  m_simulated->answerNormally(0x50B);

  // A second connection to the same instrument, opened while the server still answers. It lets the
  // test see the removal and the exception in the driver, where the C interface shows an event and
  // a status.
  const auto driver = openDirectly(serial);
  ASSERT_TRUE(driver);
  GeneratorEvents log;
  zorvan_hw_object_set_event_callback(generator, recordGeneratorEvent, &log);
  m_simulated->closeInstrumentConnections(serial);
  ASSERT_TRUE(eventually([&] { return log.removed.load() == 1; })) << "no event 1";
  // Waited for on its own: the event was counted on the other connection and says nothing about
  // this driver.
  ASSERT_TRUE(eventually([&] { return driver->isRemoved(); }));
  GeneratorSettings settings;
  const auto before = std::chrono::steady_clock::now();
  EXPECT_ANY_THROW(driver->setAmplitude(settings));
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10))
      << "no wait for a time-out on a closed connection";
  // The same failure through the C interface is no exception but a status. Which one is left open;
  // it must just not be success.
  zorvan_hw_generator_set_amplitude(generator, 0.5);
  EXPECT_NE(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
  zorvan_hw_object_set_event_callback(generator, nullptr, nullptr);
}

TEST_F(RemoteGenerator, EveryOpenAsksTheServerAndARefusalReachesTheCaller) {
  const uint32_t itemHandle = shareRemote(kKxcModel);
  struct Case {
    int16_t code;
    int32_t status;
  };
  for (const Case c : {Case{5, ZORVAN_HW_STATUS_OBJECT_GONE}, Case{3, ZORVAN_HW_STATUS_UNSUCCESSFUL}}) {
    m_simulated->respondWithError(0x103, c.code);
    // Called directly and not through openGenerator(), since a handle of 0 needs no closing later.
    EXPECT_EQ(zorvan_hw_devicelistitem_open_generator(itemHandle), 0u);
    EXPECT_EQ(zorvan_hw_get_last_status(), c.status) << c.code;
    // The connection that remains is the one to the server itself; the one made for the refused
    // instrument must be gone before the next case counts again.
    EXPECT_TRUE(eventually([&] { return m_simulated->connectionCount() == 1; }))
        << "the refused connection was let go";
  }
  m_simulated->answerNormally(0x103);
  // Taken after the refused opens, so that these are not counted among the two below.
  const uint64_t opensBefore = m_simulated->requestCount(0x103);
  EXPECT_NE(openGenerator(itemHandle), 0u);
  EXPECT_NE(openGenerator(itemHandle), 0u);
  EXPECT_EQ(m_simulated->requestCount(0x103), opensBefore + 2) << "each open asks anew";
}

TEST(RemoteGeneratorTwin, WithoutAServerEachCheckGivesItsDefault) {
  // Declared before the twin, so it is destroyed after it.
  GeneratorCapabilities record;
  HardwareGeneratorVerifyZVISS twin(record);
  EXPECT_EQ(twin.getTypeId(), 8195u);
  EXPECT_EQ(twin.getVersion(), 5u);
  EXPECT_FALSE(twin.hasConnection());
  // The defaults differ by property: 0.5 for the symmetry, 1e-6 for the width and 0 for the
  // amplitude, the data length and the segment count. They do not depend on the value asked for.
  EXPECT_EQ(twin.verifySymmetry(1, 0.9), 0.5);
  EXPECT_EQ(twin.verifyWidth(4, 1e-3, 1e3), 0.000001);
  EXPECT_EQ(twin.verifyAmplitude(1, false, 0, false, 2.0, 0.0), 0.0);
  EXPECT_EQ(twin.verifyDataLength(100, 5), 0u);
  EXPECT_EQ(twin.verifyBurstSegmentCount(4, 5, 1, 100, 1e3), 0u);
}

// Verification answers that are no number a setting can hold are refused
// as an invalid value, nothing of them stored, so a start carries only what
// the getters report.
TEST_F(RemoteGenerator, NonFiniteVerificationAnswersAreRefusedAndNeverStarted) {
  // Must come before the open: a generator with rebuilt rules would not ask the server, and the
  // prepared answers would not be used.
  m_simulated->raiseVerifyVersion(true);
  uint32_t serial = 0;
  const uint32_t generator = openGenerator(shareRemote(kKxcModel, &serial));
  ASSERT_NE(generator, 0u) << zorvan_hw_get_last_status_str();
  ASSERT_TRUE(zorvan_hw_generator_has_phase(generator));
  ASSERT_TRUE(zorvan_hw_generator_has_symmetry(generator));
  // Ties a setter and its getter to the verification request they cause. request is an ordinary
  // finite value, so a refusal can come just from the server's answer.
  struct Property {
    const char* name;
    uint32_t command;
    double request;
    double (*get)(uint32_t);
    double (*set)(uint32_t, double);
  };
  const Property properties[] = {
      {"amplitude", 0x501, 0.5, zorvan_hw_generator_get_amplitude,
       zorvan_hw_generator_set_amplitude},
      {"frequency", 0x502, 2500.0, zorvan_hw_generator_get_frequency,
       zorvan_hw_generator_set_frequency},
      {"offset", 0x503, 0.1, zorvan_hw_generator_get_offset, zorvan_hw_generator_set_offset},
      {"phase", 0x504, 0.25, zorvan_hw_generator_get_phase, zorvan_hw_generator_set_phase},
      {"symmetry", 0x505, 0.3, zorvan_hw_generator_get_symmetry,
       zorvan_hw_generator_set_symmetry},
  };
  const auto refuseNonFiniteAnswers = [&](const Property& property) {
    const double inf = std::numeric_limits<double>::infinity();
    for (const double answer : {std::numeric_limits<double>::quiet_NaN(), inf, -inf}) {
      SCOPED_TRACE(std::string(property.name) + " answered " + std::to_string(answer));
      // Read anew for each answer, so a wrongly stored value is caught in the round that stored
      // it.
      const double before = property.get(generator);
      std::vector<uint8_t> bytes(sizeof answer);
      // The answer is the double's own eight bytes, copied as they are so that a NaN or an
      // infinity reaches the client unchanged.
      std::memcpy(bytes.data(), &answer, sizeof answer);
      m_simulated->respondWith(property.command, bytes);
      property.set(generator, property.request);
      EXPECT_EQ(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_INVALID_VALUE);
      EXPECT_EQ(property.get(generator), before);
      // Back to normal before the next property, whose setter may need honest answers to other
      // requests.
      m_simulated->answerNormally(property.command);
    }
  };
  for (const Property& property : properties)
    refuseNonFiniteAnswers(property);
  // A pulse's width and edges are asked of the server as well.
  ASSERT_EQ(zorvan_hw_generator_set_signal_type(generator, 1u << 6), 1u << 6);
  const Property pulseProperties[] = {
      {"width", 0x513, 2e-6, zorvan_hw_generator_get_width, zorvan_hw_generator_set_width},
      {"leading edge time", 0x519, 2e-8, zorvan_hw_generator_get_leading_edge_time,
       zorvan_hw_generator_set_leading_edge_time},
      {"trailing edge time", 0x520, 5e-8, zorvan_hw_generator_get_trailing_edge_time,
       zorvan_hw_generator_set_trailing_edge_time},
  };
  for (const Property& property : pulseProperties)
    refuseNonFiniteAnswers(property);
  ASSERT_TRUE(zorvan_hw_generator_set_output_enable(generator, true));
  ASSERT_TRUE(zorvan_hw_generator_start(generator)) << zorvan_hw_get_last_status_str();
  const std::optional<GeneratorSettings> tap = m_simulated->generatorTap(serial);
  ASSERT_TRUE(tap);
  // Compared for exact equality: the doubles travel whole, so nothing may be rounded between what
  // the getter reports and what the server's driver received.
  EXPECT_EQ(tap->amplitude, zorvan_hw_generator_get_amplitude(generator));
  // Asserted because the mode is the index into the pair of frequencies on the next line.
  ASSERT_LT(tap->frequencyMode, 2u);
  EXPECT_EQ(tap->frequency[tap->frequencyMode], zorvan_hw_generator_get_frequency(generator));
  EXPECT_EQ(tap->offset, zorvan_hw_generator_get_offset(generator));
  EXPECT_EQ(tap->phase, zorvan_hw_generator_get_phase(generator));
  EXPECT_EQ(tap->width, zorvan_hw_generator_get_width(generator));
  EXPECT_EQ(tap->leadingEdgeTime, zorvan_hw_generator_get_leading_edge_time(generator));
  EXPECT_EQ(tap->trailingEdgeTime, zorvan_hw_generator_get_trailing_edge_time(generator));
  zorvan_hw_generator_stop(generator);
}

}  // namespace
