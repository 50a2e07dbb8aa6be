// The channel section of the oscilloscope C interface on live oscilloscopes
// of every model: availability, couplings, ranges, bandwidth, EarthLock, the
// channel trigger and the demo signals, each row as the model's
// capabilities answer it, unsupported features included.

#include "hw/scope_export_table.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

using namespace Zorvan::Test;
using namespace Zorvan::Test::ScopeTable;

namespace {
namespace channel_rows {

// Channels: the first channel of a scope in its initial state (block mode
// where the model has it, DC volts, every channel enabled that may be, auto
// ranging on).
std::vector<Row> channelRows() {
  // Later rows build on what earlier ones leave behind, so their order is part of the test.
  // "Rising-edge trigger" selects kind 1, "pulse-width trigger" then asks for kind bit 7, and the
  // condition rows after it expect whichever of the two the model accepted. A row that changes the
  // trigger must go after the condition read back.
  return join({
      {{"channel count", ask<zorvan_hw_oscilloscope_get_channel_count>(),
        [](auto& m) { return answer(m.channels); }}},
      onChannels<zorvan_hw_oscilloscope_channel_is_available>("available",
                                                              [](auto&) { return answer(true); }),
      onChannels<zorvan_hw_oscilloscope_channel_get_enabled>("enabled",
                                                             [](auto&) { return answer(true); }),
      onChannels<zorvan_hw_oscilloscope_channel_get_coupling>("coupling: DC volts",
                                                              [](auto&) { return answer(1); }),
      onChannels<zorvan_hw_oscilloscope_channel_get_auto_ranging>(
          "auto ranging", [](auto&) { return answer(true); }),
      onChannels<zorvan_hw_oscilloscope_channel_is_range_max_reachable>(
          "range maximum not reachable", [](auto&) { return answer(false); }),
      {{"ranges of DC volts", askList<zorvan_hw_oscilloscope_channel_get_ranges>(uint16_t{0}),
        [](auto& m) { return answer(m.rangeCount, kSuccess, m.firstRange); }},
       {"ranges past the last channel",
        [](uint32_t h, const ScopeModel& m) {
          // The -1 is a marker: the expected answer carries it too, so the row fails if the
          // refused call writes into the caller's buffer.
          double first = -1;
          // Channels count from 0, so the model's channel count is itself the first number past
          // the end: on a model with 4 channels this asks for channel 4. The model is only known
          // when the row runs, which is why the call is written out instead of going through
          // askList with fixed arguments.
          const double count = zorvan_hw_oscilloscope_channel_get_ranges(h, m.channels, &first, 1);
          // The count is already stored at this point, so both the status and the marker are read
          // after the call has finished.
          return answer(count, status(), first);
        },
        [](auto&) { return answer(0, kInvalidChannel, -1); }}},
      // Pulse-width triggers qualify the pulse in time.
      {{"rising-edge trigger",
        ask<zorvan_hw_oscilloscope_channel_trigger_set_kind>(uint16_t{0}, uint64_t{1}),
        [](auto&) { return answer(1); }},
       {"pulse-width trigger",
        ask<zorvan_hw_oscilloscope_channel_trigger_set_kind>(uint16_t{0}, uint64_t{1} << 7),
        [](auto& m) { return m.pulseConditions ? answer(0x80) : answer(1, kInvalidValue); }},
       {"pulse longer than a time",
        ask<zorvan_hw_oscilloscope_channel_trigger_set_condition>(uint16_t{0}, 4u),
        [](auto& m) { return m.pulseConditions ? answer(4) : answer(0, kNotSupported); }},
       {"pulse inside an interval",
        ask<zorvan_hw_oscilloscope_channel_trigger_set_condition>(uint16_t{0}, 8u),
        [](auto& m) {
          // A model whose pulseConditions is 0 has refused the pulse-width kind in an earlier row
          // and still stands on the rising edge. An edge has no condition to set, so the answer is
          // 0 with "not supported" rather than "invalid value".
          if (!m.pulseConditions)
            return answer(0, kNotSupported);
          // pulseConditions is a bit set and 8 is the bit of this condition. With a set of 4 alone
          // the request is refused, and the answer is the condition still in force, the 4 set by
          // the row before; with 4 and 8 both in the set it is accepted and answers 8.
          return (m.pulseConditions & 8) ? answer(8) : answer(4, kInvalidValue);
        }},
       {"trigger condition read back",
        ask<zorvan_hw_oscilloscope_channel_trigger_get_condition>(uint16_t{0}),
        [](auto& m) {
          // Without a pulse-width trigger the two set requests before this one were refused, so
          // there is nothing to read back.
          if (!m.pulseConditions)
            return answer(0, kNotSupported);
          // This is the state left by the "inside an interval" row: 8 where the model took it,
          // otherwise the 4 that survived the refusal. The row proves that a refused request
          // really left the setting alone and did not merely answer with the old value.
          return answer((m.pulseConditions & 8) ? 8 : 4);
        }}},
  });
}

// Properties, couplings, ranges, EarthLock and the trigger of the first
// channel in its initial state: DC volts on the largest range with auto
// ranging, a rising-edge trigger at level 0.5 with hysteresis 0.05.
std::vector<Row> channelPropertyRows() {
  // Bit 0x10 in the couplings stands for resistance, the same value the "resistance" row passes to
  // set_coupling.
  const auto ohms = [](const ScopeModel& m) { return (m.couplings & 0x10) != 0; };
  // Turns the answer of a channel with EarthLock into an expectation for every model: where the
  // model lacks it, getters, setters and verification alike answer 0 with "not supported". The
  // inner lambda must copy the offered answer, because it outlives this call and runs only when
  // the row is checked.
  const auto earthLock = [](Answer offered) {
    return [=](const ScopeModel& m) { return m.earthLock ? offered : answer(0, kNotSupported); };
  };
  const uint16_t ch = 0;
  // The rows run as one sequence on the same channel, and many expected values come from the row
  // before. "Range past the largest" leaves the largest range selected, "range of nothing" is
  // refused and must answer that same range, and "range read back" confirms it. The couplings
  // return to DC volts before the ranges in volts are set. When adding a row that changes a
  // setting, restore it or adapt the rows that follow.
  return {
      {"connector", ask<zorvan_hw_oscilloscope_channel_get_connector_type>(ch),
       [](auto& m) { return answer(m.connector); }},
      {"couplings", ask<zorvan_hw_oscilloscope_channel_get_couplings>(ch),
       [](auto& m) { return answer(double(m.couplings)); }},
      {"differential", ask<zorvan_hw_oscilloscope_channel_is_differential>(ch),
       [](auto& m) { return answer(m.differential); }},
      {"isolated", ask<zorvan_hw_oscilloscope_channel_is_isolated>(ch),
       [](auto& m) { return answer(m.isolated); }},
      {"impedance", ask<zorvan_hw_oscilloscope_channel_get_impedance>(ch),
       [](auto& m) { return answer(m.impedance); }},
      {"bandwidths", askList<zorvan_hw_oscilloscope_channel_get_bandwidths>(ch),
       [](auto& m) { return answer(1, kSuccess, m.bandwidth); }},
      {"bandwidth", ask<zorvan_hw_oscilloscope_channel_get_bandwidth>(ch),
       [](auto& m) { return answer(m.bandwidth); }},
      {"bandwidth below the one there is", ask<zorvan_hw_oscilloscope_channel_set_bandwidth>(ch, 1e3),
       [](auto& m) { return answer(m.bandwidth, kClipped); }},
      {"bandwidth of nothing", ask<zorvan_hw_oscilloscope_channel_set_bandwidth>(ch, 0.0),
       [](auto& m) { return answer(m.bandwidth, kInvalidValue); }},
      {"ranges of DC volts asked for",
       askList<zorvan_hw_oscilloscope_channel_get_ranges_ex>(ch, uint64_t{1}),
       [](auto& m) { return answer(m.rangeCount, kSuccess, m.firstRange); }},
      {"ranges of resistance",
       askList<zorvan_hw_oscilloscope_channel_get_ranges_ex>(ch, uint64_t{0x10}),
       [=](auto& m) {
         // The question names the coupling itself, so it is answered while the channel still
         // measures DC volts. A count of 0 means no resistance ranges, and the coupling is then
         // refused as an invalid value. A list of 14 starts at 100, and a list of another length
         // starts at 1000.
         return m.ohmRanges ? answer(m.ohmRanges, kSuccess, m.ohmRanges == 14 ? 100 : 1e3)
                            : answer(0, kInvalidValue);
       }},
      {"ranges of two couplings",
       askList<zorvan_hw_oscilloscope_channel_get_ranges_ex>(ch, uint64_t{3}),
       [](auto&) { return answer(0, kInvalidValue); }},
      {"AC volts", ask<zorvan_hw_oscilloscope_channel_set_coupling>(ch, uint64_t{2}),
       [](auto& m) { return (m.couplings & 2) ? answer(2) : answer(1, kInvalidValue); }},
      {"resistance", ask<zorvan_hw_oscilloscope_channel_set_coupling>(ch, uint64_t{0x10}),
       [=](auto& m) {
         // A refusal answers with the coupling in force, which depends on the "AC volts" row
         // before: 2 where the model has AC, else the 1 of DC volts. Where resistance is accepted
         // the answer is 0x10, and the next row switches back to DC volts.
         return ohms(m) ? answer(0x10) : answer((m.couplings & 2) ? 2 : 1, kInvalidValue);
       }},
      {"DC volts again", ask<zorvan_hw_oscilloscope_channel_set_coupling>(ch, uint64_t{1}),
       [](auto&) { return answer(1); }},
      {"range of 2 V", ask<zorvan_hw_oscilloscope_channel_set_range>(ch, 2.0),
       [](auto&) { return answer(2); }},
      {"range of 2.5 V", ask<zorvan_hw_oscilloscope_channel_set_range>(ch, 2.5),
       [](auto&) { return answer(4, kModified); }},
      {"range past the largest", ask<zorvan_hw_oscilloscope_channel_set_range>(ch, 1e4),
       [](auto& m) { return answer(m.largestRange, kClipped); }},
      {"range of nothing", ask<zorvan_hw_oscilloscope_channel_set_range>(ch, 0.0),
       [](auto& m) { return answer(m.largestRange, kInvalidValue); }},
      {"range read back", ask<zorvan_hw_oscilloscope_channel_get_range>(ch),
       [](auto& m) { return answer(m.largestRange); }},
      {"auto ranging again", ask<zorvan_hw_oscilloscope_channel_set_auto_ranging>(ch, true),
       [](auto&) { return answer(true); }},
      {"channel off", ask<zorvan_hw_oscilloscope_channel_set_enabled>(ch, false),
       [](auto&) { return answer(false); }},
      {"channel on", ask<zorvan_hw_oscilloscope_channel_set_enabled>(ch, true),
       [](auto&) { return answer(true); }},
      {"available alone",
       [](uint32_t h, const ScopeModel& m) {
         // Written out by hand because the resolution has to be one the model offers, and that is
         // known only when the row runs. The remaining arguments are fixed: channel 0, mode 2 for
         // block mode and a channel set of length 1. The next row passes 3, both mode bits at
         // once, and is refused for it.
         return answer(zorvan_hw_oscilloscope_channel_is_available_ex(h, 0, 2, m.firstResolution,
                                                                      kFirstChannel, 1, 1e6),
                       status());
       },
       [](auto&) { return answer(true); }},
      {"available in two modes at once",
       ask<zorvan_hw_oscilloscope_channel_is_available_ex>(ch, 3u, uint8_t{8}, kFirstChannel,
                                                           uint16_t{1}, 1e6),
       [](auto&) { return answer(false, kInvalidValue); }},
      // EarthLock.
      {"EarthLock", ask<zorvan_hw_oscilloscope_channel_has_earthlock>(ch),
       [](auto& m) { return answer(m.earthLock); }},
      {"EarthLock off", ask<zorvan_hw_oscilloscope_channel_get_earthlock_enabled>(ch),
       earthLock(answer(false))},
      {"EarthLock on", ask<zorvan_hw_oscilloscope_channel_set_earthlock_enabled>(ch, true),
       earthLock(answer(true))},
      {"EarthLock off again", ask<zorvan_hw_oscilloscope_channel_set_earthlock_enabled>(ch, false),
       earthLock(answer(false))},
      {"EarthLock threshold minimum",
       ask<zorvan_hw_oscilloscope_channel_get_earthlock_threshold_min>(ch), earthLock(answer(0.01))},
      {"EarthLock threshold maximum",
       ask<zorvan_hw_oscilloscope_channel_get_earthlock_threshold_max>(ch), earthLock(answer(0.1))},
      {"EarthLock threshold", ask<zorvan_hw_oscilloscope_channel_get_earthlock_threshold>(ch),
       earthLock(answer(0.03))},
      {"EarthLock threshold of 0.05",
       ask<zorvan_hw_oscilloscope_channel_set_earthlock_threshold>(ch, 0.05),
       earthLock(answer(0.05))},
      {"EarthLock threshold past the maximum",
       ask<zorvan_hw_oscilloscope_channel_set_earthlock_threshold>(ch, 1.0),
       earthLock(answer(0.1, kClipped))},
      {"EarthLock threshold verified",
       ask<zorvan_hw_oscilloscope_channel_verify_earthlock_threshold>(ch, 0.02),
       earthLock(answer(0.02))},
      {"EarthLock threshold of nothing verified",
       ask<zorvan_hw_oscilloscope_channel_verify_earthlock_threshold>(ch, 0.0),
       earthLock(answer(0.1, kInvalidValue))},
      // The trigger.
      {"trigger", ask<zorvan_hw_oscilloscope_channel_has_trigger>(ch),
       [](auto&) { return answer(true); }},
      {"no trigger in stream mode", ask<zorvan_hw_oscilloscope_channel_has_trigger_ex>(ch, 1u),
       [](auto&) { return answer(false); }},
      {"trigger available", ask<zorvan_hw_oscilloscope_channel_trigger_is_available>(ch),
       [](auto&) { return answer(true); }},
      {"trigger available alone",
       [](uint32_t h, const ScopeModel& m) {
         // The resolution is again taken from the model at run time, as in "available alone"; the
         // mode is block mode and the channel sets hold one channel.
         return answer(zorvan_hw_oscilloscope_channel_trigger_is_available_ex(
                           h, 0, 2, m.firstResolution, kFirstChannel, kFirstChannel, 1, 1e6),
                       status());
       },
       [](auto&) { return answer(true); }},
      {"not triggered", ask<zorvan_hw_oscilloscope_channel_trigger_is_triggered>(ch),
       [](auto&) { return answer(false); }},
      {"trigger enabled", ask<zorvan_hw_oscilloscope_channel_trigger_get_enabled>(ch),
       [](auto&) { return answer(true); }},
      {"trigger off", ask<zorvan_hw_oscilloscope_channel_trigger_set_enabled>(ch, false),
       [](auto&) { return answer(false); }},
      {"trigger on", ask<zorvan_hw_oscilloscope_channel_trigger_set_enabled>(ch, true),
       [](auto&) { return answer(true); }},
      {"trigger kinds", ask<zorvan_hw_oscilloscope_channel_trigger_get_kinds>(ch),
       [](auto& m) { return answer(double(m.triggerKinds)); }},
      {"trigger kinds of block mode", ask<zorvan_hw_oscilloscope_channel_trigger_get_kinds_ex>(ch, 2u),
       [](auto& m) { return answer(double(m.triggerKinds)); }},
      {"no trigger kinds in stream mode",
       ask<zorvan_hw_oscilloscope_channel_trigger_get_kinds_ex>(ch, 1u),
       [](auto&) { return answer(0, kNotSupported); }},
      {"rising edge", ask<zorvan_hw_oscilloscope_channel_trigger_get_kind>(ch),
       [](auto&) { return answer(1); }},
      {"no conditions of a rising edge", ask<zorvan_hw_oscilloscope_channel_trigger_get_conditions>(ch),
       [](auto&) { return answer(0); }},
      {"conditions of a pulse width",
       ask<zorvan_hw_oscilloscope_channel_trigger_get_conditions_ex>(ch, 2u, uint64_t{1} << 7),
       [](auto& m) {
         // The question names the pulse-width kind, so it is answered although the channel still
         // triggers on a rising edge, whose own conditions are 0 in the row before. The answer is
         // the whole set of conditions as a bit mask, for example 12 for a model that has 4 and 8.
         return m.pulseConditions ? answer(m.pulseConditions) : answer(0, kNotSupported);
       }},
      {"level modes", ask<zorvan_hw_oscilloscope_channel_trigger_get_level_modes>(ch),
       [](auto&) { return answer(3); }},
      {"relative levels", ask<zorvan_hw_oscilloscope_channel_trigger_get_level_mode>(ch),
       [](auto&) { return answer(1); }},
      {"absolute levels", ask<zorvan_hw_oscilloscope_channel_trigger_set_level_mode>(ch, 2u),
       [](auto&) { return answer(2); }},
      {"relative levels again", ask<zorvan_hw_oscilloscope_channel_trigger_set_level_mode>(ch, 1u),
       [](auto&) { return answer(1); }},
      {"one level", ask<zorvan_hw_oscilloscope_channel_trigger_get_level_count>(ch),
       [](auto&) { return answer(1); }},
      {"level", ask<zorvan_hw_oscilloscope_channel_trigger_get_level>(ch, 0u),
       [](auto&) { return answer(0.5); }},
      {"a second level", ask<zorvan_hw_oscilloscope_channel_trigger_get_level>(ch, 1u),
       [](auto&) { return answer(0, ZORVAN_HW_STATUS_INVALID_INDEX); }},
      {"level of 0.3", ask<zorvan_hw_oscilloscope_channel_trigger_set_level>(ch, 0u, 0.3),
       [](auto&) { return answer(0.3); }},
      {"level past full scale", ask<zorvan_hw_oscilloscope_channel_trigger_set_level>(ch, 0u, 1.2),
       [](auto&) { return answer(1, kClipped); }},
      {"one hysteresis", ask<zorvan_hw_oscilloscope_channel_trigger_get_hysteresis_count>(ch),
       [](auto&) { return answer(1); }},
      {"hysteresis", ask<zorvan_hw_oscilloscope_channel_trigger_get_hysteresis>(ch, 0u),
       [](auto&) { return answer(0.05); }},
      {"hysteresis of 0.1", ask<zorvan_hw_oscilloscope_channel_trigger_set_hysteresis>(ch, 0u, 0.1),
       [](auto&) { return answer(0.1); }},
      {"hysteresis past full scale",
       ask<zorvan_hw_oscilloscope_channel_trigger_set_hysteresis>(ch, 0u, 1.5),
       [](auto&) { return answer(1, kClipped); }},
      {"no times of an unqualified edge", ask<zorvan_hw_oscilloscope_channel_trigger_get_time_count>(ch),
       [](auto&) { return answer(0); }},
      {"no time", ask<zorvan_hw_oscilloscope_channel_trigger_get_time>(ch, 0u),
       [](auto&) { return answer(0, kNotSupported); }},
      {"no time set", ask<zorvan_hw_oscilloscope_channel_trigger_set_time>(ch, 0u, 1e-3),
       [](auto&) { return answer(0, kNotSupported); }},
      {"no time verified", ask<zorvan_hw_oscilloscope_channel_trigger_verify_time>(ch, 0u, 1e-3),
       [](auto&) { return answer(0, kNotSupported); }},
      // A pulse longer than a time, where the model has it: 1 ms at 1 MS/s
      // is a whole number of samples within every model's limits.
      {"time of a pulse longer than 1 ms verified",
       ask<zorvan_hw_oscilloscope_channel_trigger_verify_time_ex>(ch, 0u, 2u, uint64_t{1} << 7, 4u,
                                                                  1e-3, 1e6),
       [](auto& m) { return m.pulseConditions ? answer(1e-3) : answer(0, kNotSupported); }},
      {"pulse-width trigger longer than a time",
       [](uint32_t h, const ScopeModel&) {
         // The kind must be selected first, since the rising edge in force until now has no
         // conditions to choose from. The result of this call is dropped: where the model refuses
         // the kind, the channel stays on the rising edge and the next call reports "not
         // supported". The kind stays selected, and the time rows below depend on that.
         zorvan_hw_oscilloscope_channel_trigger_set_kind(h, 0, uint64_t{1} << 7);
         return answer(zorvan_hw_oscilloscope_channel_trigger_set_condition(h, 0, 4u), status());
       },
       [](auto& m) { return m.pulseConditions ? answer(4) : answer(0, kNotSupported); }},
      {"one time", ask<zorvan_hw_oscilloscope_channel_trigger_get_time_count>(ch),
       [](auto& m) { return m.pulseConditions ? answer(1) : answer(0); }},
      {"time set", ask<zorvan_hw_oscilloscope_channel_trigger_set_time>(ch, 0u, 1e-3),
       [](auto& m) {
         // The same call was refused for every model a few rows earlier, when the trigger was an
         // unqualified edge. Now that a pulse-width condition is set there is one time, index 0,
         // and 1 ms must be taken over without rounding.
         return m.pulseConditions ? answer(1e-3) : answer(0, kNotSupported);
       }},
      {"time read back", ask<zorvan_hw_oscilloscope_channel_trigger_get_time>(ch, 0u),
       [](auto& m) {
         // Reads what "time set" stored. Models without pulse widths still stand on the plain
         // edge, which has no times, so the getter refuses as it did before.
         return m.pulseConditions ? answer(1e-3) : answer(0, kNotSupported);
       }},
      {"time of nothing verified", ask<zorvan_hw_oscilloscope_channel_trigger_verify_time>(ch, 0u, 0.0),
       [](auto& m) {
         // A time of 0 is refused, and the answer falls back to the time in force, the 1 ms set
         // two rows earlier, instead of 0. Models without pulse widths report the missing feature
         // before the value is judged, hence "not supported" and not "invalid value".
         return m.pulseConditions ? answer(1e-3, kInvalidValue)
                                  : answer(0, kNotSupported);
       }},
  };
}

// The demo signal of the first channel: a sine of 2 V about 1 V at 2 / 5000
// of the rate the model first lists (block mode where it has it), noisy.
// A remote twin's driver is no demo: every demo function refuses it.
std::vector<Row> demoRows() {
  // The counterpart of earthLock in channelPropertyRows, decided by whether the model is remote.
  // The answer is copied into the returned lambda, which runs long after this call has ended. The
  // frequency row calls the result at once with its model, because its expected value has to be
  // worked out from the model first.
  const auto demo = [](Answer local) {
    return [=](const ScopeModel& m) {
      // On a remote model even requests with bad values, such as a symmetry of 2, expect "not
      // supported": the missing feature is reported before the value is looked at.
      return m.remote ? answer(0, kNotSupported) : local;
    };
  };
  const uint32_t ch = 0;
  // The getters come first, while the signal is still untouched, and the setters follow. The
  // frequency follows the model's rate: a listed rate of 1e6 gives 2 * 1e6 / 5000 = 400 Hz. Unlike
  // the range and trigger setters, a refused demo setter answers 0 and not the value in force:
  // after an amplitude of 3 V, asking for -1 V expects 0. Signal 4, the constant, has no
  // amplitude, so the two rows after it need it selected; the last row goes back to the sine.
  return {
      {"signal", ask<zorvan_hw_oscilloscope_channel_demo_get_signal>(ch), demo(answer(1))},
      {"amplitude applies", ask<zorvan_hw_oscilloscope_channel_demo_has_amplitude>(ch),
       demo(answer(true))},
      {"frequency applies", ask<zorvan_hw_oscilloscope_channel_demo_has_frequency>(ch),
       demo(answer(true))},
      {"offset applies", ask<zorvan_hw_oscilloscope_channel_demo_has_offset>(ch), demo(answer(true))},
      {"symmetry applies", ask<zorvan_hw_oscilloscope_channel_demo_has_symmetry>(ch),
       demo(answer(true))},
      {"phase applies", ask<zorvan_hw_oscilloscope_channel_demo_has_phase>(ch), demo(answer(true))},
      {"noise applies", ask<zorvan_hw_oscilloscope_channel_demo_has_noise_enabled>(ch),
       demo(answer(true))},
      {"amplitude", ask<zorvan_hw_oscilloscope_channel_demo_get_amplitude>(ch), demo(answer(2))},
      {"frequency", ask<zorvan_hw_oscilloscope_channel_demo_get_frequency>(ch),
       [=](auto& m) { return demo(answer(2 * m.listedRate / 5000))(m); }},
      {"offset", ask<zorvan_hw_oscilloscope_channel_demo_get_offset>(ch), demo(answer(1))},
      {"symmetry", ask<zorvan_hw_oscilloscope_channel_demo_get_symmetry>(ch), demo(answer(0.5))},
      {"phase", ask<zorvan_hw_oscilloscope_channel_demo_get_phase>(ch), demo(answer(0))},
      {"noise", ask<zorvan_hw_oscilloscope_channel_demo_get_noise_enabled>(ch), demo(answer(true))},
      {"amplitude of 3 V", ask<zorvan_hw_oscilloscope_channel_demo_set_amplitude>(ch, 3.0),
       demo(answer(3))},
      {"amplitude below 0", ask<zorvan_hw_oscilloscope_channel_demo_set_amplitude>(ch, -1.0),
       demo(answer(0, kInvalidValue))},
      {"frequency of 1 kHz", ask<zorvan_hw_oscilloscope_channel_demo_set_frequency>(ch, 1000.0),
       demo(answer(1000))},
      {"frequency of nothing", ask<zorvan_hw_oscilloscope_channel_demo_set_frequency>(ch, 0.0),
       demo(answer(0, kInvalidValue))},
      {"offset of 0.5 V", ask<zorvan_hw_oscilloscope_channel_demo_set_offset>(ch, 0.5),
       demo(answer(0.5))},
      {"symmetry of a quarter", ask<zorvan_hw_oscilloscope_channel_demo_set_symmetry>(ch, 0.25),
       demo(answer(0.25))},
      {"symmetry past 1", ask<zorvan_hw_oscilloscope_channel_demo_set_symmetry>(ch, 2.0),
       demo(answer(0, kInvalidValue))},
      {"phase of a half", ask<zorvan_hw_oscilloscope_channel_demo_set_phase>(ch, 0.5),
       demo(answer(0.5))},
      {"noise off", ask<zorvan_hw_oscilloscope_channel_demo_set_noise_enabled>(ch, false),
       demo(answer(false))},
      {"constant", ask<zorvan_hw_oscilloscope_channel_demo_set_signal>(ch, 4u), demo(answer(4))},
      {"a constant has no amplitude", ask<zorvan_hw_oscilloscope_channel_demo_has_amplitude>(ch),
       demo(answer(false))},
      {"amplitude of a constant", ask<zorvan_hw_oscilloscope_channel_demo_set_amplitude>(ch, 1.0),
       demo(answer(0, kNotSupported))},
      {"sine again", ask<zorvan_hw_oscilloscope_channel_demo_set_signal>(ch, 1u), demo(answer(1))},
  };
}

// These rows assume a scope in its initial state and may leave the first channel on a pulse-width
// trigger, so the property rows, which expect a rising edge, cannot follow on the same scope
// without a reset.
TEST_P(ScopeExportTable, ChannelFunctionsAnswerAsTheModelsCapabilities) {
  runRows(scope, GetParam(), channelRows());
}

// The longest sequence of the three. It ends with a pulse-width trigger and a time of 1 ms where
// the model has them, and with changed level, hysteresis and EarthLock threshold, so nothing that
// needs the initial state may run after it on the same scope.
TEST_P(ScopeExportTable, ChannelPropertyAndTriggerFunctionsAnswerAsTheModelsCapabilities) {
  runRows(scope, GetParam(), channelPropertyRows());
}

// Remote models run the full table as well, where each row checks that the demo function refuses.
TEST_P(ScopeExportTable, DemoChannelFunctionsAnswerAsTheModelsCapabilities) {
  runRows(scope, GetParam(), demoRows());
}

// GoogleTest runs a TEST_P only for the parameters of an instantiation, so each table above is
// checked once for each entry of kModels. The generator passed last names the runs after their
// model; GoogleTest requires those names to be unique and free of spaces and punctuation, which
// matters when a model is added.
INSTANTIATE_TEST_SUITE_P(Models, ScopeExportTable, testing::ValuesIn(kModels),
                         modelTestName<ScopeModel>);

}  // namespace channel_rows
}  // namespace
