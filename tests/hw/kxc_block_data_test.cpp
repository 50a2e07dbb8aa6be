/*
 * Checks the raw samples a block measurement hands back against values worked out separately in
 * Python. The first test scripts trigger addresses into the instrument model, reads channels at
 * various starts and lengths, and gathers one oracle input line for each wanted channel; a single
 * Python run then answers them all. The second test goes through the device interface and places
 * the trigger so early that pre-samples are missing. In both, result i is compared with oracle
 * line i, so inputs and results must be appended in the same order.
 */
#include "devices/abstract_device.h"
#include "devices/oscilloscope.h"
#include "devices/oscilloscope_channel.h"
#include "hw/kxc_measurement_world.h"
#include "hw/usb_test_helpers.h"
#include "usb/kxc/acquisition_kxc.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;
using BlockScript = Zorvan::Test::Instruments::KxcMeasurementModel::Script;
using BlockSegment = Zorvan::Test::Instruments::KxcMeasurementModel::Segment;

namespace {

std::string segmentOracleScript() {
  std::ifstream in(testDataPath("hw/kxc_segment_oracle.py"));
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Widens raw bytes to 32-bit values so that both sample sizes compare with the oracle's numbers.
// The 16-bit words are copied out with memcpy because a byte buffer gives no alignment promise for
// uint16_t. The caller must supply at least count * size bytes.
std::vector<uint32_t> samplesOf(const std::vector<uint8_t>& bytes, uint32_t count, uint32_t size) {
  std::vector<uint32_t> values(count);
  for (uint32_t i = 0; i < count; ++i) {
    if (size == 2) {
      uint16_t word;
      std::memcpy(&word, bytes.data() + 2 * i, 2);
      values[i] = word;
    } else {
      values[i] = bytes[i];
    }
  }
  return values;
}

// Reading stops at the first thing that is not a number, so an empty line gives an empty vector.
std::vector<uint32_t> parsedSamples(const std::string& line) {
  std::istringstream in(line);
  std::vector<uint32_t> values;
  for (uint32_t v; in >> v;)
    values.push_back(v);
  return values;
}

}  // namespace

TEST(KxcBlockData, SamplesEqualTheSegmentExtraction) {
  struct Read {
    // One entry for one-channel rows and two for two-channel rows; a false entry leaves that
    // channel's buffer pointer null in the read.
    std::vector<bool> wanted;  // per channel
    uint32_t start;
    uint32_t length;
  };
  struct Row {
    std::string name;
    bool twoChannels;
    uint8_t bits;
    std::vector<uint32_t> addresses;  // one segment each
    std::vector<Read> reads;
  };
  // Every row lists as many reads as addresses. The measurements below use a record length of
  // 1000, so a read such as start 700, length 900 runs past the record's end, and start 1500
  // begins beyond it.
  const std::vector<Row> rows = {
    {"one channel, 12 bits, start and length wrap", false, 12, {0x123, 0x4000077, 0x3},
     {{{true}, 0, 1000}, {{true}, 700, 900}, {{true}, 5, 4000}}},
    {"one channel, 8 bits", false, 8, {0x200, 0x201}, {{{true}, 0, 1000}, {{true}, 333, 1000}}},
    {"one channel, 16 bits", false, 16, {0x321, 0x4000123}, {{{true}, 17, 990}, {{true}, 1500, 600}}},
    {"two channels, 12 bits, channel 0 skipped while its ring holds data", true, 12,
     {0x10, 0x4000020, 0x30},
     {{{true, true}, 0, 1000}, {{false, true}, 100, 800}, {{true, true}, 999, 2000}}},
    {"two channels, 8 bits, only channel 1", true, 8, {0x40, 0x50},
     {{{false, true}, 0, 1000}, {{false, true}, 10, 1000}}},
  };
  // One oracle run for every read: its input lines, and what each read gave.
  std::string input;
  // names and got grow together, one entry per oracle input line, so the same index finds the
  // label, the samples and the answer.
  std::vector<std::string> names;
  std::vector<std::vector<uint32_t>> got;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    KxcMeasurementRig rig;
    rig.sendEvents(false, true);
    std::vector<BlockSegment> segments;
    for (uint32_t a : row.addresses)
      segments.push_back({a, 0, 0, 0, 0, 0});
    rig.measurement.setScripts({BlockScript{segments, 0, {}}});
    const auto segmentCount = static_cast<uint32_t>(row.addresses.size());
    // The measuring helper can raise fatal failures, which only leave the helper itself; this
    // wrapper ends the test as well, so that no data is read after a failed measurement.
    ASSERT_NO_FATAL_FAILURE(rig.measure(
      kxcMeasurementSettings(row.twoChannels ? 4e7 : row.bits == 16 ? 6.25e6 : 1e8, row.twoChannels,
                             row.bits, 1000,
                             segmentCount)));
    // Only 8-bit samples take one byte; 12-bit and 16-bit samples both take two.
    const uint32_t size = row.bits == 8 ? 1 : 2;
    const uint64_t positionPeriod = rig.scope->getSamplePositionPeriod();
    // With two channels the period doubles and half is the position period again: for a position
    // period P the oracle gets 2P and P. With one channel it gets P and P.
    const uint64_t period = positionPeriod * (row.twoChannels ? 2 : 1);
    const uint64_t half = row.twoChannels ? period / 2 : period;
    for (size_t k = 0; k < row.reads.size(); ++k) {
      const Read& read = row.reads[k];
      const uint64_t position = rig.scope->getSamplePosition();
      // Two bytes per sample are reserved even for 8-bit rows, so one allocation fits either size.
      std::vector<std::vector<uint8_t>> bytes(2, std::vector<uint8_t>(size_t{read.length} * 2, 0));
      void* buffers[2] = {nullptr, nullptr};
      for (size_t c = 0; c < read.wanted.size(); ++c) {
        if (!read.wanted[c])
          continue;
        buffers[c] = bytes[c].data();
        // 0 stands for the one-channel layout, 1 and 2 for channels 0 and 1 of the two-channel
        // layout.
        const unsigned selector = row.twoChannels ? 1 + static_cast<unsigned>(c) : 0;
        // The input must be written in the same channel order as the results are collected after
        // the read. For read 1 of the two-channel 12-bit row, channel 0 is skipped and channel 1
        // gives a line that starts with "2 1" and carries start 100 and length 800.
        input += std::to_string(selector) + " " + std::to_string(k) + " " +
                 std::to_string(period) + " " + std::to_string(half) + " " +
                 std::to_string(read.start) + " " + std::to_string(read.length) + " " +
                 std::to_string(position) + " 500 " + std::to_string(size) + "\n";
      }
      // The returned count, not the requested length, decides how many samples are compared, so a
      // short read shows up as a size mismatch with the oracle's line.
      const uint32_t count = rig.scope->readData(buffers, 2, read.start, read.length);
      for (size_t c = 0; c < read.wanted.size(); ++c) {
        if (!read.wanted[c])
          continue;
        names.push_back(row.name + ", read " + std::to_string(k) + ", channel " + std::to_string(c));
        got.push_back(samplesOf(bytes[c], count, size));
      }
    }
  }
  std::istringstream lines(runPython(segmentOracleScript(), input));
  for (size_t i = 0; i < got.size(); ++i) {
    // Declared inside the loop so that it starts empty each time; if the oracle printed too few
    // lines, the remaining results are compared with no samples instead of with an older line.
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(got[i], parsedSamples(line)) << names[i];
  }
}

// Records whose trigger came early, before the memory held the pre-samples
// asked for (and one so early that not even the margin before it was
// recorded): the device hands out every sample the memory holds and the raw
// zero for the rest, as numpy works it out from the trigger's position.
TEST(KxcBlockData, EarlyTriggerRecordsGiveEverySampleTheMemoryHolds) {
  constexpr uint64_t kLength = 1000;
  // With 500 pre-samples asked for and a margin of 24, position 100 leaves 76 valid pre-samples
  // and 424 zeros, position 400 leaves 376 and 124, and position 10 leaves none and 500 zeros.
  const uint32_t positions[] = {100, 400, 10};
  std::string input;
  std::vector<std::vector<uint16_t>> got;
  for (const uint32_t position : positions) {
    SCOPED_TRACE(position);
    KxcMeasurementRig rig;
    rig.sendEvents(true, true);
    auto device = AbstractDevice::create<Oscilloscope>(rig.hardware.oscilloscope, false);
    device->setMeasureMode(MeasureMode::Block);
    device->setResolution(12);
    device->setSampleRate(1e7);
    device->setRecordLength(kLength);
    // Half of 1000 samples lie before the trigger; the oracle's length // 2 relies on this ratio.
    device->setPreSampleRatio(0.5);
    device->setPresamplesValid(true);
    device->setTriggerTimeout(1.0);
    device->getChannel(0)->setEnabled(true);
    device->getChannel(1)->setEnabled(false);
    // A first measurement gives the memory's layout for these settings.
    rig.measurement.setScripts({BlockScript{{BlockSegment{}}, 0, {}}});
    device->start();
    ASSERT_TRUE(eventually([&] { return device->isDataReady(); }, std::chrono::seconds(20)));
    const auto period = static_cast<uint32_t>(rig.scope->getSamplePositionPeriod());
    const uint32_t spc = samplesPerClockKXC(rig.scope->getAdcMode());
    // The address computed below subtracts clocks and a sample position from the same period,
    // which only adds up when one clock yields one sample.
    ASSERT_EQ(spc, 1u);
    // The trigger's position is the period less seven clocks less its
    // address.
    rig.measurement.setScripts(
      {BlockScript{{BlockSegment{period - 7 - position, 0, 0, 0, 0, 0}}, 0, {}}});
    device->start();
    ASSERT_TRUE(eventually([&] { return device->isDataReady(); }, std::chrono::seconds(20)));
    // The filler is larger than any 12-bit sample, so an element that was never written cannot
    // pass for data.
    std::vector<uint16_t> samples(kLength, 0xDEAD);
    void* buffers[1] = {samples.data()};
    EXPECT_EQ(device->getDataRaw(buffers, 1, 0, kLength), kLength);
    got.push_back(samples);
    input += std::to_string(period) + " " + std::to_string(position) + " " +
             std::to_string(kLength) + " " + std::to_string(rig.scope->getDataRawValueZero(0)) +
             "\n";
  }
  // At position 100 the trigger sample has index 500 and memory word 100, so its value is 700 >> 4
  // = 43. Index 0 would be word -400, which the modulo wraps to the end of the ring; the last
  // assignment replaces it and all other samples before index 424 with the raw zero.
  const std::string oracle = R"(
import sys
import numpy as np
for line in sys.stdin:
    period, position, length, zero = map(int, line.split())
    pre = length // 2
    # The memory holds what came after the start less a margin of 24.
    valid = min(pre, max(position - 24, 0))
    index = np.arange(length)
    memory = (index - pre + position) % period
    # Numbered memory words hold the 12-bit samples in their upper bits.
    samples = ((memory * 7) % 65536) >> 4
    samples[index < pre - valid] = zero
    print(" ".join(str(int(v)) for v in samples))
)";
  std::istringstream lines(runPython(oracle, input));
  for (size_t k = 0; k < got.size(); ++k) {
    std::string line;
    ASSERT_TRUE(std::getline(lines, line));
    const std::vector<uint32_t> want = parsedSamples(line);
    ASSERT_EQ(want.size(), got[k].size());
    // Differences are counted and reported once per record, since a shifted record could otherwise
    // print up to 1000 failures. first starts one past the end, meaning none found.
    size_t wrong = 0;
    size_t first = want.size();
    for (size_t i = 0; i < want.size(); ++i)
      if (got[k][i] != want[i]) {
        ++wrong;
        first = std::min(first, i);
      }
    EXPECT_EQ(wrong, 0u) << "trigger at " << positions[k] << ": first wrong sample " << first;
  }
}
