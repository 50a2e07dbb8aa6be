// Clocks, LinkTest, data reads and the channel functions of the
// oscilloscope part of the C interface, over fake items whose drivers
// script capabilities, verification answers and data.

#include "hw/oscilloscope_exports_fixture.h"

#include <array>
#include <cmath>
#include <functional>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// Numbers by which the C interface knows the clock sources. They are taken one at a time by the
// setter and by the _ex frequency list.
constexpr uint32_t kExternal = 1;
constexpr uint32_t kInternal = 2;
// A clock output, not a source. The same number 4 is refused when it is given as a clock source,
// so the two sets must not be mixed.
constexpr uint32_t kFixedFrequency = 4;

// Builds samples that tell where they came from: sample i holds offset + i, so a value read back
// shows both its channel and its position. Offset plus count must stay within int16_t; the largest
// use here, offset 700 with 1000 samples, ends at 1699.
std::vector<int16_t> ramp(size_t count, int16_t offset) {
  std::vector<int16_t> samples(count);
  for (size_t i = 0; i < count; ++i)
    samples[i] = static_cast<int16_t>(offset + static_cast<int16_t>(i));
  return samples;
}

TEST_F(ScopeExports, ClockSourcesOutputsAndTheirFrequencies) {
  OscilloscopeCapabilities capabilities = fakeCapabilities();
  // Two output frequencies with a gap between them, so that a request can fall below, between, on
  // and above the entries.
  capabilities.clockOutputFrequencies = {10e6, 20e6};
  const uint32_t handle = open(capabilities);
  ASSERT_EQ(zorvan_hw_oscilloscope_get_clock_source(handle), kInternal);
  // A refused source answers with the one in force, here still the internal clock the scope opened
  // with.
  EXPECT_EQ(zorvan_hw_oscilloscope_set_clock_source(handle, 4), kInternal);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);

  // With the internal clock only the _ex list answers for the external one.
  double list[2] = {0, 0};
  EXPECT_EQ(zorvan_hw_oscilloscope_get_clock_source_frequencies(handle, list, 2), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(zorvan_hw_oscilloscope_get_clock_source_frequency(handle), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  // The request of 10 MHz is in the external clock's list, yet it is refused because the internal
  // clock is the one selected. The answer is 0, as there is no source frequency in force to fall
  // back to.
  EXPECT_EQ(zorvan_hw_oscilloscope_set_clock_source_frequency(handle, 10e6), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  // Naming the external source gets its list without switching to it; the fake capabilities hold
  // one entry, 10 MHz.
  EXPECT_EQ(zorvan_hw_oscilloscope_get_clock_source_frequencies_ex(handle, kExternal, list, 2), 1u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(list[0], 10e6);
  // The internal clock is a valid source that has no frequencies to choose from, so it is "not
  // supported", while the unknown source 4 below is an "invalid value".
  EXPECT_EQ(zorvan_hw_oscilloscope_get_clock_source_frequencies_ex(handle, kInternal, list, 2), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(zorvan_hw_oscilloscope_get_clock_source_frequencies_ex(handle, 4, list, 2), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);

  // An output the scope lacks is refused; the fixed frequency picks from
  // the list and judges by its ends.
  EXPECT_EQ(zorvan_hw_oscilloscope_set_clock_output(handle, 2), 1u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  // Asserted, because the frequency requests below make sense only while the fixed frequency
  // output is selected.
  ASSERT_EQ(zorvan_hw_oscilloscope_set_clock_output(handle, kFixedFrequency), kFixedFrequency);
  struct Case {
    double request;
    double chosen;
    int32_t status;
  };
  // With the list {10, 20} MHz, 15 lies between the entries and goes up to 20 as "modified". 50 is
  // past the last entry and 1 is below the first, so they become 20 and 10 as "clipped". 20 is an
  // exact hit. That case stands last on purpose for the next check, which needs 20 MHz in force.
  for (const Case c : {Case{15e6, 20e6, ZORVAN_HW_STATUS_VALUE_MODIFIED},
                       Case{50e6, 20e6, ZORVAN_HW_STATUS_VALUE_CLIPPED},
                       Case{1e6, 10e6, ZORVAN_HW_STATUS_VALUE_CLIPPED},
                       Case{20e6, 20e6, ZORVAN_HW_STATUS_SUCCESS}}) {
    EXPECT_EQ(zorvan_hw_oscilloscope_set_clock_output_frequency(handle, c.request), c.chosen)
        << c.request;
    EXPECT_EQ(status(), c.status) << c.request;
  }
  // Zero is refused and the answer is the frequency in force, the 20 MHz left by the last case of
  // the loop.
  EXPECT_EQ(zorvan_hw_oscilloscope_set_clock_output_frequency(handle, 0), 20e6);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  // A null list of length 0 only asks for the count, so a caller can size its buffer first.
  EXPECT_EQ(zorvan_hw_oscilloscope_get_clock_output_frequencies(handle, nullptr, 0), 2u);

  // An external source without a frequency list has nothing to choose from.
  OscilloscopeCapabilities empty = fakeCapabilities();
  empty.clockSourceFrequencies.clear();
  const uint32_t bare = open(empty);
  // The external source itself is accepted even with an empty list. The refusals below therefore
  // come from the missing frequencies and not from the selected source, unlike the ones at the
  // start of the test.
  ASSERT_EQ(zorvan_hw_oscilloscope_set_clock_source(bare, kExternal), kExternal);
  EXPECT_EQ(zorvan_hw_oscilloscope_set_clock_source_frequency(bare, 10e6), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(zorvan_hw_oscilloscope_get_clock_source_frequency(bare), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
}

TEST_F(ScopeExports, LinkTestResultsComeOnceAndConverted) {
  // The plain fake capabilities have no LinkTest, so starting one reports the missing feature.
  const uint32_t without = open();
  EXPECT_FALSE(zorvan_hw_oscilloscope_start_linktest(without));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);

  OscilloscopeCapabilities capabilities = fakeCapabilities(4);
  for (auto& channel : capabilities.channels)
    channel.hasLinkTest = true;
  const uint32_t handle = open(capabilities);
  // One raw result for each of the four channels. The 7 is deliberately outside the results that
  // pass through unchanged, to show what becomes of such a value.
  driver->setLinkTestData(std::vector<uint8_t>{0, 1, 2, 7});
  ASSERT_TRUE(zorvan_hw_oscilloscope_start_linktest(handle));
  // The fake finishes a LinkTest only when told to. The completion must be posted after the start
  // and its events waited for before the scope is asked whether it is completed.
  driver->postDataReady();
  driver->waitForEvents();
  EXPECT_TRUE(zorvan_hw_oscilloscope_is_linktest_completed(handle));
  // One element longer than the scope has channels and filled with 9, a value that no result here
  // takes, so untouched elements can be recognised.
  std::array<int8_t, 5> results{9, 9, 9, 9, 9};
  EXPECT_EQ(zorvan_hw_oscilloscope_get_linktest_data(handle, results.data(), 5), 4u);
  // The raw 0, 1 and 2 arrive as they are, the 7 becomes 0, and the fifth element keeps its 9
  // because only four channels were written.
  EXPECT_EQ(results, (std::array<int8_t, 5>{0, 1, 2, 0, 9}));
  // The first read took the results. A second one finds none, and the scope no longer counts as
  // completed either.
  EXPECT_EQ(zorvan_hw_oscilloscope_get_linktest_data(handle, results.data(), 5), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  EXPECT_FALSE(zorvan_hw_oscilloscope_is_linktest_completed(handle));

  // A well-formed channel set that selects nothing is "unsuccessful", whereas a null set or one of
  // length 0 below is an "invalid value".
  const bool none[] = {false, false, false, false};
  EXPECT_FALSE(zorvan_hw_oscilloscope_start_linktest_ex(handle, none, 4));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  EXPECT_STREQ(zorvan_hw_get_last_status_str(), "UNSUCCESSFUL");
  EXPECT_FALSE(zorvan_hw_oscilloscope_start_linktest_ex(handle, nullptr, 4));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_FALSE(zorvan_hw_oscilloscope_start_linktest_ex(handle, none, 0));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  // Two entries for a scope with four channels: a shorter set is accepted. The settings handed to
  // the driver show that the selection reached it, with channel 0 off and channel 1 on.
  const bool second[] = {false, true};
  EXPECT_TRUE(zorvan_hw_oscilloscope_start_linktest_ex(handle, second, 2));
  EXPECT_FALSE(driver->lastStartSettings().channels[0].enabled);
  EXPECT_TRUE(driver->lastStartSettings().channels[1].enabled);
}

// Fixture for the read tests, which need data whose every value is known in advance. It holds no
// state of its own; the fake driver it fills belongs to the base fixture.
class ScopeData : public ScopeExports {
protected:
  // Eight channels of 1000 samples, channel i holding 100 * i + sample.
  uint32_t openEight() {
    const uint32_t handle = open(fakeCapabilities(8));
    // The driver is the fake behind the handle just opened, so the data must be set after open().
    // Channel 7 runs from 700 to 1699, and the three numbers after the ramp are the raw minimum,
    // zero and maximum.
    for (uint16_t i = 0; i < 8; ++i)
      driver->setChannelData(i, fakeChannelData(DataRawType::Int16,
                                                ramp(1000, static_cast<int16_t>(100 * i)), -32768,
                                                0, 32767));
    // The record length matches the length of the ramps, which makes sample 1000 the end that
    // reads are clipped to.
    EXPECT_EQ(zorvan_hw_oscilloscope_set_record_length(handle, 1000), 1000u);
    // Fixed ranges, so that every read scales alike.
    for (uint16_t i = 0; i < 8; ++i)
      EXPECT_FALSE(zorvan_hw_oscilloscope_channel_set_auto_ranging(handle, i, false));
    return handle;
  }
};

TEST_F(ScopeData, EachMeasurementIsReadOnceAndShortReadsAreClipped) {
  const uint32_t handle = openEight();
  std::vector<float> samples(300, -7.0f);
  float* buffers[] = {samples.data()};
  // Nothing has been measured yet, so there is nothing to read and the call fails without being an
  // invalid request.
  EXPECT_EQ(zorvan_hw_oscilloscope_get_data(handle, buffers, 1, 0, 300), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);

  measure(handle);
  // From sample 900 on only 1000 - 900 = 100 of the 300 requested samples exist. The short read is
  // still a success of sorts: the count says how many arrived and the status says "clipped".
  EXPECT_EQ(zorvan_hw_oscilloscope_get_data(handle, buffers, 1, 900, 300), 100u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_CLIPPED);
  // The read before took the whole measurement although it copied only its last 100 samples. The
  // rest cannot be fetched afterwards; a new measurement is needed.
  EXPECT_EQ(zorvan_hw_oscilloscope_get_data(handle, buffers, 1, 0, 300), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);

  // A null array is refused before the measurement is taken.
  measure(handle);
  EXPECT_EQ(zorvan_hw_oscilloscope_get_data(handle, nullptr, 1, 0, 300), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_EQ(zorvan_hw_oscilloscope_get_data_raw(handle, nullptr, 1, 0, 300), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  // Both refused calls left the measurement in place, which the raw read below then takes in full.
  EXPECT_TRUE(zorvan_hw_oscilloscope_is_data_ready(handle));
  std::vector<int16_t> raw(300, -7);
  void* rawBuffers[] = {raw.data()};
  EXPECT_EQ(zorvan_hw_oscilloscope_get_data_raw(handle, rawBuffers, 1, 0, 300), 300u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  // Raw samples come without scaling, so sample 299 of channel 0 is the ramp value 0 + 299.
  EXPECT_EQ(raw[299], 299);
}

// The forms with one pointer per channel, by the number of channels.
uint64_t readFloats(uint32_t h, const std::vector<float*>& p, uint64_t start, uint64_t length) {
  // The vector must hold one to eight pointers: whatever is not one to seven goes to the
  // eight-channel form, which reads p[0] to p[7]. Null pointers are passed on unchanged, as that
  // is how a channel is left out.
  switch (p.size()) {
  case 1: return zorvan_hw_oscilloscope_get_data_1ch(h, p[0], start, length);
  case 2: return zorvan_hw_oscilloscope_get_data_2ch(h, p[0], p[1], start, length);
  case 3: return zorvan_hw_oscilloscope_get_data_3ch(h, p[0], p[1], p[2], start, length);
  case 4: return zorvan_hw_oscilloscope_get_data_4ch(h, p[0], p[1], p[2], p[3], start, length);
  case 5:
    return zorvan_hw_oscilloscope_get_data_5ch(h, p[0], p[1], p[2], p[3], p[4], start, length);
  case 6:
    return zorvan_hw_oscilloscope_get_data_6ch(h, p[0], p[1], p[2], p[3], p[4], p[5], start,
                                               length);
  case 7:
    return zorvan_hw_oscilloscope_get_data_7ch(h, p[0], p[1], p[2], p[3], p[4], p[5], p[6], start,
                                               length);
  default:
    return zorvan_hw_oscilloscope_get_data_8ch(h, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7],
                                               start, length);
  }
}

// The raw twin of readFloats, with the same precondition of one to eight pointers. The pointers
// are untyped because the sample type depends on the channel's raw data type; each buffer must fit
// that type.
uint64_t readRaws(uint32_t h, const std::vector<void*>& p, uint64_t start, uint64_t length) {
  switch (p.size()) {
  case 1: return zorvan_hw_oscilloscope_get_data_raw_1ch(h, p[0], start, length);
  case 2: return zorvan_hw_oscilloscope_get_data_raw_2ch(h, p[0], p[1], start, length);
  case 3: return zorvan_hw_oscilloscope_get_data_raw_3ch(h, p[0], p[1], p[2], start, length);
  case 4:
    return zorvan_hw_oscilloscope_get_data_raw_4ch(h, p[0], p[1], p[2], p[3], start, length);
  case 5:
    return zorvan_hw_oscilloscope_get_data_raw_5ch(h, p[0], p[1], p[2], p[3], p[4], start,
                                                   length);
  case 6:
    return zorvan_hw_oscilloscope_get_data_raw_6ch(h, p[0], p[1], p[2], p[3], p[4], p[5], start,
                                                   length);
  case 7:
    return zorvan_hw_oscilloscope_get_data_raw_7ch(h, p[0], p[1], p[2], p[3], p[4], p[5], p[6],
                                                   start, length);
  default:
    return zorvan_hw_oscilloscope_get_data_raw_8ch(h, p[0], p[1], p[2], p[3], p[4], p[5], p[6],
                                                   p[7], start, length);
  }
}

TEST_F(ScopeData, EachChannelFormReadsAsTheArrayForm) {
  const uint32_t handle = openEight();
  for (size_t n = 1; n <= 8; ++n) {
    // The second pointer is left out in one of the reads: that channel is
    // skipped, the count stays.
    for (const bool skipSecond : {false, true}) {
      // With a single channel there is no second pointer to leave out, so that round would only
      // repeat the first one.
      if (skipSecond && n < 2)
        continue;
      // The buffers are longer than any read can fill, and both sets start as copies with the same
      // filler. Comparing them whole therefore also checks that neither form writes past the
      // samples it reports or touches a skipped channel.
      std::vector<std::vector<float>> viaArray(n, std::vector<float>(1200, -9.0f));
      std::vector<std::vector<float>> viaForm = viaArray;
      std::vector<float*> arrayPointers(n), formPointers(n);
      for (size_t i = 0; i < n; ++i) {
        const bool skipped = skipSecond && i == 1;
        arrayPointers[i] = skipped ? nullptr : viaArray[i].data();
        formPointers[i] = skipped ? nullptr : viaForm[i].data();
      }
      // Every read uses up its measurement, so each of the two forms needs one of its own. The
      // fake delivers the same ramps each time, which is what makes the results comparable.
      measure(handle);
      const uint64_t expected =
          zorvan_hw_oscilloscope_get_data(handle, arrayPointers.data(),
                                          static_cast<uint16_t>(n), 100, 1200);
      // Kept before the next measurement, because later calls replace the last status.
      const int32_t expectedStatus = status();
      measure(handle);
      EXPECT_EQ(readFloats(handle, formPointers, 100, 1200), expected) << n;
      EXPECT_EQ(status(), expectedStatus) << n;
      // Starting at sample 100 leaves 1000 - 100 = 900 of the 1200 requested samples. The fixed
      // number guards against both forms agreeing on a wrong count.
      EXPECT_EQ(expected, 900u);
      // Compared inside EXPECT_TRUE, so a failure reports the channel count n and not the contents
      // of the sample buffers.
      EXPECT_TRUE(viaForm == viaArray) << n;

      // The raw round reads the record exactly, 0 to 1000, so unlike the float round it must end
      // with plain success. The int16_t buffers match the raw type openEight() gives its channels.
      std::vector<std::vector<int16_t>> rawArray(n, std::vector<int16_t>(1000, -9));
      std::vector<std::vector<int16_t>> rawForm = rawArray;
      std::vector<void*> rawArrayPointers(n), rawFormPointers(n);
      for (size_t i = 0; i < n; ++i) {
        const bool skipped = skipSecond && i == 1;
        rawArrayPointers[i] = skipped ? nullptr : rawArray[i].data();
        rawFormPointers[i] = skipped ? nullptr : rawForm[i].data();
      }
      measure(handle);
      EXPECT_EQ(zorvan_hw_oscilloscope_get_data_raw(handle, rawArrayPointers.data(),
                                                    static_cast<uint16_t>(n), 0, 1000),
                1000u);
      measure(handle);
      EXPECT_EQ(readRaws(handle, rawFormPointers, 0, 1000), 1000u) << n;
      EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
      EXPECT_TRUE(rawForm == rawArray) << n;
      // Checks the last channel against the ramp itself, not just one form against the other: with
      // n = 8 sample 10 of channel 7 is 100 * 7 + 10 = 710. Only for n = 2 is the last channel
      // also the skipped one, and then its filler of -9 must still be there.
      EXPECT_EQ(rawForm[n - 1][10], skipSecond && n == 2 ? -9 : 100 * (int(n) - 1) + 10) << n;
    }
  }
}

TEST_F(ScopeData, RangesOfTheLastMeasurement) {
  const uint32_t handle = openEight();
  // Gives channel 1 unsigned data with its zero in the middle of the range, so that raw minimum,
  // zero and maximum are three different numbers. It has to be in place before the measurement is
  // made.
  driver->setChannelData(1, fakeChannelData(DataRawType::UInt8, std::vector<uint8_t>(10), 0, 128,
                                            255));
  measure(handle);
  double min = 5, max = 5;
  // Either bound may be left out by passing null; the one asked for must equal what the
  // single-value function answers.
  zorvan_hw_oscilloscope_channel_get_data_value_range(handle, 0, &min, nullptr);
  EXPECT_EQ(min, zorvan_hw_oscilloscope_channel_get_data_value_min(handle, 0));
  EXPECT_EQ(max, 5);
  // The starting values of 1 differ from the expected 0 and 255, so both checks below prove that
  // the call wrote them.
  int64_t rawMin = 1, rawZero = 1, rawMax = 1;
  zorvan_hw_oscilloscope_channel_get_data_raw_value_range(handle, 1, &rawMin, nullptr, &rawMax);
  EXPECT_EQ(rawMin, 0);
  EXPECT_EQ(rawZero, 1);
  EXPECT_EQ(rawMax, 255);
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_get_data_raw_value_zero(handle, 1), 128);
  // The raw type comes back as a bit, and unsigned 8-bit data answers with bit 4.
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_get_data_raw_type(handle, 1), 1u << 4);
  driver->setChannelData(2, fakeChannelData(static_cast<DataRawType>(11), std::vector<uint8_t>(1),
                                            0, 0, 0));
  // Plants a different status first. The success checked below can then only come from the call
  // itself, which answers 0, no type bit at all, without treating that as an error.
  set_status(ZORVAN_HW_STATUS_VALUE_MODIFIED);
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_get_data_raw_type(handle, 2), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
}

TEST_F(ScopeExports, RangesBandwidthsAndCouplings) {
  OscilloscopeCapabilities capabilities = fakeCapabilities(2);
  // Channel 1 is stripped of its bandwidths, impedance and connector to show the refusals, while
  // channel 0 keeps the full set for the value checks.
  capabilities.channels[1].bandwidths.clear();
  capabilities.channels[1].impedance = 0;
  capabilities.channels[1].connectorType = 4;
  const uint32_t handle = open(capabilities);
  // Starts the cases from a known range that none of them asks for, so each answer comes from the
  // request and not from a setting already in force.
  ASSERT_EQ(zorvan_hw_oscilloscope_channel_set_range(handle, 0, 8), 8.0);
  struct RangeCase {
    double request;
    double chosen;
    int32_t status;
  };
  // 2.0000000005 is close enough to count as the 2 V range itself, with no "modified" status. 2.5
  // goes up to the next larger range, 4, and 100 is cut to the largest, 80. The refused requests
  // 0, -1 and NaN follow that one because they must answer with the range in force, which is 80 by
  // then.
  for (const RangeCase c : {RangeCase{2, 2, ZORVAN_HW_STATUS_SUCCESS},
                            RangeCase{2.0000000005, 2, ZORVAN_HW_STATUS_SUCCESS},
                            RangeCase{2.5, 4, ZORVAN_HW_STATUS_VALUE_MODIFIED},
                            RangeCase{100, 80, ZORVAN_HW_STATUS_VALUE_CLIPPED},
                            RangeCase{0, 80, ZORVAN_HW_STATUS_INVALID_VALUE},
                            RangeCase{-1, 80, ZORVAN_HW_STATUS_INVALID_VALUE},
                            RangeCase{std::nan(""), 80, ZORVAN_HW_STATUS_INVALID_VALUE}}) {
    EXPECT_EQ(zorvan_hw_oscilloscope_channel_set_range(handle, 0, c.request), c.chosen)
        << c.request;
    EXPECT_EQ(status(), c.status) << c.request;
  }
  // The same rules on the bandwidth list: 150 MHz goes up to 200 MHz as "modified", 500 MHz is
  // past the end and "clipped", and 0 is refused with the 200 MHz in force as the answer.
  for (const RangeCase c : {RangeCase{1.5e8, 2e8, ZORVAN_HW_STATUS_VALUE_MODIFIED},
                            RangeCase{5e8, 2e8, ZORVAN_HW_STATUS_VALUE_CLIPPED},
                            RangeCase{0, 2e8, ZORVAN_HW_STATUS_INVALID_VALUE}}) {
    EXPECT_EQ(zorvan_hw_oscilloscope_channel_set_bandwidth(handle, 0, c.request), c.chosen)
        << c.request;
    EXPECT_EQ(status(), c.status) << c.request;
  }
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_set_bandwidth(handle, 1, 1e6), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  // Asking for the list of a channel without bandwidths is no error: it is an empty list with
  // success. Only setting a bandwidth there is "not supported".
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_get_bandwidths(handle, 1, nullptr, 0), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_get_impedance(handle, 1), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_get_connector_type(handle, 1), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_get_connector_type(handle, 0), 1u);

  // Couplings: DC and AC only.
  for (const uint64_t mask : {uint64_t{0}, uint64_t{3}, uint64_t{1} << 5, uint64_t{4}}) {
    EXPECT_EQ(zorvan_hw_oscilloscope_channel_set_coupling(handle, 0, mask), 1u) << mask;
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE) << mask;
  }
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_set_coupling(handle, 0, 2), 2u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_get_ranges_ex(handle, 0, 4, nullptr, 0), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  double ranges[2];
  // The channel is on AC by now, but the question names DC and is answered for that. The count is
  // the full nine ranges although the buffer takes only two, so a caller must not use the returned
  // count as the number of entries written.
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_get_ranges_ex(handle, 0, 1, ranges, 2), 9u);
  EXPECT_EQ(ranges[1], 0.4);
}

TEST_F(ScopeExports, StreamModeLeavesOnlyThreeTriggerQuestions) {
  const uint32_t handle = open();
  ASSERT_EQ(zorvan_hw_oscilloscope_set_measure_mode(handle, kStream), kStream);
  // The calls are wrapped so that one loop can check them all; their results are dropped, as only
  // the status matters here. The last entry is no trigger function: auto ranging is refused in
  // stream mode as well.
  const std::vector<std::function<void()>> calls = {
      [&] { zorvan_hw_oscilloscope_channel_trigger_get_enabled(handle, 0); },
      [&] { zorvan_hw_oscilloscope_channel_trigger_set_enabled(handle, 0, true); },
      [&] { zorvan_hw_oscilloscope_channel_trigger_get_kinds(handle, 0); },
      [&] { zorvan_hw_oscilloscope_channel_trigger_get_kinds_ex(handle, 0, kStream); },
      [&] { zorvan_hw_oscilloscope_channel_trigger_get_kind(handle, 0); },
      [&] { zorvan_hw_oscilloscope_channel_trigger_set_kind(handle, 0, 1); },
      [&] { zorvan_hw_oscilloscope_channel_trigger_get_level_modes(handle, 0); },
      [&] { zorvan_hw_oscilloscope_channel_trigger_get_level_mode(handle, 0); },
      [&] { zorvan_hw_oscilloscope_channel_trigger_set_level_mode(handle, 0, 1); },
      [&] { zorvan_hw_oscilloscope_channel_trigger_get_level_count(handle, 0); },
      [&] { zorvan_hw_oscilloscope_channel_trigger_get_level(handle, 0, 0); },
      [&] { zorvan_hw_oscilloscope_channel_trigger_set_level(handle, 0, 0, 0.5); },
      [&] { zorvan_hw_oscilloscope_channel_trigger_get_hysteresis_count(handle, 0); },
      [&] { zorvan_hw_oscilloscope_channel_trigger_get_hysteresis(handle, 0, 0); },
      [&] { zorvan_hw_oscilloscope_channel_trigger_set_hysteresis(handle, 0, 0, 0.1); },
      [&] { zorvan_hw_oscilloscope_channel_trigger_get_conditions(handle, 0); },
      [&] { zorvan_hw_oscilloscope_channel_trigger_get_condition(handle, 0); },
      [&] { zorvan_hw_oscilloscope_channel_trigger_set_condition(handle, 0, 1); },
      [&] { zorvan_hw_oscilloscope_channel_trigger_get_time_count(handle, 0); },
      [&] { zorvan_hw_oscilloscope_channel_trigger_get_time(handle, 0, 0); },
      [&] { zorvan_hw_oscilloscope_channel_trigger_set_time(handle, 0, 0, 1e-3); },
      [&] { zorvan_hw_oscilloscope_channel_trigger_verify_time(handle, 0, 0, 1e-3); },
      [&] { zorvan_hw_oscilloscope_channel_set_auto_ranging(handle, 0, true); },
  };
  for (size_t i = 0; i < calls.size(); ++i) {
    calls[i]();
    // The printed index is the position in the list above and tells which call failed, so it
    // shifts when an entry is inserted.
    EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED) << i;
  }
  // These three are yes-or-no questions. In stream mode "no" is a proper answer to them, so they
  // succeed where the functions above refuse.
  EXPECT_FALSE(zorvan_hw_oscilloscope_channel_has_trigger(handle, 0));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_FALSE(zorvan_hw_oscilloscope_channel_trigger_is_available(handle, 0));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_FALSE(zorvan_hw_oscilloscope_channel_trigger_is_triggered(handle, 0));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  // The _ex forms answer for the mode given.
  EXPECT_TRUE(zorvan_hw_oscilloscope_channel_has_trigger_ex(handle, 0, 2));
  // 0x7FFF is bits 0 to 14, one for each trigger kind. Bit 15 lies just outside that set, which is
  // why asking for its conditions below is an invalid value.
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_trigger_get_kinds_ex(handle, 0, 2), 0x7FFFu);
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_trigger_get_conditions_ex(handle, 0, 2, 1), 1u);
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_trigger_get_conditions_ex(handle, 0, 2, 1u << 15), 0u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  // The refused request answers with the state in force: auto ranging is off in stream mode.
  EXPECT_FALSE(zorvan_hw_oscilloscope_channel_set_auto_ranging(handle, 0, true));
}

TEST_F(ScopeExports, TriggerLevelsHysteresisKindsAndAvailability) {
  const uint32_t handle = open();
  ASSERT_EQ(zorvan_hw_oscilloscope_channel_trigger_get_level_mode(handle, 0), 1u);
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_trigger_set_level(handle, 0, 0, 1.2), 1.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_CLIPPED);
  // The end of the relative scale is itself a valid level: 1.0 is taken with plain success, while
  // 1.2 was cut to the same value and marked as clipped.
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_trigger_set_level(handle, 0, 0, 1.0), 1.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_trigger_set_hysteresis(handle, 0, 0, 1.5), 1.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_CLIPPED);
  ASSERT_EQ(zorvan_hw_oscilloscope_channel_trigger_get_level_count(handle, 0), 1u);
  // There is one level, so index 0 is the only valid one and index 1 is already past the end.
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_trigger_get_level(handle, 0, 1), 0.0);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_INDEX);
  // 3 combines the bits of both level modes. Only one mode can be set at a time, so relative
  // levels stay in force until the single bit 2 is given.
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_trigger_set_level_mode(handle, 0, 3), 1u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_trigger_set_level_mode(handle, 0, 2), 2u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_trigger_set_kind(handle, 0, uint64_t{1} << 15), 1u);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);

  // A channel with kinds but none stored answers the "none" bit.
  auto scope = scopeOf(handle);
  // The setter has just refused the kind of bit 15, so this state cannot be reached through the C
  // interface and is written straight into the settings. The stored kind is a bit position, and 1
  // << 15 gives the 0x8000 expected below.
  const_cast<OscilloscopeSettings&>(scope->getSettings()).channels[0].triggerKind = 15;
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_trigger_get_kind(handle, 0), 0x8000u);

  // Enabling an unavailable trigger is refused; switching off never is.
  ASSERT_TRUE(zorvan_hw_oscilloscope_channel_trigger_get_enabled(handle, 0));
  // From here on the scripted driver answers that no trigger is available. Both requests below
  // return false, so it is the status that tells a successful switching off from a refused
  // switching on.
  verify->triggerAvailable = false;
  EXPECT_FALSE(zorvan_hw_oscilloscope_channel_trigger_set_enabled(handle, 1, false));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
  EXPECT_FALSE(zorvan_hw_oscilloscope_channel_trigger_set_enabled(handle, 1, true));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_AVAILABLE);

  // Channels that cannot be enabled.
  verify->channelsCanBeEnabled = false;
  // Switching off must still work while enabling is impossible, and it leaves the channel off so
  // that the refused request below has false to answer with.
  ASSERT_FALSE(zorvan_hw_oscilloscope_channel_set_enabled(handle, 1, false));
  EXPECT_FALSE(zorvan_hw_oscilloscope_channel_set_enabled(handle, 1, true));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_AVAILABLE);

  // Channel sets of the _ex questions: null is all off, short is padded.
  OscilloscopeCapabilities three = fakeCapabilities(3);
  const uint32_t other = open(three);
  EXPECT_TRUE(zorvan_hw_oscilloscope_channel_is_available_ex(other, 0, 2, 8, nullptr, 3, 1e6));
  // Looks at the channel set that reached the verification, since the returned true would be the
  // same for any set.
  EXPECT_EQ(verify->lastEnabledChannels, (std::vector<bool>{false, false, false}));
  // All three entries are true although only one is announced below. The expected {true, false,
  // false} proves that the given length decides and that entries beyond it are not read.
  const bool one[] = {true, true, true};
  EXPECT_TRUE(zorvan_hw_oscilloscope_channel_is_available_ex(other, 0, 2, 8, one, 1, 1e6));
  EXPECT_EQ(verify->lastEnabledChannels, (std::vector<bool>{true, false, false}));
  // 3 sets two mode bits at once, and a question about availability is about a single measure
  // mode.
  EXPECT_FALSE(zorvan_hw_oscilloscope_channel_is_available_ex(other, 0, 3, 8, one, 3, 1e6));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_INVALID_VALUE);
}

TEST_F(ScopeExports, EarthLockWaitsForTheMeasurement) {
  OscilloscopeCapabilities capabilities = fakeCapabilities();
  // Only channel 0 gets EarthLock, so channel 1 can show the refusal for a missing feature within
  // the same scope.
  capabilities.channels[0].hasEarthLock = true;
  const uint32_t handle = open(capabilities);
  EXPECT_FALSE(zorvan_hw_oscilloscope_channel_get_earthlock_enabled(handle, 1));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_NOT_SUPPORTED);
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_set_earthlock_threshold(handle, 0, 0.005), 0.005);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);

  ASSERT_TRUE(zorvan_hw_oscilloscope_start(handle));
  EXPECT_FALSE(zorvan_hw_oscilloscope_channel_set_earthlock_enabled(handle, 0, true));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  // 0.008 is below the maximum of 0.01 and would be a valid threshold, so the refusal is due to
  // the running measurement alone. The answer is the 0.005 still in force.
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_set_earthlock_threshold(handle, 0, 0.008), 0.005);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_UNSUCCESSFUL);
  // Verifying changes nothing and is therefore allowed during a measurement; 0.5 is past the
  // maximum and comes back as 0.01.
  EXPECT_EQ(zorvan_hw_oscilloscope_channel_verify_earthlock_threshold(handle, 0, 0.5), 0.01);
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_VALUE_CLIPPED);
  // The refusals must come from the scope itself, before anything reaches the driver.
  EXPECT_EQ(driver->countCalls("setEarthLock"), 0u);
  ASSERT_TRUE(zorvan_hw_oscilloscope_stop(handle));
  // The same request that was refused during the measurement succeeds once it has been stopped.
  EXPECT_TRUE(zorvan_hw_oscilloscope_channel_set_earthlock_enabled(handle, 0, true));
  EXPECT_EQ(status(), ZORVAN_HW_STATUS_SUCCESS);
}

}  // namespace
