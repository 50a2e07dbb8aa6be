// The run control, acquisition, clock, LinkTest and data sections of the
// oscilloscope C interface on live oscilloscopes of every model, each row as
// the model's capabilities answer it, unsupported features included.

#include "hw/scope_export_table.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

using namespace Zorvan::Test;
using namespace Zorvan::Test::ScopeTable;

namespace {
namespace acquisition_rows {

// Clocks: the internal source and no clock output at first.
std::vector<Row> clockRows() {
  // A first frequency of 0 marks a model without an external clock input. Such a model refuses
  // source 1 and stays on 2, the internal one.
  const auto external = [](const ScopeModel& m) { return m.externalFirst != 0; };
  // Bit 4 of the mask is the fixed-frequency output. A model without it refuses the request and
  // stays on 1, disabled, which the read-back row then expects.
  const auto fixedOutput = [](const ScopeModel& m) { return (m.clockOutputs & 4) != 0; };
  // The rows build on each other: a frequency is refused while the source is internal and accepted
  // after the switch to the external one. The last row puts the source back to internal, and the
  // output is disabled again before that.
  return {
      {"clock output: disabled", ask<zorvan_hw_oscilloscope_get_clock_output>(),
       [](auto&) { return answer(1); }},
      {"fixed-frequency clock output", ask<zorvan_hw_oscilloscope_set_clock_output>(4u),
       [=](auto& m) { return fixedOutput(m) ? answer(4) : answer(1, kInvalidValue); }},
      {"clock output read back", ask<zorvan_hw_oscilloscope_get_clock_output>(),
       [=](auto& m) { return answer(fixedOutput(m) ? 4 : 1); }},
      {"clock output disabled again", ask<zorvan_hw_oscilloscope_set_clock_output>(1u),
       [](auto&) { return answer(1); }},
      {"source frequency of the internal source",
       ask<zorvan_hw_oscilloscope_set_clock_source_frequency>(13e6),
       [](auto&) { return answer(0, kNotSupported); }},
      {"external clock source", ask<zorvan_hw_oscilloscope_set_clock_source>(1u),
       [=](auto& m) { return external(m) ? answer(1) : answer(2, kInvalidValue); }},
      // 13 MHz lies nearer to 10 MHz than to 16.369 MHz, and below 100 MHz.
      {"external source frequency", ask<zorvan_hw_oscilloscope_set_clock_source_frequency>(13e6),
       [=](auto& m) {
         // The row before could not switch this model to an external source, so the internal one
         // is still in use and has no frequency to set.
         if (!external(m))
           return answer(0, kNotSupported);
         // With two frequencies, 13 MHz lies inside the list, 3 MHz from 10 MHz and 3.369 MHz from
         // 16.369 MHz, so the first is chosen and reported as modified. With a single one the
         // request lies outside the list and is clipped to it.
         return m.externalFirst == m.externalLast ? answer(m.externalFirst, kClipped)
                                                  : answer(m.externalFirst, kModified);
       }},
      {"external source frequency, a listed one",
       ask<zorvan_hw_oscilloscope_set_clock_source_frequency>(16369000.0),
       [=](auto& m) {
         if (!external(m))
           return answer(0, kNotSupported);
         // A model that lists 16.369 MHz takes it unchanged. For the others the request falls
         // outside their list and ends, clipped, at the last frequency.
         return m.externalLast == 16369000 ? answer(16369000) : answer(m.externalLast, kClipped);
       }},
      {"internal clock source again", ask<zorvan_hw_oscilloscope_set_clock_source>(2u),
       [](auto&) { return answer(2); }},
  };
}

// Used both as the record length that is set and as the number of samples asked for, so a full
// read returns exactly this count. The row that sets the length has to run before the first
// measurement.
constexpr uint64_t kRecord = 1000;

// Starts a block measurement of kRecord samples, which nothing triggers but
// its time-out, and waits (with the fixtures' bound) until its data are
// ready; then runs the read and answers with the samples it copied.
template <typename Read>
auto measuredThen(Read read) {
  // The read is captured by copy because the row calls this lambda long after measuredThen() has
  // returned.
  return [=](uint32_t handle, const ScopeModel& m) {
    // The negative answers can never be sample counts, so a failed row shows where it stopped: -1
    // for a refused start, -2 for data that never became ready.
    if (!zorvan_hw_oscilloscope_start(handle))
      return answer(-1, status());
    if (!eventually([&] { return zorvan_hw_oscilloscope_is_data_ready(handle); }))
      return answer(-2, status());
    // Reading uses the data up, as the row "read again" shows, so every read that expects samples
    // is wrapped in a measurement of its own.
    return read(handle, m);
  };
}

// Reads kRecord samples of the first channel through a form of n pointers.
template <typename Sample, typename Form>
Answer readFirst(Form form) {
  // The buffer holds the whole record, which is the most that a form may copy.
  std::vector<Sample> samples(kRecord);
  const double count = form(samples.data());
  return answer(count, status());
}

template <auto f, typename Sample, size_t... rest>
auto readForm(std::index_sequence<rest...>) {
  // The lambda has the shape of a row's action; the model is ignored because only the first
  // channel is read, and every model has that one.
  return [](uint32_t handle, const ScopeModel&) {
    return readFirst<Sample>([handle](Sample* first) {
      // The fixed-arity exports need one pointer for each channel. The pack adds a null for every
      // channel after the first; the cast merely uses up the index. For n = 3 the call becomes
      // f(handle, first, nullptr, nullptr, 0, kRecord).
      return f(handle, first, (static_cast<void>(rest), nullptr)..., 0, kRecord);
    });
  };
}

template <auto f, typename Sample, size_t n>
auto readForm() {
  // Counts the pointers after the first, so n = 1 gives an empty pack and no nulls. n must be at
  // least 1, since 0 - 1 would wrap around to a huge count.
  return readForm<f, Sample>(std::make_index_sequence<n - 1>());
}

// Measurement, reading and the data ranges of the last start, with the first
// channel's trigger off (no channel triggers), a time-out of 10 ms (one step
// of the FX2 instruments' time-out) and the first channel held on its
// largest range.
std::vector<Row> dataRows() {
  using namespace std::chrono_literals;
  // A complete record, whatever the model: the count does not depend on how many channels were
  // read.
  const auto samples = [](const ScopeModel&) { return answer(kRecord); };
  // The answer to a read when the data of the last measurement have already been taken.
  const auto nothing = [](const ScopeModel&) {
    return answer(0, ZORVAN_HW_STATUS_UNSUCCESSFUL);
  };
  // The order carries the state. The first three rows need a scope that has not measured yet, the
  // next ones prepare the measurement, and "read again" has to follow directly on a read because
  // it starts nothing itself. The trigger flags after it still describe that last measurement, and
  // the range rows describe the data of the latest start.
  std::vector<Row> rows = {
      {"not running", ask<zorvan_hw_oscilloscope_is_running>(), [](auto&) { return answer(false); }},
      {"no data yet", ask<zorvan_hw_oscilloscope_is_data_ready>(),
       [](auto&) { return answer(false); }},
      {"force without a measurement", ask<zorvan_hw_oscilloscope_force_trigger>(),
       [](auto&) { return answer(false, ZORVAN_HW_STATUS_UNSUCCESSFUL); }},
      {"record length", ask<zorvan_hw_oscilloscope_set_record_length>(kRecord),
       [](auto&) { return answer(kRecord); }},
      {"first channel's trigger off",
       ask<zorvan_hw_oscilloscope_channel_trigger_set_enabled>(uint16_t{0}, false),
       [](auto&) { return answer(false); }},
      {"time-out of 10 ms", ask<zorvan_hw_oscilloscope_trigger_set_timeout>(1e-2),
       [](auto&) { return answer(1e-2); }},
      {"first channel's range held",
       ask<zorvan_hw_oscilloscope_channel_set_auto_ranging>(uint16_t{0}, false),
       [](auto&) { return answer(false); }},
      {"range held", ask<zorvan_hw_oscilloscope_channel_get_range>(uint16_t{0}),
       [](auto& m) { return answer(m.largestRange); }},
      {"read as floats", measuredThen([](uint32_t h, const ScopeModel& m) {
         // One full-length buffer for each of the model's channels, since this form takes an array
         // with a pointer for every channel it is told about.
         std::vector<std::vector<float>> buffers(m.channels, std::vector<float>(kRecord));
         std::vector<float*> pointers;
         // The outer vector no longer changes size from here on, so the collected pointers stay
         // valid during the read.
         for (auto& buffer : buffers)
           pointers.push_back(buffer.data());
         const double count = zorvan_hw_oscilloscope_get_data(h, pointers.data(), m.channels, 0,
                                                              kRecord);
         return answer(count, status());
       }),
       samples},
      {"read again", [](uint32_t h, const ScopeModel&) {
         // No measurement is started here. The row before has taken the data, so nothing is copied
         // and the buffer keeps its zeros.
         std::vector<float> buffer(kRecord);
         float* pointer = buffer.data();
         return answer(double(zorvan_hw_oscilloscope_get_data(h, &pointer, 1, 0, kRecord)), status());
       },
       nothing},
      {"triggered", ask<zorvan_hw_oscilloscope_is_triggered>(), [](auto&) { return answer(true); }},
      {"not forced", ask<zorvan_hw_oscilloscope_is_force_triggered>(),
       [](auto&) { return answer(false); }},
      {"triggered by the time-out", ask<zorvan_hw_oscilloscope_is_timeout_triggered>(),
       [](auto&) { return answer(true); }},
      {"read raw", measuredThen([](uint32_t h, const ScopeModel&) {
         // Two bytes for each sample. A first resolution with wider raw samples would need a
         // larger element here and in the raw forms below.
         std::vector<uint16_t> buffer(kRecord);
         // The raw export takes untyped pointers because the sample type depends on the
         // resolution, as the row "raw type" expects.
         void* pointer = buffer.data();
         return answer(double(zorvan_hw_oscilloscope_get_data_raw(h, &pointer, 1, 0, kRecord)),
                       status());
       }),
       samples},
      {"read past the record", measuredThen([](uint32_t h, const ScopeModel&) {
         std::vector<float> buffer(kRecord);
         // Starts at sample 600 of 1000 and asks for 1000 more. Only 1000 - 600 = 400 are left, so
         // the count is 400 and the status says clipped.
         return answer(double(zorvan_hw_oscilloscope_get_data_1ch(h, buffer.data(), 600, kRecord)),
                       status());
       }),
       [](auto&) { return answer(kRecord - 600, kClipped); }},
      // The data of the last start: DC volts on the largest range.
      {"data value range",
       [](uint32_t h, const ScopeModel&) {
         // Both begin at 0, so an export that wrote nothing would be noticed: the expected ends
         // are minus and plus the largest range.
         double min = 0, max = 0;
         zorvan_hw_oscilloscope_channel_get_data_value_range(h, 0, &min, &max);
         // The third value of an answer carries a second result, here the upper end, so that one
         // row can check both.
         return answer(min, status(), max);
       },
       [](auto& m) { return answer(-m.largestRange, kSuccess, m.largestRange); }},
      {"data value minimum", ask<zorvan_hw_oscilloscope_channel_get_data_value_min>(uint16_t{0}),
       [](auto& m) { return answer(-m.largestRange); }},
      {"data value maximum", ask<zorvan_hw_oscilloscope_channel_get_data_value_max>(uint16_t{0}),
       [](auto& m) { return answer(m.largestRange); }},
      {"raw type", ask<zorvan_hw_oscilloscope_channel_get_data_raw_type>(uint16_t{0}),
       [](auto& m) { return answer(m.firstResolution <= 8 ? 16 : 32); }},
      {"raw values",
       [](uint32_t h, const ScopeModel&) {
         // The starting values differ from every correct result: left untouched they would give a
         // zero level of 0 and a sum of -1.
         int64_t min = -1, zero = 0, max = 0;
         zorvan_hw_oscilloscope_channel_get_data_raw_value_range(h, 0, &min, &zero, &max);
         // The sum packs the two ends into a single value. As the minimum should be 0, it equals
         // the maximum; the rows below ask for each value separately, so two errors cannot cancel
         // out unnoticed.
         return answer(double(zero), status(), double(max + min));
       },
       [](auto& m) {
         // Raw values are unsigned, with zero volts in the middle. At 8 bits the zero level is 128
         // and the maximum 255, at 12 bits 2048 and 4095.
         return answer(1 << (m.firstResolution - 1), kSuccess, (1 << m.firstResolution) - 1);
       }},
      {"raw minimum", ask<zorvan_hw_oscilloscope_channel_get_data_raw_value_min>(uint16_t{0}),
       [](auto&) { return answer(0); }},
      {"raw zero", ask<zorvan_hw_oscilloscope_channel_get_data_raw_value_zero>(uint16_t{0}),
       [](auto& m) { return answer(1 << (m.firstResolution - 1)); }},
      {"raw maximum", ask<zorvan_hw_oscilloscope_channel_get_data_raw_value_max>(uint16_t{0}),
       [](auto& m) { return answer((1 << m.firstResolution) - 1); }},
      {"stop after the measurement ended", ask<zorvan_hw_oscilloscope_stop>(),
       [](auto&) { return answer(false, ZORVAN_HW_STATUS_UNSUCCESSFUL); }},
  };
  // The forms for 1 to 8 channels expect the full record on every model, however many channels it
  // has. A null pointer therefore means a channel to be skipped and is no reason to refuse the
  // read.
  const Row forms[] = {
      {"read 1 channel",
       measuredThen(readForm<zorvan_hw_oscilloscope_get_data_1ch, float, 1>()), samples},
      {"read 2 channels",
       measuredThen(readForm<zorvan_hw_oscilloscope_get_data_2ch, float, 2>()), samples},
      {"read 3 channels",
       measuredThen(readForm<zorvan_hw_oscilloscope_get_data_3ch, float, 3>()), samples},
      {"read 4 channels",
       measuredThen(readForm<zorvan_hw_oscilloscope_get_data_4ch, float, 4>()), samples},
      {"read 5 channels",
       measuredThen(readForm<zorvan_hw_oscilloscope_get_data_5ch, float, 5>()), samples},
      {"read 6 channels",
       measuredThen(readForm<zorvan_hw_oscilloscope_get_data_6ch, float, 6>()), samples},
      {"read 7 channels",
       measuredThen(readForm<zorvan_hw_oscilloscope_get_data_7ch, float, 7>()), samples},
      {"read 8 channels",
       measuredThen(readForm<zorvan_hw_oscilloscope_get_data_8ch, float, 8>()), samples},
      {"read 1 raw channel",
       measuredThen(readForm<zorvan_hw_oscilloscope_get_data_raw_1ch, uint16_t, 1>()), samples},
      {"read 2 raw channels",
       measuredThen(readForm<zorvan_hw_oscilloscope_get_data_raw_2ch, uint16_t, 2>()), samples},
      {"read 3 raw channels",
       measuredThen(readForm<zorvan_hw_oscilloscope_get_data_raw_3ch, uint16_t, 3>()), samples},
      {"read 4 raw channels",
       measuredThen(readForm<zorvan_hw_oscilloscope_get_data_raw_4ch, uint16_t, 4>()), samples},
      {"read 5 raw channels",
       measuredThen(readForm<zorvan_hw_oscilloscope_get_data_raw_5ch, uint16_t, 5>()), samples},
      {"read 6 raw channels",
       measuredThen(readForm<zorvan_hw_oscilloscope_get_data_raw_6ch, uint16_t, 6>()), samples},
      {"read 7 raw channels",
       measuredThen(readForm<zorvan_hw_oscilloscope_get_data_raw_7ch, uint16_t, 7>()), samples},
      {"read 8 raw channels",
       measuredThen(readForm<zorvan_hw_oscilloscope_get_data_raw_8ch, uint16_t, 8>()), samples},
  };
  // Appended last so that the record length, time-out and trigger settings made by the rows above
  // are in force for these measurements too.
  rows.insert(rows.end(), std::begin(forms), std::end(forms));
  return rows;
}

// Enables the first channel alone; answers with the number of channels
// enabled afterwards.
auto firstChannelAlone() {
  // The loop begins at channel 1 and never switches channel 0 on, so that one has to be enabled
  // beforehand; if it were not, the count would come out as 0 instead of 1.
  return [](uint32_t handle, const ScopeModel& m) {
    // Keeps the last refusal while the loop goes on, so the answer shows both the error and how
    // many channels are still enabled.
    int32_t refused = kSuccess;
    // The setter returns the state that results, so true means the channel stayed on. If that
    // happens with a success status, a general failure takes its place, since the row would
    // otherwise report no error.
    for (uint16_t ch = 1; ch < m.channels; ++ch)
      if (zorvan_hw_oscilloscope_channel_set_enabled(handle, ch, false) || status() != kSuccess)
        refused = status() != kSuccess ? status() : ZORVAN_HW_STATUS_UNSUCCESSFUL;
    double enabled = 0;
    // Counts by asking every channel afresh instead of relying on what the setters returned. Each
    // enabled channel adds 1.
    for (uint16_t ch = 0; ch < m.channels; ++ch)
      enabled += zorvan_hw_oscilloscope_channel_get_enabled(handle, ch);
    return answer(enabled, refused);
  };
}

// A request of the stated maximum rate: the rate granted, modified where it
// is less.
Answer grantedRate(const ScopeModel& m) {
  // Asking for the stated maximum is within the limits, so a lower grant counts as modified and
  // not as clipped. Clipped is for requests above the maximum.
  return answer(m.grantedRateMax, m.grantedRateMax == m.firstRateMax ? kSuccess : kModified);
}

// Starts a LinkTest and waits (with the fixtures' bound) until it completed;
// answers the start's result.
template <typename Start>
auto linkTestRun(Start start) {
  return [=](uint32_t handle, const ScopeModel&) {
    const bool started = start(handle);
    // Saved before the polling below, whose own calls could replace the status of the start.
    const int32_t startStatus = status();
    // A refused start is not waited for. Models without LinkTest would otherwise spend the whole
    // time limit on every such row.
    if (started &&
        !eventually([&] { return zorvan_hw_oscilloscope_is_linktest_completed(handle); }))
      return answer(-2, startStatus);
    // For a refused start this is false with the refusal's status, which the rows for models
    // without LinkTest expect.
    return answer(started, startStatus);
  };
}

// The LinkTest results of up to 8 channels: their count and the first.
auto linkTestResults() {
  return [](uint32_t handle, const ScopeModel&) {
    // Zeroed, so a call that delivers nothing leaves a first result of 0, which cannot be taken
    // for the expected 2.
    int8_t results[8] = {};
    // The 8 is the room in the array and not the number of results. The rows expect 4, even though
    // only the first channel was tested.
    const double count = zorvan_hw_oscilloscope_get_linktest_data(handle, results, 8);
    return answer(count, status(), results[0]);
  };
}

// Sample rates, trigger delays, clocks and LinkTest with the first channel
// alone at the first resolution.
std::vector<Row> rateRows() {
  // Turns an expected answer into one for all models: those that state no delay samples answer 0,
  // not supported. The answer is a fixed value, so rows whose value depends on the model build it
  // first and pass the model on themselves, hence the trailing (m).
  const auto delay = [](Answer offered) {
    return [=](const ScopeModel& m) {
      return m.delaySamplesMax ? offered : answer(0, kNotSupported);
    };
  };
  const auto external = [](const ScopeModel& m) { return m.externalFirst != 0; };
  // Judged by the first output frequency here and by bit 4 of the mask in clockRows(), so a
  // model's entry has to keep the two in step.
  const auto fixedOutput = [](const ScopeModel& m) { return m.outputFirst != 0; };
  // Does the same for LinkTest. Even the rows that expect a refusal pass through it, because a
  // model without the feature reports that first.
  const auto linkTest = [](Answer offered) {
    return [=](const ScopeModel& m) { return m.linkTest ? offered : answer(0, kNotSupported); };
  };
  // The resolution and the single channel come first, since the stated rates hold for that
  // combination. The rate set after them stays in force for the delay rows, which count in its
  // sample periods. The clock rows go to the external source and back, and the LinkTest results
  // can be read only after the run before them.
  return {
      {"first resolution, no auto resolution",
       [](uint32_t h, const ScopeModel& m) {
         // Choosing a resolution outright also ends auto resolution, so the scope cannot move to
         // another resolution, with other rates, during the rows that follow.
         return answer(zorvan_hw_oscilloscope_set_resolution(h, m.firstResolution), status());
       },
       [](auto& m) { return answer(m.firstResolution); }},
      {"first channel alone", firstChannelAlone(), [](auto&) { return answer(1); }},
      {"sample rate maximum", ask<zorvan_hw_oscilloscope_get_sample_rate_max>(),
       [](auto& m) { return answer(m.firstRateMax); }},
      {"sample rate at the maximum",
       [](uint32_t h, const ScopeModel& m) {
         // Asks for exactly the maximum that the row before has checked. The scope may still grant
         // less, and the next row reads back what it settled on.
         return answer(zorvan_hw_oscilloscope_set_sample_rate(h, m.firstRateMax), status());
       },
       [](auto& m) { return grantedRate(m); }},
      {"sample rate", ask<zorvan_hw_oscilloscope_get_sample_rate>(),
       [](auto& m) { return answer(m.grantedRateMax); }},
      {"sample rate past the maximum",
       [](uint32_t h, const ScopeModel& m) {
         // Twice the maximum is clipped to the granted rate. That leaves the setting where the row
         // before put it, as the delay rows need.
         return answer(zorvan_hw_oscilloscope_set_sample_rate(h, 2 * m.firstRateMax), status());
       },
       [](auto& m) { return answer(m.grantedRateMax, kClipped); }},
      {"sample rate past the maximum verified",
       [](uint32_t h, const ScopeModel& m) {
         // The same request as for the setter, but verifying reports it as modified where setting
         // reports it as clipped.
         return answer(zorvan_hw_oscilloscope_verify_sample_rate(h, 2 * m.firstRateMax), status());
       },
       [](auto& m) { return answer(m.grantedRateMax, kModified); }},
      {"sample rate of nothing verified", ask<zorvan_hw_oscilloscope_verify_sample_rate>(0.0),
       [](auto&) { return answer(0, kInvalidValue); }},
      {"sample rate of one channel verified",
       [](uint32_t h, const ScopeModel& m) {
         // Here the measure mode (2, block), the resolution and the channels are passed in, so the
         // answer does not depend on the scope's current settings. It should still match the rate
         // granted when the maximum was really set.
         return answer(zorvan_hw_oscilloscope_verify_sample_rate_ex(
                           h, m.firstRateMax, 2, m.firstResolution, kFirstChannel, 1),
                       status());
       },
       [](auto& m) { return grantedRate(m); }},
      {"sample rates verified in place",
       [](uint32_t h, const ScopeModel& m) {
         // The array is input and output at once: one request at the maximum and one at twice
         // that.
         double rates[2] = {m.firstRateMax, 2 * m.firstRateMax};
         // After the two rates come their count, block mode (2) and auto-resolution mode 1, which
         // is off. Both entries are replaced by the granted rate, yet the status stays a success:
         // the list form does not report that it changed a value.
         zorvan_hw_oscilloscope_verify_sample_rates_ex(h, rates, 2, 2, 1, m.firstResolution,
                                                       kFirstChannel, 1);
         // The first rate is the answer's value and the second its extra value, so the row sees
         // the whole array.
         return answer(rates[0], status(), rates[1]);
       },
       [](auto& m) { return answer(m.grantedRateMax, kSuccess, m.grantedRateMax); }},
      {"sample rates of no auto-resolution mode",
       [](uint32_t h, const ScopeModel& m) {
         // The same two requests again, so that any change the refused call made to them would
         // show.
         double rates[2] = {m.firstRateMax, 2 * m.firstRateMax};
         // The modes are the bits 1, 2 and 4, so 8 is none of them. The call is refused as a whole
         // and both requests have to come back as they went in.
         zorvan_hw_oscilloscope_verify_sample_rates_ex(h, rates, 2, 2, 8, m.firstResolution,
                                                       kFirstChannel, 1);
         return answer(rates[0], status(), rates[1]);
       },
       [](auto& m) { return answer(m.firstRateMax, kInvalidValue, 2 * m.firstRateMax); }},
      // Trigger delays in whole sample periods at that rate.
      {"trigger delay", ask<zorvan_hw_oscilloscope_trigger_has_delay>(),
       [](auto& m) { return answer(m.delaySamplesMax != 0); }},
      {"trigger delay in block mode", ask<zorvan_hw_oscilloscope_trigger_has_delay_ex>(2u),
       [](auto& m) { return answer(m.delaySamplesMax != 0); }},
      {"delay maximum", ask<zorvan_hw_oscilloscope_trigger_get_delay_max>(),
       [=](auto& m) { return delay(answer(m.delaySamplesMax / m.grantedRateMax))(m); }},
      {"delay maximum at 1 MS/s", ask<zorvan_hw_oscilloscope_trigger_get_delay_max_ex>(2u, 1e6),
       [=](auto& m) { return delay(answer(m.delaySamplesMax / 1e6))(m); }},
      {"delay", ask<zorvan_hw_oscilloscope_trigger_get_delay>(), delay(answer(0))},
      {"delay of 1 us", ask<zorvan_hw_oscilloscope_trigger_set_delay>(1e-6), delay(answer(1e-6))},
      {"delay below 0", ask<zorvan_hw_oscilloscope_trigger_set_delay>(-1.0),
       delay(answer(1e-6, kInvalidValue))},
      {"delay between two sample periods verified",
       [](uint32_t h, const ScopeModel& m) {
         // 1.6 sample periods are rounded to the nearest whole number, 2, and reported as
         // modified; cutting off the fraction would give 1. At 1 MS/s, for example, 1.6 us would
         // become 2 us.
         return answer(zorvan_hw_oscilloscope_trigger_verify_delay(h, 1.6 / m.grantedRateMax),
                       status());
       },
       [=](auto& m) { return delay(answer(2 / m.grantedRateMax, kModified))(m); }},
      {"delay at 1 MS/s verified", ask<zorvan_hw_oscilloscope_trigger_verify_delay_ex>(1e-6, 2u, 1e6),
       delay(answer(1e-6))},
      // Clocks.
      {"clock sources", ask<zorvan_hw_oscilloscope_get_clock_sources>(),
       [=](auto& m) { return answer(external(m) ? 3 : 2); }},
      {"internal clock", ask<zorvan_hw_oscilloscope_get_clock_source>(),
       [](auto&) { return answer(2); }},
      {"no frequencies of the internal clock",
       askList<zorvan_hw_oscilloscope_get_clock_source_frequencies>(),
       [](auto&) { return answer(0, kNotSupported); }},
      {"frequencies of the external clock",
       askList<zorvan_hw_oscilloscope_get_clock_source_frequencies_ex>(1u),
       [=](auto& m) {
         // The question names the external source itself, so a model without one has to say that
         // it is not supported and not answer for the internal clock in use.
         if (!external(m))
           return answer(0, kNotSupported);
         // Equal first and last frequencies mean a list of one, otherwise two are expected. A
         // model with three or more would need another field for the count.
         return answer(m.externalFirst == m.externalLast ? 1 : 2, kSuccess, m.externalFirst);
       }},
      {"frequencies of no clock source",
       askList<zorvan_hw_oscilloscope_get_clock_source_frequencies_ex>(3u),
       [](auto&) { return answer(0, kInvalidValue); }},
      {"no frequency of the internal clock", ask<zorvan_hw_oscilloscope_get_clock_source_frequency>(),
       [](auto&) { return answer(0, kNotSupported); }},
      {"external clock", ask<zorvan_hw_oscilloscope_set_clock_source>(1u),
       [=](auto& m) { return external(m) ? answer(1) : answer(2, kInvalidValue); }},
      {"external clock frequencies",
       askList<zorvan_hw_oscilloscope_get_clock_source_frequencies>(),
       [=](auto& m) {
         // The switch to the external clock was refused on these models, so the form without a
         // source argument still asks about the internal one.
         if (!external(m))
           return answer(0, kNotSupported);
         // The same list as before, now found through the selected source. With the internal clock
         // selected the same call was not supported.
         return answer(m.externalFirst == m.externalLast ? 1 : 2, kSuccess, m.externalFirst);
       }},
      {"external clock frequency", ask<zorvan_hw_oscilloscope_get_clock_source_frequency>(),
       [=](auto& m) { return external(m) ? answer(m.externalFirst) : answer(0, kNotSupported); }},
      {"internal clock again", ask<zorvan_hw_oscilloscope_set_clock_source>(2u),
       [](auto&) { return answer(2); }},
      {"clock outputs", ask<zorvan_hw_oscilloscope_get_clock_outputs>(),
       [](auto& m) { return answer(m.clockOutputs); }},
      {"frequencies of the fixed-frequency output",
       askList<zorvan_hw_oscilloscope_get_clock_output_frequencies_ex>(4u),
       [=](auto& m) {
         // The output is still disabled at this point. The frequencies belong to the output named
         // in the call, so the models that have it list them all the same.
         if (!fixedOutput(m))
           return answer(0, kNotSupported);
         // The count follows the same rule as for the external clock: one entry if first and last
         // agree, two if not.
         return answer(m.outputFirst == m.outputLast ? 1 : 2, kSuccess, m.outputFirst);
       }},
      {"frequencies of no clock output",
       askList<zorvan_hw_oscilloscope_get_clock_output_frequencies_ex>(8u),
       [](auto&) { return answer(0, kInvalidValue); }},
      {"no frequencies of a disabled output",
       askList<zorvan_hw_oscilloscope_get_clock_output_frequencies>(),
       [](auto&) { return answer(0, kNotSupported); }},
      {"fixed-frequency output", ask<zorvan_hw_oscilloscope_set_clock_output>(4u),
       [=](auto& m) { return fixedOutput(m) ? answer(4) : answer(1, kInvalidValue); }},
      {"output frequencies",
       askList<zorvan_hw_oscilloscope_get_clock_output_frequencies>(),
       [=](auto& m) {
         // Where the output was refused it is still disabled, and a disabled output has no
         // frequencies.
         if (!fixedOutput(m))
           return answer(0, kNotSupported);
         // Once the output is on, the form without an argument gives the list that was asked for
         // by name above.
         return answer(m.outputFirst == m.outputLast ? 1 : 2, kSuccess, m.outputFirst);
       }},
      {"output frequency", ask<zorvan_hw_oscilloscope_get_clock_output_frequency>(),
       [=](auto& m) { return fixedOutput(m) ? answer(m.outputFirst) : answer(0, kNotSupported); }},
      {"output frequency, the last listed",
       ask<zorvan_hw_oscilloscope_set_clock_output_frequency>(16369000.0),
       [=](auto& m) { return fixedOutput(m) ? answer(16369000) : answer(0, kNotSupported); }},
      {"output disabled again", ask<zorvan_hw_oscilloscope_set_clock_output>(1u),
       [](auto&) { return answer(1); }},
      // LinkTest, which only the KXF offers without a resistance calibration:
      // the first channel alone reports 2, its demo signal not being the flat
      // line.
      {"LinkTest", ask<zorvan_hw_oscilloscope_has_linktest>(),
       [](auto& m) { return answer(m.linkTest); }},
      {"LinkTest on the first channel",
       ask<zorvan_hw_oscilloscope_channel_has_linktest>(uint16_t{0}),
       [](auto& m) { return answer(m.linkTest); }},
      {"no LinkTest completed yet", ask<zorvan_hw_oscilloscope_is_linktest_completed>(),
       linkTest(answer(false))},
      {"LinkTest of no channels",
       ask<zorvan_hw_oscilloscope_start_linktest_ex>(static_cast<const bool*>(nullptr),
                                                      uint16_t{0}),
       linkTest(answer(false, kInvalidValue))},
      {"LinkTest of the first channel",
       linkTestRun([](uint32_t h) { return zorvan_hw_oscilloscope_start_linktest_ex(h, kFirstChannel, 1); }),
       linkTest(answer(true))},
      {"LinkTest results", linkTestResults(), linkTest(answer(4, kSuccess, 2))},
      {"LinkTest results are given once", linkTestResults(),
       linkTest(answer(0, ZORVAN_HW_STATUS_UNSUCCESSFUL))},
      {"LinkTest of the enabled channels",
       linkTestRun([](uint32_t h) { return zorvan_hw_oscilloscope_start_linktest(h); }),
       linkTest(answer(true))},
      {"a demo", ask<zorvan_hw_oscilloscope_is_demo>(), [](auto& m) { return answer(!m.remote); }},
  };
}

// Acquisition settings and run control of a scope in its initial state:
// block mode, the first resolution with native auto resolution where there
// are several, 5000 samples, a time-out of 0.1 s and no delay.
std::vector<Row> acquisitionRows() {
  // Only a model with more than one resolution can choose among them. It offers the modes 1 | 2 |
  // 4 = 7, while one with a single resolution offers just 1, off.
  const auto several = [](const ScopeModel& m) { return m.resolutionCount > 1; };
  // A maximum of one segment means that the model has no segments, so its verify functions answer
  // 0, not supported.
  const auto segments = [](Answer many) {
    return [=](const ScopeModel& m) {
      return m.segmentCountMax > 1 ? many : answer(0, kNotSupported);
    };
  };
  // The value is a yes or no, so the refusal on models without the feature carries false.
  const auto presamples = [](Answer offered) {
    return [=](const ScopeModel& m) {
      return m.presamplesValid ? offered : answer(false, kNotSupported);
    };
  };
  // The rows start from the defaults and walk the scope through its settings in order. The verify
  // functions only calculate, so just the set rows change what later rows see. Stream mode comes
  // at the end because it takes away the trigger, and the last row returns to block mode.
  return {
      {"measure modes", ask<zorvan_hw_oscilloscope_get_measure_modes>(),
       [](auto&) { return answer(3); }},
      {"block mode", ask<zorvan_hw_oscilloscope_get_measure_mode>(), [](auto&) { return answer(2); }},
      {"two modes at once", ask<zorvan_hw_oscilloscope_set_measure_mode>(3u),
       [](auto&) { return answer(2, kInvalidValue); }},
      // Trigger time-out and delay at the first resolution's rate (a KXB counts
      // the time-out in whole sample periods).
      {"trigger", ask<zorvan_hw_oscilloscope_has_trigger>(), [](auto&) { return answer(true); }},
      {"trigger in block mode", ask<zorvan_hw_oscilloscope_has_trigger_ex>(2u),
       [](auto&) { return answer(true); }},
      {"time-out", ask<zorvan_hw_oscilloscope_trigger_get_timeout>(),
       [](auto&) { return answer(0.1); }},
      {"time-out of a second", ask<zorvan_hw_oscilloscope_trigger_set_timeout>(1.0),
       [](auto&) { return answer(1); }},
      {"time-out verified", ask<zorvan_hw_oscilloscope_trigger_verify_timeout>(0.5),
       [](auto&) { return answer(0.5); }},
      {"time-out verified in block mode",
       ask<zorvan_hw_oscilloscope_trigger_verify_timeout_ex>(0.5, 2u, 1e6),
       [](auto&) { return answer(0.5); }},
      {"time-out of no mode verified",
       ask<zorvan_hw_oscilloscope_trigger_verify_timeout_ex>(0.5, 3u, 1e6),
       [](auto&) { return answer(0, kInvalidValue); }},
      {"delay of no mode", ask<zorvan_hw_oscilloscope_trigger_has_delay_ex>(3u),
       [](auto&) { return answer(false, kInvalidValue); }},
      {"delay maximum of no mode", ask<zorvan_hw_oscilloscope_trigger_get_delay_max_ex>(3u, 1e6),
       [](auto&) { return answer(0, kInvalidValue); }},
      {"delay of no mode verified",
       ask<zorvan_hw_oscilloscope_trigger_verify_delay_ex>(0.0, 3u, 1e6),
       [](auto&) { return answer(0, kInvalidValue); }},
      // Resolutions.
      {"auto-resolution modes", ask<zorvan_hw_oscilloscope_get_auto_resolution_modes>(),
       [=](auto& m) { return answer(several(m) ? 7 : 1); }},
      {"auto resolution", ask<zorvan_hw_oscilloscope_get_auto_resolution_mode>(),
       [=](auto& m) { return answer(several(m) ? 2 : 1); }},
      {"resolutions",
       [](uint32_t h, const ScopeModel&) {
         // There is room for one entry only, yet the count expected is that of all resolutions:
         // the return value tells how many there are, not how many were copied.
         uint8_t first = 0;
         const double count = zorvan_hw_oscilloscope_get_resolutions(h, &first, 1);
         return answer(count, status(), first);
       },
       [](auto& m) { return answer(m.resolutionCount, kSuccess, m.firstResolution); }},
      {"resolution", ask<zorvan_hw_oscilloscope_get_resolution>(),
       [](auto& m) { return answer(m.firstResolution); }},
      {"first resolution not enhanced", ask<zorvan_hw_oscilloscope_is_resolution_enhanced>(),
       [](auto&) { return answer(false); }},
      {"last resolution", ask<zorvan_hw_oscilloscope_set_resolution>(uint8_t{0}),
       [](auto& m) { return answer(m.firstResolution, kInvalidValue); }},
      {"last resolution chosen",
       [](uint32_t h, const ScopeModel& m) {
         // On a model with several resolutions this moves away from the default, so the rows after
         // it can check that auto resolution ended and whether the last resolution is enhanced.
         return answer(zorvan_hw_oscilloscope_set_resolution(h, m.lastResolution), status());
       },
       [](auto& m) { return answer(m.lastResolution); }},
      {"a chosen resolution ends auto resolution",
       ask<zorvan_hw_oscilloscope_get_auto_resolution_mode>(), [](auto&) { return answer(1); }},
      {"last resolution enhanced", ask<zorvan_hw_oscilloscope_is_resolution_enhanced>(),
       [](auto& m) { return answer(m.lastEnhanced); }},
      {"resolution not listed", ask<zorvan_hw_oscilloscope_is_resolution_enhanced_ex>(uint8_t{9}),
       [](auto&) { return answer(false, kInvalidValue); }},
      {"first resolution asked for",
       [](uint32_t h, const ScopeModel& m) {
         // The last resolution is still the selected one here. The answer must be about the
         // resolution in the call, so it is false even where the selected one is enhanced.
         return answer(zorvan_hw_oscilloscope_is_resolution_enhanced_ex(h, m.firstResolution),
                       status());
       },
       [](auto&) { return answer(false); }},
      {"first resolution again",
       [](uint32_t h, const ScopeModel& m) {
         // Goes back to the first resolution. Auto resolution stays off after this, and the next
         // row turns it on by itself.
         return answer(zorvan_hw_oscilloscope_set_resolution(h, m.firstResolution), status());
       },
       [](auto& m) { return answer(m.firstResolution); }},
      {"auto resolution over all", ask<zorvan_hw_oscilloscope_set_auto_resolution_mode>(4u),
       [=](auto& m) { return several(m) ? answer(4) : answer(1, kInvalidValue); }},
      {"auto resolution off", ask<zorvan_hw_oscilloscope_set_auto_resolution_mode>(1u),
       [](auto&) { return answer(1); }},
      {"auto resolution of no mode", ask<zorvan_hw_oscilloscope_set_auto_resolution_mode>(8u),
       [](auto&) { return answer(1, kInvalidValue); }},
      // Record length.
      {"record length", ask<zorvan_hw_oscilloscope_get_record_length>(),
       [](auto&) { return answer(5000); }},
      {"record length maximum", ask<zorvan_hw_oscilloscope_get_record_length_max>(),
       [](auto& m) { return answer(double(m.recordLengthMax)); }},
      {"record length maximum of block mode",
       ask<zorvan_hw_oscilloscope_get_record_length_max_ex>(2u, uint8_t{0}),
       [](auto& m) { return answer(double(m.recordLengthMax)); }},
      {"record length maximum of stream mode",
       ask<zorvan_hw_oscilloscope_get_record_length_max_ex>(1u, uint8_t{0}),
       [](auto& m) { return answer(double(m.streamRecordLengthMax)); }},
      {"record length maximum of no mode",
       ask<zorvan_hw_oscilloscope_get_record_length_max_ex>(3u, uint8_t{0}),
       [](auto&) { return answer(0, kInvalidValue); }},
      {"record length of 1000", ask<zorvan_hw_oscilloscope_set_record_length>(uint64_t{1000}),
       [](auto&) { return answer(1000); }},
      {"record length verified", ask<zorvan_hw_oscilloscope_verify_record_length>(uint64_t{2000}),
       [](auto&) { return answer(2000); }},
      {"record length of nothing verified",
       ask<zorvan_hw_oscilloscope_verify_record_length>(uint64_t{0}),
       [](auto&) { return answer(0, kInvalidValue); }},
      {"record length of one channel verified",
       [](uint32_t h, const ScopeModel& m) {
         // Mode, resolution and channels are given in the call. The 2000 samples are only checked,
         // so the record length stays at the 1000 set above.
         return answer(double(zorvan_hw_oscilloscope_verify_record_length_ex(
                           h, 2000, 2, m.firstResolution, kFirstChannel, 1)),
                       status());
       },
       [](auto&) { return answer(2000); }},
      {"record length of no mode verified",
       ask<zorvan_hw_oscilloscope_verify_record_length_ex>(uint64_t{2000}, 3u, uint8_t{8},
                                                           kFirstChannel, uint16_t{1}),
       [](auto&) { return answer(0, kInvalidValue); }},
      {"pre-sample ratio", ask<zorvan_hw_oscilloscope_get_pre_sample_ratio>(),
       [](auto&) { return answer(0); }},
      {"pre-sample ratio of a half", ask<zorvan_hw_oscilloscope_set_pre_sample_ratio>(0.5),
       [](auto&) { return answer(0.5); }},
      // Segments.
      {"segment count maximum", ask<zorvan_hw_oscilloscope_get_segment_count_max>(),
       [](auto& m) { return answer(m.segmentCountMax); }},
      {"segment count maximum of block mode",
       ask<zorvan_hw_oscilloscope_get_segment_count_max_ex>(2u),
       [](auto& m) { return answer(m.segmentCountMax); }},
      {"segment count", ask<zorvan_hw_oscilloscope_get_segment_count>(),
       [](auto& m) { return answer(1, m.segmentCountMax > 1 ? kSuccess : kNotSupported); }},
      {"two segments", ask<zorvan_hw_oscilloscope_set_segment_count>(2u),
       [](auto& m) { return m.segmentCountMax > 1 ? answer(2) : answer(1, kNotSupported); }},
      {"two segments verified", ask<zorvan_hw_oscilloscope_verify_segment_count>(2u),
       segments(answer(2))},
      {"segments past the maximum verified",
       ask<zorvan_hw_oscilloscope_verify_segment_count>(100000u),
       [](auto& m) {
         // The request of 100000 presumes that every model's maximum lies below it. A model that
         // allowed more would answer the request unclipped and need a larger number here.
         return m.segmentCountMax > 1 ? answer(m.segmentCountMax, kClipped)
                                      : answer(0, kNotSupported);
       }},
      {"two segments of one channel verified",
       ask<zorvan_hw_oscilloscope_verify_segment_count_ex>(2u, 2u, uint64_t{1000}, kFirstChannel,
                                                           uint16_t{1}),
       segments(answer(2))},
      {"presamples valid offered", ask<zorvan_hw_oscilloscope_has_presamples_valid>(),
       [](auto& m) { return answer(m.presamplesValid); }},
      {"presamples valid in block mode", ask<zorvan_hw_oscilloscope_has_presamples_valid_ex>(2u),
       [](auto& m) { return answer(m.presamplesValid); }},
      {"presamples valid", ask<zorvan_hw_oscilloscope_get_presamples_valid>(),
       presamples(answer(false))},
      {"presamples valid on", ask<zorvan_hw_oscilloscope_set_presamples_valid>(true),
       presamples(answer(true))},
      {"presamples valid off", ask<zorvan_hw_oscilloscope_set_presamples_valid>(false),
       presamples(answer(false))},
      {"no data overflow", ask<zorvan_hw_oscilloscope_is_data_overflow>(),
       [](auto&) { return answer(false); }},
      // Stream mode: no trigger there.
      {"stream mode", ask<zorvan_hw_oscilloscope_set_measure_mode>(1u),
       [](auto&) { return answer(1); }},
      {"no trigger in stream mode", ask<zorvan_hw_oscilloscope_has_trigger>(),
       [](auto&) { return answer(false); }},
      {"no trigger in stream mode asked for", ask<zorvan_hw_oscilloscope_has_trigger_ex>(1u),
       [](auto&) { return answer(false); }},
      {"no time-out in stream mode", ask<zorvan_hw_oscilloscope_trigger_get_timeout>(),
       [](auto&) { return answer(0, kNotSupported); }},
      {"no delay in stream mode", ask<zorvan_hw_oscilloscope_trigger_has_delay>(),
       [](auto&) { return answer(false, kNotSupported); }},
      {"no presamples valid in stream mode",
       ask<zorvan_hw_oscilloscope_has_presamples_valid_ex>(1u),
       [](auto&) { return answer(false, kNotSupported); }},
      {"block mode again", ask<zorvan_hw_oscilloscope_set_measure_mode>(2u),
       [](auto&) { return answer(2); }},
  };
}

// The first row expects a disabled clock output, so the table needs a scope whose clock settings
// have not been touched.
TEST_P(ScopeExportTable, ClockFunctionsAnswerAsTheModelsCapabilities) {
  runRows(scope, GetParam(), clockRows());
}

// This table checks the defaults themselves, such as 5000 samples and a time-out of 0.1 s. It
// would fail on a scope that another table had already configured.
TEST_P(ScopeExportTable, AcquisitionFunctionsAnswerAsTheModelsCapabilities) {
  runRows(scope, GetParam(), acquisitionRows());
}

// Sets the resolution and the channels itself, but counts on the first channel being enabled and
// on the scope being in block mode.
TEST_P(ScopeExportTable, RateDelayClockAndLinkTestFunctionsAnswerAsTheModelsCapabilities) {
  runRows(scope, GetParam(), rateRows());
}

// Takes the longest of the four, as almost every read row runs its own measurement and waits for
// the 10 ms time-out to trigger it.
TEST_P(ScopeExportTable, MeasurementAndDataFunctionsAnswerAsTheModelsCapabilities) {
  runRows(scope, GetParam(), dataRows());
}

}  // namespace acquisition_rows
}  // namespace
