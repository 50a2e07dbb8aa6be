// The USB oscilloscope data path through a test scope streaming
// self-numbering records from the family's firmware model, judged by numpy:
// de-interleaving, decimation, windows, shifting and clipping.
#include "hw/usb_hand_over_count.h"
#include "hw/usb_test_scope_fixture.h"
#include "support/python.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using Zorvan::Test::Instruments::Fx2FirmwareModel;

namespace {

// One line per read: enabled channels, sample width, decimation, start,
// length, shift, clip bounds (low above high: none), the record in hex.
// Prints each enabled channel's expected samples in hex ("-" for none).
const char* const kStreamOracle = R"(
import sys
import numpy as np
for line in sys.stdin:
    w = line.split()
    channels = [int(c) for c in w[0].split(",")]
    width, dec, start, length, shift, lo, hi = (int(x) for x in w[1:8])
    dt = "<u1" if width == 1 else "<u2"
    frames = np.frombuffer(bytes.fromhex(w[8]), dtype=dt).reshape(-1, len(channels))
    frames = frames[: len(frames) // dec * dec : dec]
    out = []
    for i in range(len(channels)):
        x = frames[start : start + length, i] >> shift
        if lo <= hi:
            x = np.clip(x, lo, hi)
        out.append(x.astype(dt).tobytes().hex() or "-")
    print(" ".join(out))
)";

struct StreamReadCase {
  const char* name;
  std::vector<bool> enabled;
  uint8_t resolution;
  uint32_t frames;
  uint32_t decimation;
  uint32_t start;
  uint32_t length;
  uint16_t buffersGiven;  // the caller's buffers 0 .. n-1
  uint8_t shift;
  int64_t clipLow;  // above clipHigh: no clipping
  int64_t clipHigh;
};

std::vector<uint8_t> enabledIndexes(const std::vector<bool>& enabled) {
  std::vector<uint8_t> indexes;
  for (size_t channel = 0; channel < enabled.size(); ++channel) {
    if (enabled[channel])
      indexes.push_back(static_cast<uint8_t>(channel));
  }
  return indexes;
}

std::string hexOf(const std::vector<uint8_t>& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : bytes) {
    text += digits[b >> 4];
    text += digits[b & 15];
  }
  return text;
}

// Records are whole packets of 512 bytes: the simulated stream fills its
// buffers with transfers of whole packets.
class OscilloscopeStreamTest : public TestScopeFixture {
protected:
  // A stream of records of two 16-bit channels, one record a buffer.
  static constexpr uint64_t kRecord = 256;
  static constexpr uint64_t kRecordBytes = kRecord * 2 * 2;
  static OscilloscopeSettings twoChannelStream() {
    return settingsFor(MeasureMode::Stream, {true, true}, kRecord);
  }
};

TEST_F(OscilloscopeStreamTest, StreamRecordsReadAsNumpyDeinterleavesThem) {
  const StreamReadCase cases[] = {
    {"two 8-bit channels whole", {true, true}, 8, 1024, 1, 0, 1024, 2, 0, 1, 0},
    {"one channel", {false, false, true}, 16, 1024, 1, 0, 1024, 4, 0, 1, 0},
    {"decimation 3", {true, true}, 16, 768, 3, 0, 256, 2, 0, 1, 0},
    {"channels 0 and 2, three buffers", {true, false, true}, 16, 1024, 1, 0, 1024, 3, 0, 1, 0},
    {"start and a short length", {true, true, false, true}, 8, 512, 1, 10, 7, 4, 0, 1, 0},
    {"start beyond the record", {true, true}, 16, 512, 1, 515, 10, 2, 0, 1, 0},
    {"length beyond the record", {true, true}, 16, 512, 1, 0, 800, 2, 0, 1, 0},
    {"shift and clip 16-bit", {true, true}, 16, 512, 1, 0, 512, 2, 4, 100, 3000},
    {"shift and clip 8-bit", {true, true, true, true}, 8, 512, 1, 0, 512, 4, 1, 10, 100},
    {"clip only, general path", {true, true}, 16, 512, 1, 3, 400, 2, 0, 0x1100, 0x1800},
  };
  auto scope = open();
  std::ostringstream oracleInput;
  std::vector<std::vector<std::vector<uint8_t>>> outputs;
  std::vector<uint32_t> answers;
  size_t buffersFull = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const uint8_t width = c.resolution == 8 ? 1 : 2;
    Fx2FirmwareModel::MeasurementScript script;
    script.streamRecords = 1;
    script.streamFrames = c.frames;
    script.streamChannels = enabledIndexes(c.enabled);
    script.streamWidth = width;
    model->setMeasurementScript(script);
    ASSERT_TRUE(scope->start(settingsFor(MeasureMode::Stream, c.enabled, c.frames, c.resolution),
                             false));
    ASSERT_TRUE(log.waitFor(Event::DataReady, ++buffersFull));
    scope->decimationFactor = c.decimation;
    scope->shift = c.shift;
    scope->clip = c.clipLow <= c.clipHigh;
    scope->rawLimitsForTest = std::make_pair(c.clipLow, c.clipHigh);

    std::vector<std::vector<uint8_t>> buffers(c.buffersGiven,
                                              std::vector<uint8_t>(size_t{c.length} * width, 0xAB));
    std::vector<void*> pointers;
    for (auto& buffer : buffers)
      pointers.push_back(buffer.data());
    answers.push_back(scope->getData(pointers.data(), c.buffersGiven, c.start, c.length));
    EXPECT_TRUE(scope->stop());
    scope->decimationFactor = 1;
    scope->shift = 0;
    scope->clip = false;
    outputs.push_back(buffers);

    std::string channels;
    for (uint8_t channel : script.streamChannels) {
      if (!channels.empty())
        channels += ',';
      channels += std::to_string(channel);
    }
    oracleInput << channels << ' ' << int{width} << ' ' << c.decimation << ' ' << c.start << ' '
                << c.length << ' ' << int{c.shift} << ' ' << c.clipLow << ' ' << c.clipHigh << ' '
                << hexOf(Fx2FirmwareModel::streamRecord(script, 0)) << '\n';
  }

  std::istringstream oracle(runPython(kStreamOracle, oracleInput.str()));
  for (size_t k = 0; k < std::size(cases); ++k) {
    const auto& c = cases[k];
    SCOPED_TRACE(c.name);
    const uint8_t width = c.resolution == 8 ? 1 : 2;
    const auto indexes = enabledIndexes(c.enabled);
    std::vector<std::string> expected(indexes.size());
    for (auto& text : expected)
      oracle >> text;
    ASSERT_TRUE(oracle) << "the oracle answered too little";
    const size_t copied = expected[0] == "-" ? 0 : expected[0].size() / 2 / width;
    EXPECT_EQ(answers[k], copied);
    std::vector<bool> written(c.buffersGiven, false);
    for (size_t i = 0; i < indexes.size(); ++i) {
      if (indexes[i] >= c.buffersGiven)
        continue;
      written[indexes[i]] = true;
      const auto& buffer = outputs[k][indexes[i]];
      const std::vector<uint8_t> head(buffer.begin(), buffer.begin() + copied * width);
      EXPECT_EQ(hexOf(head), expected[i] == "-" ? "" : expected[i]) << "channel " << int{indexes[i]};
      for (size_t b = copied * width; b < buffer.size(); ++b)
        ASSERT_EQ(buffer[b], 0xAB) << "channel " << int{indexes[i]} << " byte " << b;
    }
    for (size_t channel = 0; channel < written.size(); ++channel) {
      if (!written[channel]) {
        EXPECT_EQ(outputs[k][channel], std::vector<uint8_t>(size_t{c.length} * width, 0xAB))
          << "channel " << channel << " is off";
      }
    }
  }
}

TEST_F(OscilloscopeStreamTest, AnEmptyRingReachesTheReader) {
  auto scope = open();
  Fx2FirmwareModel::MeasurementScript script;
  model->setMeasurementScript(script);
  ASSERT_TRUE(scope->start(settingsFor(MeasureMode::Stream, {true, true}, 256), false));
  std::vector<uint16_t> samples(256);
  void* buffers[1] = {samples.data()};
  EXPECT_THROW(scope->getData(buffers, 1, 0, 256), ZorvanUSBStatusError);
  EXPECT_TRUE(scope->stop());
}

TEST_F(OscilloscopeStreamTest, OutsideStreamModeTheStreamReadReadsNothing) {
  auto scope = open();
  std::vector<uint16_t> samples(10);
  void* buffers[1] = {samples.data()};
  EXPECT_EQ(scope->AbstractHardwareOscilloscopeUSB::readData(buffers, 1, 0, 10), 0u);
  scope->measureMode = TestScopeFX2::measureModeStream;
  // No channel enabled: the length, without reading.
  EXPECT_EQ(scope->AbstractHardwareOscilloscopeUSB::readData(buffers, 1, 0, 10), 10u);
}

// Holds up the device's event thread at the first full stream buffer
// until opened, so that the buffer's event reaches the driver only after
// the test has stopped that stream and begun the next run. Connected to the
// device before the driver, it sees each event first.
class DeviceEventGate {
public:
  void onEvent(zorvan_usb_device_event event) {
    std::unique_lock lock(m_mutex);
    if (event == AbstractHardwareOscilloscopeUSB::usbEventDataReady && !m_held) {
      m_held = true;
      m_changed.notify_all();
      m_changed.wait(lock, [this] { return m_open; });
    }
  }
  bool waitUntilHolding() {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(10), [this] { return m_held; });
  }
  void open() {
    std::lock_guard lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
  }

private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_held = false;
  bool m_open = false;
};

// A buffer of a stream that was stopped, whose event libzorvan-usb had not
// delivered yet when the next run began, belongs to no measurement: taken
// for the new run's, it would announce a buffer the new ring does not hold.
TEST_F(OscilloscopeStreamTest, ABufferOfAStoppedStreamNeverCountsForTheNextRun) {
  ListedUsbDevice listed(productId);
  ASSERT_NE(listed.item(), nullptr);
  auto usbio = std::make_shared<USBIO>(listed.item());
  auto gate = std::make_shared<DeviceEventGate>();
  usbio->deviceEvent.connect([gate](zorvan_usb_device_event event) { gate->onEvent(event); });
  auto scope = makeUsbHardware<TestScopeFX2>(std::make_shared<FX2>(usbio));
  scope->eventSignal.connect([this](Event event, uint32_t) { log.add(event); });
  struct OpenAtExit {
    std::shared_ptr<DeviceEventGate> gate;
    ~OpenAtExit() { gate->open(); }
  } openAtExit{gate};

  Fx2FirmwareModel::MeasurementScript streaming;
  streaming.triggerEventAfter.reset();
  streaming.dataReadyEventAfter.reset();
  streaming.streamRecords = 2;
  streaming.streamFrames = 256;
  streaming.streamChannels = {0, 1};
  model->setMeasurementScript(streaming);
  scope->beginRun(1);
  ASSERT_TRUE(scope->start(settingsFor(MeasureMode::Stream, {true, true}, 256), false));
  ASSERT_TRUE(gate->waitUntilHolding()) << "the first stream filled no buffer";
  ASSERT_TRUE(scope->stop());
  scope->endRun(1);

  // The next run is a block measurement that never gets its data; its
  // trigger event comes through the device's events after everything of
  // the first stream.
  Fx2FirmwareModel::MeasurementScript triggerOnly;
  triggerOnly.dataReadyEventAfter.reset();
  model->setMeasurementScript(triggerOnly);
  scope->beginRun(2);
  ASSERT_TRUE(scope->start(settingsFor(MeasureMode::Block, {true, true}, 256), false));
  gate->open();
  ASSERT_TRUE(log.waitFor(Event::Triggered, 1)) << "the second run's trigger never came";
  const std::vector<Event> events = log.events();
  EXPECT_EQ(std::count(events.begin(), events.end(), Event::DataReady), 0);
  EXPECT_TRUE(scope->stop());
  scope->endRun(2);
}

// What ran on the scope before a stream start.
enum class LastRun { Nothing, Stream, Block };

struct EarlyBuffersCase {
  const char* name;
  LastRun before;
  // What the unit answers, once it has the stream's start command, when
  // asked whether it has triggered: a block's rules would ask it.
  bool unitTriggered;
  // The scope's event loop is held from before the stream starts until the
  // start has returned: the early buffers' data readies are handled only
  // after the start command. Otherwise they are handled, and announced,
  // while the start still waits before its command.
  bool loopHeld;
};

// A stream's bytes may come before the unit hears of its start (a unit
// that streams at once): every buffer they fill is the new measurement's,
// and so is its data ready, whenever libzorvan-usb hands it over and the
// loop handles it, and whatever the scope ran before. Dropped as the last
// measurement's, or judged by a block's rules, it leaves the ring holding
// buffers that the reader is never told of.
TEST_F(OscilloscopeStreamTest, BuffersFilledBeforeTheStartCommandAreAnnounced) {
  const EarlyBuffersCase cases[] = {
    {"nothing before", LastRun::Nothing, false, false},
    {"a stream before", LastRun::Stream, false, false},
    {"a block before, unit triggered", LastRun::Block, true, false},
    {"a block before, unit not triggered", LastRun::Block, false, false},
    {"a stream before, loop held", LastRun::Stream, false, true},
    {"a block before, unit not triggered, loop held", LastRun::Block, false, true},
  };
  constexpr uint64_t kBuffers = 3;
  // The cases run in turn on one scope, the first on a scope that never
  // measured.
  auto scope = open();
  const OscilloscopeSettings stream = twoChannelStream();
  for (const EarlyBuffersCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The source waits where it stands until the measurement before has ended.
    const uint64_t position = model->streamFromNow();
    if (c.before == LastRun::Stream) {
      ASSERT_TRUE(scope->start(stream, false));
      ASSERT_TRUE(scope->stop());
    } else if (c.before == LastRun::Block) {
      const size_t blocks = log.count(Event::DataReady);
      model->setMeasurementScript({});
      ASSERT_TRUE(scope->start(settingsFor(MeasureMode::Block, {true, true}, kRecord), false));
      ASSERT_TRUE(log.waitFor(Event::DataReady, blocks + 1));
      ASSERT_TRUE(scope->stop());
    }
    const size_t readyBefore = log.count(Event::DataReady);
    Fx2FirmwareModel::MeasurementScript streaming = Fx2FirmwareModel::MeasurementScript::silent();
    streaming.triggeredAtStart = c.unitTriggered;
    model->setMeasurementScript(streaming);

    const HandOverCount handedOver(*scope->getUsbio(),
                                   {AbstractHardwareOscilloscopeUSB::usbEventDataReady});
    HandlerHold loop;
    if (c.loopHeld) {
      scope->holdLoop(loop.point());
      ASSERT_TRUE(loop.waitReached(std::chrono::seconds(10))) << "the loop never came to the hold";
    }
    bool filledBeforeCommand = false;
    std::string beforeCommand;
    scope->betweenStreamAndCommand = [&] {
      filledBeforeCommand = c.loopHeld ? handedOver.waitFor(kBuffers)
                                       : log.waitFor(Event::DataReady, readyBefore + kBuffers);
      beforeCommand = std::to_string(handedOver.count()) +
                      " buffers were full and data ready came for " +
                      std::to_string(log.count(Event::DataReady) - readyBefore);
    };
    model->setStreamLimit(position + kBuffers * kRecordBytes);
    ASSERT_TRUE(scope->start(stream, false));
    scope->betweenStreamAndCommand = nullptr;
    loop.release();
    EXPECT_TRUE(filledBeforeCommand) << "before the start command " << beforeCommand;
    EXPECT_TRUE(log.waitFor(Event::DataReady, readyBefore + kBuffers))
      << "data ready came for " << log.count(Event::DataReady) - readyBefore << " of "
      << kBuffers << " full buffers";
    std::vector<uint16_t> samples(kRecord);
    void* buffers[1] = {samples.data()};
    for (uint64_t k = 0; k < kBuffers; ++k) {
      EXPECT_NO_THROW(EXPECT_EQ(scope->getData(buffers, 1, 0, kRecord), kRecord)) << "buffer " << k;
    }
    EXPECT_TRUE(scope->stop());
  }
}

// How a stream start goes wrong after its stream has started.
enum class StreamStartFault { CommandRefused, ThrowsBeforeTheCommand };

// A stream start that fails once its stream runs leaves nothing of it
// behind: events that the unit sent before, handed over only now, count for
// no run (the caller was told that none started), and the next stream start
// starts a stream of its own.
TEST_F(OscilloscopeStreamTest, AStreamStartThatFailsLeavesNoMeasurementBehind) {
  const struct {
    const char* name;
    StreamStartFault fault;
  } cases[] = {
    {"the unit refuses the start command", StreamStartFault::CommandRefused},
    {"the start throws between the stream and its command",
     StreamStartFault::ThrowsBeforeTheCommand},
  };
  constexpr uint8_t kStartCommand = 0x05;
  constexpr uint64_t kBuffers = 3;
  auto scope = open();
  const OscilloscopeSettings stream = twoChannelStream();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    model->streamFromNow();
    const size_t triggersBefore = log.count(Event::Triggered);
    const size_t readyBefore = log.count(Event::DataReady);
    model->setMeasurementScript(Fx2FirmwareModel::MeasurementScript::silent());

    const HandOverCount handedOver(*scope->getUsbio(),
                                   {AbstractHardwareOscilloscopeUSB::usbEventDataReady,
                                    AbstractHardwareOscilloscopeUSB::usbEventTriggered});
    if (c.fault == StreamStartFault::CommandRefused) {
      model->setResult(kStartCommand, 1);
      EXPECT_FALSE(scope->start(stream, false));
      model->behaveNormally(kStartCommand);
    } else {
      scope->betweenStreamAndCommand = [] { throw std::runtime_error("the start broke off"); };
      EXPECT_THROW(scope->start(stream, false), std::runtime_error);
      scope->betweenStreamAndCommand = nullptr;
    }

    // The unit's trigger and data ready of the run before, handed over late.
    const uint64_t handedBefore = handedOver.count();
    ASSERT_TRUE(model->sendEvent(AbstractHardwareOscilloscopeUSB::usbEventTriggered));
    ASSERT_TRUE(model->sendEvent(AbstractHardwareOscilloscopeUSB::usbEventDataReady));
    ASSERT_TRUE(handedOver.waitFor(handedBefore + 2));
    HandlerHold drained;
    scope->holdLoop(drained.point());
    ASSERT_TRUE(drained.waitReached(std::chrono::seconds(10))) << "the loop never came to the hold";
    drained.release();
    EXPECT_EQ(log.count(Event::Triggered), triggersBefore);
    EXPECT_EQ(log.count(Event::DataReady), readyBefore);

    // The next stream start starts its stream and announces its buffers.
    const uint64_t next = model->streamPosition();
    if (!scope->start(stream, false)) {
      ADD_FAILURE() << "the next stream start failed: the failed start's stream still runs";
      continue;
    }
    model->setStreamLimit(next + kBuffers * kRecordBytes);
    EXPECT_TRUE(log.waitFor(Event::DataReady, readyBefore + kBuffers))
      << "data ready came for " << log.count(Event::DataReady) - readyBefore << " of "
      << kBuffers << " full buffers";
    EXPECT_TRUE(scope->stop());
  }
}

struct StreamSizeCase {
  const char* name;
  std::vector<bool> enabled;
  uint8_t resolution;
  uint64_t physicalMemory;
  uint32_t bufferBytes;
};

// Each buffer holds one record of every enabled channel, whatever the
// memory.
TEST_F(OscilloscopeStreamTest, StreamBuffersHoldOneRecordOfTheEnabledChannels) {
  const StreamSizeCase cases[] = {
    {"two 16-bit channels, 16 GiB", {true, true}, 16, uint64_t{16} << 30, 4000},
    {"three 8-bit channels, 512 MiB", {true, true, true}, 8, uint64_t{512} << 20, 3000},
    {"one channel, memory not known", {false, true}, 16, 0, 2000},
    {"nothing enabled", {false, false}, 16, uint64_t{16} << 30, 0},
  };
  auto scope = open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    scope->physicalMemoryForTest = c.physicalMemory;
    ASSERT_TRUE(scope->start(settingsFor(MeasureMode::Stream, c.enabled, 1000, c.resolution), true));
    EXPECT_EQ(scope->startDataStream(1000, 32, 1e6, 10.0), c.bufferBytes);
    if (c.bufferBytes != 0)
      scope->stopDataStream();
  }
}

TEST_F(OscilloscopeStreamTest, ResistanceChannelsDeliverFloats) {
  auto scope = open();
  auto settings = settingsFor(MeasureMode::Stream, {true, true}, 100);
  settings.channels[1].coupling = kUnipolarCoupling;
  ASSERT_TRUE(scope->start(settings, true));
  EXPECT_EQ(scope->getDataRawType(0), DataRawType::UInt16);
  EXPECT_EQ(scope->getDataRawType(1), DataRawType::Float32);
  EXPECT_EQ(scope->getDataRawType(9), DataRawType::UInt16);
}

TEST_F(OscilloscopeStreamTest, ShortRecordsAreOversampledThroughTheVerifier) {
  auto scope = open();
  double rate = 1000;
  uint64_t length = 10;
  const uint32_t factor = scope->findDecimationFactor(&rate, &length, 16, {true, true});
  ASSERT_GT(factor, 1u);
  EXPECT_EQ(rate, 1000.0 * factor);
  EXPECT_EQ(length, 10u * factor);
  EXPECT_GE(length * 2 * 2, 2u * scope->getStreamMaxPacketSize());
  // A rate of 0 has none.
  rate = 0;
  length = 10;
  EXPECT_EQ(scope->findDecimationFactor(&rate, &length, 16, {true, true}), 0u);
  EXPECT_EQ(length, 10u);
}

}  // namespace
