// The remote oscilloscope measuring against the simulated instrument
// server, through the C interface: the same events as a local one, the
// samples the server's instrument produced byte for byte (its tap), and a
// local demo of the same model and settings.

#include "demo/hardware_oscilloscope_demo.h"
#include "hw/remote_scope_fixture.h"
#include "scope_measurement.h"
#include "support/python.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <mutex>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

constexpr uint32_t kRemoteStreamModeBit = 1;  // the C interface's measure-mode bit
constexpr uint32_t kDemoConstantSignal = 4;  // the demo's level without a wave

// Raw types are single-bit flags, with type n at bit n - 1: flag 0x2 is type 2 and takes sizes[1],
// 2 bytes. No bit, several bits or a higher one gives 0.
uint32_t rawSampleBytes(uint32_t rawTypeBit) {
  static const uint32_t sizes[] = {1, 2, 4, 8, 1, 2, 4, 8, 4, 8};
  for (uint32_t type = 1; type <= 10; ++type)
    if (rawTypeBit == 1u << (type - 1))
      return sizes[type - 1];
  return 0;
}

// Events of one handle, from the library's callback thread.
struct RemoteEventLog {
  std::mutex mutex;
  std::vector<uint32_t> events;

  // The registration passes the log's address as data, so the callback has to be removed before
  // the log is destroyed.
  static void record(void* data, uint32_t event, uint32_t) {
    auto* log = static_cast<RemoteEventLog*>(data);
    std::lock_guard lock(log->mutex);
    log->events.push_back(event);
  }
  // Returns a copy made under the lock, so that callers can walk it while further events arrive.
  std::vector<uint32_t> seen() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Takes the lock through seen() only; locking here as well would lock a non-recursive mutex
  // twice on one thread.
  size_t count(uint32_t event) {
    size_t n = 0;
    for (const uint32_t e : seen())
      n += e == event ? 1 : 0;
    return n;
  }
};

// Ties both ends of a remote scope together: remoteScope opens the client's handle, serverDemo
// reaches the instrument behind it by serial number, and expectTapped compares what the client
// read with what that instrument delivered.
class RemoteMeasurementServer : public RemoteScopeFixture {
protected:
  // A remote scope of the model whose server-side channel 0 carries the
  // flat line at offset without noise; its serial number in serial.
  uint32_t remoteScope(uint32_t productId, uint32_t& serial) {
    const uint32_t scope = open(shareRemote(productId, &serial));
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void. A failed open is therefore passed on as handle 0.
    EXPECT_NE(scope, 0u) << zorvan_hw_get_last_status_str();
    return scope;
  }

  // The reference doesn't keep the instrument alive: the local shared pointer ends with the call,
  // so the server has to go on sharing the scope while the result is used.
  HardwareOscilloscopeDemo& serverDemo(uint32_t serial) {
    auto demo = std::dynamic_pointer_cast<HardwareOscilloscopeDemo>(
        m_simulated->sharedScope(serial));
    if (!demo)
      throw std::runtime_error("the server shares no demo");
    return *demo;
  }

  // Starts, waits for data ready and reads channel 0's raw bytes.
  static std::vector<uint8_t> measure(uint32_t scope) {
    // Neither expectation ends the helper, so after a failed start or wait the read still runs and
    // adds its own failure.
    EXPECT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
    EXPECT_TRUE(eventually([&] { return zorvan_hw_oscilloscope_is_data_ready(scope); }))
        << "no data ready";
    return readRecord(scope);
  }

  static std::vector<uint8_t> readRecord(uint32_t scope) {
    const uint64_t length = zorvan_hw_oscilloscope_get_record_length(scope);
    const uint32_t width = rawSampleBytes(zorvan_hw_oscilloscope_channel_get_data_raw_type(scope, 0));
    // Sized for one channel: 1,000 samples of a 2-byte type need 2,000 bytes. The buffer list
    // below accordingly has a single entry, for channel 0.
    std::vector<uint8_t> bytes(length * width);
    void* buffers[] = {bytes.data()};
    const uint64_t read = zorvan_hw_oscilloscope_get_data_raw(scope, buffers, 1, 0, length);
    EXPECT_EQ(read, length) << zorvan_hw_get_last_status_str();
    // A short read cuts the result to the samples delivered, and a failed one leaves it empty.
    bytes.resize(read * width);
    return bytes;
  }

  // The tapped bytes are the record's; a block read may have asked for its
  // tail only (the device fills pre-samples that were not measured).
  void expectTapped(uint32_t serial, size_t record, const std::vector<uint8_t>& bytes) {
    const auto tap = m_simulated->tap(serial);
    // A failed ASSERT leaves this helper only; the calling test carries on.
    ASSERT_GT(tap.size(), record);
    ASSERT_FALSE(tap[record].empty());
    const uint64_t length = tap[record][0].length;
    ASSERT_LE(length, bytes.size());
    // The tail has to be more than half of the record, or a match over a few bytes would pass for
    // the whole.
    EXPECT_GT(length, bytes.size() / 2);
    // The tap keeps a length and a digest instead of the bytes. If it reports 1,900 bytes of a
    // 2,000-byte record, the first 100 are left out and the remaining 1,900 are hashed.
    const std::vector<uint8_t> tail(bytes.end() - static_cast<ptrdiff_t>(length), bytes.end());
    EXPECT_EQ(tap[record][0].sha256, Simulators::tapDigestOf(tail)) << "record " << record;
  }
};

TEST_F(RemoteMeasurementServer, RemoteBlocksAreTheServersSamplesAndALocalDemosRecord) {
  struct Model {
    uint32_t productId;
    const char* name;
  };
  const Model models[] = {{24, "KXF"}, {22, "KXC"}, {18, "PLA"}, {15, "KXB"}, {19, "KXP"}};
  for (const Model& model : models) {
    SCOPED_TRACE(model.name);
    uint32_t serial = 0;
    const uint32_t remote = remoteScope(model.productId, serial);
    const uint32_t local = open(localDemo(model.productId));
    ASSERT_NE(local, 0u);
    // Both instruments get the same flat line, the remote one directly at the server's generator
    // and the local one through the C interface. Without wave or noise the records don't depend on
    // when each scope measured, so they can be compared byte for byte.
    DemoSignalGenerator& generator = serverDemo(serial).getGenerator(0);
    generator.setSignalType(kDemoConstantSignal);
    generator.setNoiseEnabled(false);
    generator.setOffset(0.3);
    zorvan_hw_oscilloscope_channel_demo_set_signal(local, 0, kDemoConstantSignal);
    EXPECT_FALSE(zorvan_hw_oscilloscope_channel_demo_set_noise_enabled(local, 0, false));
    zorvan_hw_oscilloscope_channel_demo_set_offset(local, 0, 0.3);

    RemoteEventLog log;
    RemoteEventLog localLog;
    zorvan_hw_object_set_event_callback(remote, &RemoteEventLog::record, &log);
    zorvan_hw_object_set_event_callback(local, &RemoteEventLog::record, &localLog);
    configureBlock(remote, 1000);
    configureBlock(local, 1000);
    const std::vector<uint8_t> remoteRecord = measure(remote);
    const std::vector<uint8_t> localRecord = measure(local);
    ASSERT_FALSE(remoteRecord.empty());
    EXPECT_EQ(remoteRecord, localRecord) << "a flat line without noise";
    // The newest tapped record is the one just read, whatever the count was before.
    expectTapped(serial, m_simulated->tap(serial).size() - 1, remoteRecord);
    EXPECT_EQ(zorvan_hw_oscilloscope_is_triggered(remote),
              zorvan_hw_oscilloscope_is_triggered(local));
    EXPECT_EQ(zorvan_hw_oscilloscope_is_timeout_triggered(remote),
              zorvan_hw_oscilloscope_is_timeout_triggered(local));
    // Whether a time-out this short triggers depends on the model's time-out
    // grid: the remote scope raises what the local one does, data ready last.
    constexpr uint32_t kDataReadyEvent = 2;
    // Events arrive on another thread and may come after the polled state already says ready, so
    // both logs are awaited before they are compared.
    EXPECT_TRUE(eventually([&] {
      return log.count(kDataReadyEvent) == 1 && localLog.count(kDataReadyEvent) == 1;
    }));
    // Removing both callbacks first keeps the logs from changing during the comparison and from
    // being written after this round ends.
    zorvan_hw_object_set_event_callback(remote, nullptr, nullptr);
    zorvan_hw_object_set_event_callback(local, nullptr, nullptr);
    const std::vector<uint32_t> events = log.seen();
    // Compares order and number of the events, not just which ones occurred.
    EXPECT_EQ(events, localLog.seen());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), kDataReadyEvent);
  }
}

// One line per record: the rate, the level and the float32 samples in hex;
// answers the frequency of the spectrum's peak, the bin width and the index
// of the upward crossing of the level nearest the middle (pre-samples that
// were not measured are NaN and cross nothing).
const char* const kSineOracle = R"(
import sys
import numpy as np
for line in sys.stdin:
    words = line.split()
    rate, level = float(words[0]), float(words[1])
    x = np.frombuffer(bytes.fromhex(words[2]), dtype="<f4").astype(np.float64)
    measured = x[np.isfinite(x)]
    spectrum = np.abs(np.fft.rfft(measured - measured.mean()))
    up = np.nonzero((x[:-1] < level) & (x[1:] >= level))[0]
    near = up[np.argmin(np.abs(up + 1 - len(x) // 2))] + 1 if len(up) else -1
    print(np.argmax(spectrum) * rate / len(measured), rate / len(measured), near)
)";

TEST_F(RemoteMeasurementServer, ARemoteSineIsTheLocalDemosSignal) {
  uint32_t serial = 0;
  const uint32_t remote = remoteScope(kKxf, serial);
  const uint32_t local = open(localDemo(kKxf));
  ASSERT_NE(local, 0u);
  // Read from the local demo and then expected of the remote signal, so the test needs no
  // frequency of its own.
  const double frequency = zorvan_hw_oscilloscope_channel_demo_get_frequency(local, 0);
  constexpr uint64_t kLength = 10000;
  std::vector<float> volts(kLength);
  std::vector<uint8_t> remoteRaw, localRaw;
  for (const uint32_t scope : {remote, local}) {
    configureBlock(scope, kLength);
    // Has to follow configureBlock, whose settings this and the next calls replace. At 10 MS/s the
    // 10,000 samples last 1 ms.
    zorvan_hw_oscilloscope_set_sample_rate(scope, 10e6);
    // Half the record lies before the trigger, which puts the crossing near sample 5,000.
    zorvan_hw_oscilloscope_set_pre_sample_ratio(scope, 0.5);
    zorvan_hw_oscilloscope_trigger_set_timeout(scope, 1.0);
    // The README's measurement: every channel at its 8 V range.
    for (uint16_t ch = 0; ch < zorvan_hw_oscilloscope_get_channel_count(scope); ++ch) {
      zorvan_hw_oscilloscope_channel_set_enabled(scope, ch, true);
      zorvan_hw_oscilloscope_channel_set_range(scope, ch, 8);
    }
    zorvan_hw_oscilloscope_channel_trigger_set_enabled(scope, 0, true);
    zorvan_hw_oscilloscope_channel_trigger_set_kind(scope, 0, 1);  // rising edge
    // The level is a fraction of the range: 0.5 is its middle, which is why the oracle is given
    // the mean of the smallest and largest value.
    zorvan_hw_oscilloscope_channel_trigger_set_level(scope, 0, 0, 0.5);
    (scope == remote ? remoteRaw : localRaw) = measure(scope);
  }
  // A block ended by the time-out would have no reason to cross the level at its middle.
  ASSERT_FALSE(zorvan_hw_oscilloscope_is_timeout_triggered(remote));
  // A second block in volts: a record is read once.
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(remote));
  ASSERT_TRUE(eventually([&] { return zorvan_hw_oscilloscope_is_data_ready(remote); }));
  float* buffers[] = {volts.data()};
  ASSERT_EQ(zorvan_hw_oscilloscope_get_data(remote, buffers, 1, 0, kLength), kLength);
  const double low = zorvan_hw_oscilloscope_channel_get_data_value_min(remote, 0);
  const double high = zorvan_hw_oscilloscope_channel_get_data_value_max(remote, 0);
  std::ostringstream input;
  // The rate is printed as 1e+07, which Python's float() reads. With limits of -8 and 8 the level
  // is 0.
  input << 10e6 << " " << (low + high) / 2 << " ";
  const auto* bytes = reinterpret_cast<const uint8_t*>(volts.data());
  static const char digits[] = "0123456789abcdef";
  // Writes the floats' bytes in memory order, two digits each, so the 40,000 bytes become 80,000
  // digits. The oracle reads them as little-endian float32.
  for (size_t i = 0; i < kLength * sizeof(float); ++i)
    input << digits[bytes[i] >> 4] << digits[bytes[i] & 15];
  input << "\n";
  std::istringstream out(runPython(kSineOracle, input.str()));
  double peak = 0, bin = 0;
  long crossing = 0;
  // Also fails when the script ended early, since the extraction then finds no numbers.
  ASSERT_TRUE(out >> peak >> bin >> crossing) << "no answer from numpy";
  // One bin is the finest step the spectrum resolves: 10 MS/s over 10,000 measured samples gives
  // 1,000 Hz.
  EXPECT_NEAR(peak, frequency, bin);
  // The oracle answers -1 when nothing crosses the level, which is far outside this tolerance.
  EXPECT_NEAR(static_cast<double>(crossing), kLength / 2.0, 1.0) << "the trigger's sample";

  // Raw minimum and maximum within 2 codes of the local demo's.
  const uint32_t width = rawSampleBytes(zorvan_hw_oscilloscope_channel_get_data_raw_type(remote, 0));
  // The lambda below reads the raw bytes as int16_t, so any other width would give meaningless
  // codes.
  ASSERT_EQ(width, 2u);
  const auto extremes = [](const std::vector<uint8_t>& raw) {
    std::vector<int16_t> codes(raw.size() / 2);
    // Copied rather than cast, because a byte buffer can't be read through an int16_t pointer
    // without breaking the aliasing rules.
    std::memcpy(codes.data(), raw.data(), codes.size() * 2);
    const auto [lo, hi] = std::minmax_element(codes.begin(), codes.end());
    return std::pair<int, int>(*lo, *hi);
  };
  const auto [remoteLow, remoteHigh] = extremes(remoteRaw);
  const auto [localLow, localHigh] = extremes(localRaw);
  EXPECT_LE(std::abs(remoteLow - localLow), 2);
  EXPECT_LE(std::abs(remoteHigh - localHigh), 2);
}

TEST_F(RemoteMeasurementServer, AForcedBlockSaysSoAndAStoppedOneEndsWithoutData) {
  uint32_t serial = 0;
  const uint32_t remote = remoteScope(kKxf, serial);
  configureBlock(remote, 1000);
  zorvan_hw_oscilloscope_trigger_set_timeout(remote, -1);  // wait for ever
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(remote)) << zorvan_hw_get_last_status_str();
  // With no time-out nothing ends the block by itself, so readiness after the force comes from the
  // force.
  EXPECT_FALSE(zorvan_hw_oscilloscope_is_data_ready(remote));
  ASSERT_TRUE(zorvan_hw_oscilloscope_force_trigger(remote)) << zorvan_hw_get_last_status_str();
  ASSERT_TRUE(eventually([&] { return zorvan_hw_oscilloscope_is_data_ready(remote); }));
  EXPECT_TRUE(zorvan_hw_oscilloscope_is_force_triggered(remote));
  EXPECT_FALSE(zorvan_hw_oscilloscope_is_timeout_triggered(remote));
  // Record 0, as this is the first measurement of a newly shared scope.
  expectTapped(serial, 0, readRecord(remote));

  ASSERT_TRUE(zorvan_hw_oscilloscope_start(remote));
  EXPECT_TRUE(zorvan_hw_oscilloscope_stop(remote)) << zorvan_hw_get_last_status_str();
  // The record read above must not be reported again for the block that was stopped.
  EXPECT_FALSE(zorvan_hw_oscilloscope_is_data_ready(remote));
  // The count covers the whole test, so a request sent twice would show here.
  EXPECT_EQ(m_simulated->requestCount(0x40B), 1u);
}

// What a finished block says about its trigger through the C interface.
struct BlockTrigger {
  bool triggered;
  bool byTimeout;
  bool forced;
  // Lets one expectation compare all three flags at once.
  bool operator==(const BlockTrigger&) const = default;
};

// gtest uses this to print both states when a comparison fails.
std::ostream& operator<<(std::ostream& out, const BlockTrigger& trigger) {
  return out << "{triggered " << trigger.triggered << ", by time-out " << trigger.byTimeout
             << ", forced " << trigger.forced << "}";
}

BlockTrigger blockTriggerOf(uint32_t scope) {
  // The order has to follow the fields: all three are bool, so a swap would compile unnoticed.
  return {zorvan_hw_oscilloscope_is_triggered(scope),
          zorvan_hw_oscilloscope_is_timeout_triggered(scope),
          zorvan_hw_oscilloscope_is_force_triggered(scope)};
}

TEST_F(RemoteMeasurementServer, ABlocksTriggerStateIsTheLocalDemosHoweverItEnded) {
  struct Case {
    const char* what;
    double timeout;
    bool channelTrigger;
    bool force;
    BlockTrigger expected;
  };
  // A block that never triggered comes after ones that did: nothing of
  // theirs may stay behind.
  const Case cases[] = {
      {"a channel triggered", 1.0, true, false, {true, false, false}},
      {"the time-out triggered", 0.05, false, false, {true, true, false}},
      {"forced", -1, false, true, {true, false, true}},
      {"never triggered: time-out 0", 0.0, false, false, {false, false, false}},
  };
  struct Model {
    uint32_t productId;
    const char* name;
  };
  for (const Model& model : {Model{13, "KXA"}, Model{kKxf, "KXF"}}) {
    SCOPED_TRACE(model.name);
    uint32_t serial = 0;
    const uint32_t remote = remoteScope(model.productId, serial);
    const uint32_t local = open(localDemo(model.productId));
    ASSERT_NE(local, 0u);
    // The cases share the two open scopes and run in the order of the table, so state left by one
    // would show in the next.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what);
      for (const uint32_t scope : {remote, local}) {
        SCOPED_TRACE(scope == remote ? "remote" : "local");
        configureBlock(scope, 1000);
        // Set after configureBlock so that the case's own time-out is the one in force.
        zorvan_hw_oscilloscope_trigger_set_timeout(scope, c.timeout);
        zorvan_hw_oscilloscope_channel_set_range(scope, 0, 8);
        // Also switches the trigger off, or the one enabled by the first case would still be
        // active in the later ones.
        zorvan_hw_oscilloscope_channel_trigger_set_enabled(scope, 0, c.channelTrigger);
        if (c.channelTrigger) {
          zorvan_hw_oscilloscope_channel_trigger_set_kind(scope, 0, 1);  // rising edge
          zorvan_hw_oscilloscope_channel_trigger_set_level(scope, 0, 0, 0.5);
        }
        ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
        // A demo refuses a force until its measurement has begun.
        if (c.force) {
          // Repeated until one force is accepted; a refused attempt is not a failure.
          ASSERT_TRUE(eventually([&] { return zorvan_hw_oscilloscope_force_trigger(scope); }))
              << zorvan_hw_get_last_status_str();
        }
        ASSERT_TRUE(eventually([&] { return zorvan_hw_oscilloscope_is_data_ready(scope); }))
            << "no data ready";
        EXPECT_EQ(blockTriggerOf(scope), c.expected)
            << "time-out " << zorvan_hw_oscilloscope_trigger_get_timeout(scope);
      }
    }
  }
}

TEST_F(RemoteMeasurementServer, StreamRecordsFromPiecesOfAnySizeEqualTheTap) {
  // None of these pieces fits a 1,000-sample record evenly except the single sample. With 300, the
  // fourth piece gives 100 samples to the first record and 200 to the second; a piece of 2,500
  // spans two and a half records.
  for (const uint32_t piece : {300u, 1u, 2500u}) {
    SCOPED_TRACE(piece);
    m_simulated->setStreamPieceSamples(piece);
    uint32_t serial = 0;
    const uint32_t scope = remoteScope(kKxf, serial);
    RemoteEventLog log;
    zorvan_hw_object_set_event_callback(scope, &RemoteEventLog::record, &log);
    // The setter answers with the mode, so this confirms that the stream was accepted before
    // anything relies on it.
    ASSERT_EQ(zorvan_hw_oscilloscope_set_measure_mode(scope, kRemoteStreamModeBit), kRemoteStreamModeBit);
    // One message per sample is many messages: fewer records a second.
    zorvan_hw_oscilloscope_set_sample_rate(scope, piece == 1 ? 5e3 : 50e3);
    zorvan_hw_oscilloscope_set_record_length(scope, 1000);
    const uint16_t channels = zorvan_hw_oscilloscope_get_channel_count(scope);
    // Only channel 0 stays on, the one that readRecord and expectTapped look at.
    for (uint16_t ch = 0; ch < channels; ++ch)
      zorvan_hw_oscilloscope_channel_set_enabled(scope, ch, ch == 0);
    // Taken before the start, so that record n of this stream is entry before + n of the tap.
    const size_t before = m_simulated->tap(serial).size();
    ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
    constexpr size_t kRecords = 5;
    for (size_t record = 0; record < kRecords; ++record) {
      ASSERT_TRUE(eventually([&] { return zorvan_hw_oscilloscope_is_data_ready(scope); }))
          << "record " << record;
      // Each record is matched with the tap entry of the same position, so a lost, repeated or
      // shifted record fails.
      expectTapped(serial, before + record, readRecord(scope));
    }
    zorvan_hw_oscilloscope_stop(scope);
    zorvan_hw_object_set_event_callback(scope, nullptr, nullptr);
    // At least, not exactly: further records may complete between the last read and the stop.
    EXPECT_GE(log.count(2), kRecords);
    EXPECT_EQ(log.count(3), 0u) << "no overflow";
  }
}

TEST_F(RemoteMeasurementServer, ARestartLetsNoSampleOfTheOldStreamIntoANewRecord) {
  // 300 doesn't divide the record length of 1,000, so records begin and end inside pieces and a
  // stop can leave one partly filled.
  m_simulated->setStreamPieceSamples(300);
  uint32_t serial = 0;
  const uint32_t scope = remoteScope(kKxf, serial);
  DemoSignalGenerator& generator = serverDemo(serial).getGenerator(0);
  generator.setSignalType(kDemoConstantSignal);
  generator.setNoiseEnabled(false);
  ASSERT_EQ(zorvan_hw_oscilloscope_set_measure_mode(scope, kRemoteStreamModeBit), kRemoteStreamModeBit);
  zorvan_hw_oscilloscope_set_sample_rate(scope, 100e3);
  zorvan_hw_oscilloscope_set_record_length(scope, 1000);
  const uint16_t channels = zorvan_hw_oscilloscope_get_channel_count(scope);
  for (uint16_t ch = 0; ch < channels; ++ch)
    zorvan_hw_oscilloscope_channel_set_enabled(scope, ch, ch == 0);
  std::vector<uint8_t> previous;
  for (int measurement = 0; measurement < 6; ++measurement) {
    // The offsets run 0, -0.1, 0.2, -0.3, 0.4, -0.5. Neighbours differ by at least 0.1 and change
    // sign, so a sample left from the measurement before stands out.
    SCOPED_TRACE(measurement);
    // The level numbers the measurement.
    generator.setOffset(0.1 * (measurement % 2 == 0 ? measurement : -measurement));
    ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope)) << zorvan_hw_get_last_status_str();
    for (int record = 0; record < 2; ++record) {
      ASSERT_TRUE(eventually([&] { return zorvan_hw_oscilloscope_is_data_ready(scope); }));
      const std::vector<uint8_t> bytes = readRecord(scope);
      ASSERT_FALSE(bytes.empty());
      // The record holds 1,000 samples, so the size gives the width: 2,000 bytes mean 2 per
      // sample.
      const size_t width = bytes.size() / 1000;
      // Compares every later sample with the first, which catches a mix of two levels within a
      // record.
      for (size_t i = width; i < bytes.size(); i += width)
        ASSERT_TRUE(std::equal(bytes.begin(), bytes.begin() + width, bytes.begin() + i))
            << "sample " << i / width << " is of another level";
      const std::vector<uint8_t> first(bytes.begin(), bytes.begin() + width);
      // Catches a record made up entirely of old samples, which the loop above would accept. In
      // the first measurement previous is empty and differs from any sample.
      EXPECT_NE(first, previous) << "a sample of the last measurement";
      // Kept after the second record only, so that both records are compared with the measurement
      // before and not with each other.
      if (record == 1)
        previous = first;
    }
    zorvan_hw_oscilloscope_stop(scope);
  }
}

TEST_F(RemoteMeasurementServer, ACutDataAnswerFailsTheReadAndRemovesTheScopeAtOnce) {
  uint32_t serial = 0;
  const uint32_t scope = remoteScope(kKxf, serial);
  RemoteEventLog log;
  zorvan_hw_object_set_event_callback(scope, &RemoteEventLog::record, &log);
  configureBlock(scope, 1000);
  ASSERT_TRUE(zorvan_hw_oscilloscope_start(scope));
  ASSERT_TRUE(eventually([&] { return zorvan_hw_oscilloscope_is_data_ready(scope); }));
  // Armed once the block is ready and just before the read, so that the answer cut short is the
  // one to this read.
  m_simulated->cutNextDataAnswer(100);
  std::vector<uint8_t> bytes(8000);
  void* buffers[] = {bytes.data()};
  // A steady clock, so that a change of the system time can't distort the measured wait.
  const auto began = std::chrono::steady_clock::now();
  EXPECT_EQ(zorvan_hw_oscilloscope_get_data_raw(scope, buffers, 1, 0, 1000), 0u);
  // Read straight after the failed call, before another call can replace the status.
  EXPECT_NE(zorvan_hw_get_last_status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(20))
      << "the read waited for the data bound";
  // Exactly one removal is expected, although both the failed read and the lost connection could
  // report it.
  EXPECT_TRUE(eventually([&] { return log.count(1) == 1; })) << "no removal event";
  zorvan_hw_object_set_event_callback(scope, nullptr, nullptr);
}

}  // namespace
