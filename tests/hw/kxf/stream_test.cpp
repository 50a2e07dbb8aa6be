// KXF streams on the in-process host: the bus's endless counter source at
// producer speed, paced by a limit some buffers ahead of the reader; every
// channel's samples are the source's bytes in frame order.
#include "hw/kxf/kxf_driver_fixture.h"

#include <gtest/gtest.h>

#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

struct StreamCase {
  unsigned mask;
  uint8_t bits;
};

class KxfStreamTest : public KxfDriverFixture, public testing::WithParamInterface<StreamCase> {
protected:
  void SetUp() override { ASSERT_EQ(openWith("kxf_canonical"), 0); }
};

TEST_P(KxfStreamTest, EveryChannelsSamplesArriveInOrder) {
  constexpr uint32_t kRecord = 4096;
  constexpr uint32_t kBuffers = 15;
  constexpr uint32_t kAhead = 6;
  const StreamCase c = GetParam();
  OscilloscopeSettings s;
  s.measureMode = MeasureMode::Stream;
  s.resolution = c.bits;
  s.clockSource = 1;
  s.sampleRate = 1e6;
  s.recordLength = kRecord;
  s.channels.resize(4);
  std::vector<unsigned> enabled;
  for (unsigned ch = 0; ch < 4; ++ch) {
    s.channels[ch].enabled = (c.mask >> ch) & 1;
    s.channels[ch].coupling = 0;
    s.channels[ch].rangeIndex = 2;
    if (s.channels[ch].enabled)
      enabled.push_back(ch);
  }
  const uint32_t sample = c.bits == 8 ? 1 : 2;
  const uint64_t frame = enabled.size() * sample;
  const uint64_t bufferBytes = frame * kRecord;
  ASSERT_TRUE(scope().start(s, false));
  model->streamFromCounters(kAhead * bufferBytes);
  std::vector<std::vector<uint8_t>> storage(4, std::vector<uint8_t>(kRecord * sample));
  void* buffers[4] = {};
  for (unsigned ch : enabled)
    buffers[ch] = storage[ch].data();
  for (uint32_t k = 0; k < kBuffers; ++k) {
    ASSERT_TRUE(waitForEvent(Event::DataReady, k + 1)) << "buffer " << k;
    ASSERT_EQ(scope().readData(buffers, 4, 0, kRecord), kRecord) << "buffer " << k;
    // The model refuses register reads only while it knows a stream runs.
    ASSERT_TRUE(model->streaming()) << "buffer " << k;
    model->setStreamLimit((k + 1 + kAhead) * bufferBytes);
    for (size_t j = 0; j < enabled.size(); ++j)
      for (uint32_t i = 0; i < kRecord; ++i) {
        const uint64_t at = k * bufferBytes + i * frame + j * sample;
        uint32_t expected = UsbSim::UsbFunction::endlessByte(at);
        uint32_t actual = storage[enabled[j]][i * sample];
        if (sample == 2) {
          expected |= uint32_t{UsbSim::UsbFunction::endlessByte(at + 1)} << 8;
          actual |= uint32_t{storage[enabled[j]][i * sample + 1]} << 8;
        }
        ASSERT_EQ(actual, expected) << "buffer " << k << " channel " << enabled[j] << " sample "
                                    << i;
      }
  }
  // Device event 1 in a stream is an overflow.
  model->completeMeasurement();
  EXPECT_TRUE(waitForEvent(Event::DataOverflow, 1));
  EXPECT_TRUE(scope().stop());
  EXPECT_FALSE(model->streaming());
  EXPECT_EQ(model->readsWhileStreaming(), 0u);
}

// The model's own check behind the streams' last expectation: while it
// streams, a register read stalls and is counted; once the stream stops,
// reads are answered again.
using KxfStreamingModelTest = KxfFixture;

TEST_F(KxfStreamingModelTest, RegisterReadsWhileStreamingStallAndAreCounted) {
  auto fx3 = open();
  fx3->writeRegisterU8(24, 0x0E);  // the stream's arming value
  ASSERT_TRUE(model->streaming());
  EXPECT_ANY_THROW(fx3->readRegisterU8(8));
  EXPECT_EQ(model->readsWhileStreaming(), 1u);
  fx3->writeRegisterU8(19, 0);
  EXPECT_FALSE(model->streaming());
  EXPECT_NO_THROW(fx3->readRegisterU8(8));
  EXPECT_EQ(model->readsWhileStreaming(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Layouts, KxfStreamTest,
                         testing::Values(StreamCase{0x1, 8}, StreamCase{0x2, 16},
                                         StreamCase{0x5, 8}, StreamCase{0x3, 12},
                                         StreamCase{0xB, 8}, StreamCase{0xF, 14},
                                         StreamCase{0xF, 8}));

}  // namespace
