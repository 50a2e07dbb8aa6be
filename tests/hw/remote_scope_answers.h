/*
 * Asks a scope a fixed series of questions through the C interface and turns each answer into a
 * line of text, together with the status the call left behind. The questions go from the whole
 * instrument to measure mode, resolution and set of enabled channels, and finally to single
 * channels. As the order depends only on what the scope itself reports, two equal scopes give
 * lists that match line by line, and isShared picks out the lines for which a remote scope may
 * differ. Out-of-range channels and odd values are asked too, so refusals are compared along with
 * results.
 */
#pragma once

// Every capability getter and every verification of the oscilloscope part
// of the C interface over one table of arguments, as lines of text, so
// that two scopes can be compared line by line.

#include <zorvan/hw.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace Zorvan::Test {

// Meant for one collect() per object: the lines pile up in m_lines, and a second call would return
// the first run's lines followed by the new ones.
class ScopeAnswers {
public:
  // A remote scope keeps streamed data in the client's memory, so its
  // stream record length follows that memory, not the instrument's.
  static constexpr const char* kStreamRecord = "  stream record";
  // The description carries no isolation flag.
  static constexpr const char* kIsolated = " isolated";

  // Whether a line answers the same remotely as locally.
  static bool isShared(const std::string& line) {
    // rfind with position 0 tests for a prefix. The leading spaces count: "  stream record" is
    // excluded while "  record" stays shared, so the names given to add must use these same
    // constants.
    return line.rfind(kStreamRecord, 0) != 0 && line.rfind(kIsolated, 0) != 0;
  }

  explicit ScopeAnswers(uint32_t scope) : m_scope(scope) {}

  std::vector<std::string> collect() {
    const uint32_t h = m_scope;
    const uint16_t channels = zorvan_hw_oscilloscope_get_channel_count(h);
    add("channels", channels);
    add("measure modes", zorvan_hw_oscilloscope_get_measure_modes(h));
    add("auto resolution modes", zorvan_hw_oscilloscope_get_auto_resolution_modes(h));
    uint8_t resolutionList[32] = {};
    const uint32_t resolutionCount = zorvan_hw_oscilloscope_get_resolutions(h, resolutionList, 32);
    // The returned count may exceed the 32 entries offered, so it is capped before the array is
    // read.
    std::vector<uint8_t> resolutions(resolutionList,
                                     resolutionList + std::min(resolutionCount, 32u));
    // Resolution 0 is asked along with the reported ones, to compare the answers to an unusual
    // value.
    resolutions.push_back(0);
    for (const uint8_t resolution : resolutions) {
      add("resolution", resolution);
      add(" enhanced", zorvan_hw_oscilloscope_is_resolution_enhanced_ex(h, resolution));
    }
    add("clock sources", zorvan_hw_oscilloscope_get_clock_sources(h));
    add("clock outputs", zorvan_hw_oscilloscope_get_clock_outputs(h));
    // Each bit is asked whether or not the scope reported it, which keeps the number of questions
    // the same.
    for (const uint32_t which : {1u, 2u, 4u, 8u}) {
      addList("source frequencies",
              [&](double* list, uint32_t length) {
                return zorvan_hw_oscilloscope_get_clock_source_frequencies_ex(h, which, list,
                                                                              length);
              });
      addList("output frequencies",
              [&](double* list, uint32_t length) {
                return zorvan_hw_oscilloscope_get_clock_output_frequencies_ex(h, which, list,
                                                                              length);
              });
    }
    add("has linktest", zorvan_hw_oscilloscope_has_linktest(h));
    const std::vector<std::vector<bool>> enables = enableSets(channels);
    for (const uint32_t mode : kModes) {
      add("mode", mode);
      add(" segments max", zorvan_hw_oscilloscope_get_segment_count_max_ex(h, mode));
      add(" has trigger", zorvan_hw_oscilloscope_has_trigger_ex(h, mode));
      add(" has delay", zorvan_hw_oscilloscope_trigger_has_delay_ex(h, mode));
      add(" presamples valid", zorvan_hw_oscilloscope_has_presamples_valid_ex(h, mode));
      for (const double value : doubles()) {
        add(" timeout", zorvan_hw_oscilloscope_trigger_verify_timeout_ex(h, value, mode, 1e6));
        add(" delay", zorvan_hw_oscilloscope_trigger_verify_delay_ex(h, value, mode, 1e6));
        add(" delay max", zorvan_hw_oscilloscope_trigger_get_delay_max_ex(h, mode, value));
      }
      for (const uint8_t resolution : resolutions) {
        add(" record max", zorvan_hw_oscilloscope_get_record_length_max_ex(h, mode, resolution));
        for (const std::vector<bool>& enabled : enables)
          perEnableSet(mode, resolution, enabled);
      }
    }
    // Runs one past the last channel so that the refusal of a bad index is recorded; a scope
    // without channels is still asked about channel 0.
    for (uint16_t ch = 0; ch <= channels; ++ch)
      perChannel(ch, enables);
    return m_lines;
  }

private:
  // Modes are single bits in this interface, so 0 asks with no mode at all.
  static constexpr uint32_t kModes[] = {0, 1, 2, 4};
  static constexpr uint32_t kStreamMode = 1;

  static std::vector<double> doubles() {
    return {0.0, std::nan(""), INFINITY, -INFINITY, DBL_MAX, -1.0, 1e-9, 1e3, 1e6, 5e8, 1e9};
  }

  // All off, all on, and only the first channel on. Without channels the third set is left out, as
  // it would have no element 0 to switch on.
  static std::vector<std::vector<bool>> enableSets(uint16_t channels) {
    std::vector<std::vector<bool>> sets;
    sets.emplace_back(channels, false);
    sets.emplace_back(channels, true);
    if (channels > 0) {
      sets.emplace_back(channels, false);
      sets.back()[0] = true;
    }
    return sets;
  }

  void perEnableSet(uint32_t mode, uint8_t resolution, const std::vector<bool>& enabledFlags) {
    const uint32_t h = m_scope;
    const auto count = static_cast<uint16_t>(enabledFlags.size());
    // vector<bool> packs its flags and can't be passed as a bool array, so they are copied into a
    // plain one.
    bool enabled[64] = {};
    for (uint16_t i = 0; i < count && i < 64; ++i)
      enabled[i] = enabledFlags[i];
    // Remote block records stay below 100 MB across the channels, whatever
    // the instrument holds: longer requests are compared elsewhere. The
    // longest asked for fits 16-bit samples of every channel there.
    const uint64_t longest =
        std::min<uint64_t>(10'000'000, 100'000'000 / (2 * std::max<uint64_t>(count, 1)));
    // With 4 channels the division gives 12,500,000 and the cap of 10,000,000 wins; with 8 it
    // gives 6,250,000. Counting at least one channel avoids a division by zero.
    for (const uint64_t length : {uint64_t{0}, uint64_t{1000}, longest})
      add(mode == kStreamMode ? kStreamRecord : "  record",
          zorvan_hw_oscilloscope_verify_record_length_ex(h, length, mode, resolution, enabled,
                                                         count));
    std::vector<double> rates = doubles();
    for (const double rate : rates)
      add("  rate", zorvan_hw_oscilloscope_verify_sample_rate_ex(h, rate, mode, resolution,
                                                                 enabled, count));
    for (const uint32_t autoMode : {0u, 1u, 2u}) {
      // The call overwrites its list with the answers, so every auto mode starts from a fresh copy
      // of the same rates.
      std::vector<double> many = rates;
      zorvan_hw_oscilloscope_verify_sample_rates_ex(h, many.data(),
                                                    static_cast<uint32_t>(many.size()), mode,
                                                    autoMode, resolution, enabled, count);
      for (const double rate : many)
        add("  rates", rate);
    }
    for (const uint32_t segments : {0u, 1u, 1000u, 0xFFFFFFFFu})
      add("  segments", zorvan_hw_oscilloscope_verify_segment_count_ex(h, segments, mode, 1000,
                                                                       enabled, count));
    for (uint16_t ch = 0; ch <= count; ++ch) {
      for (const double rate : {0.0, 1e6, 1e9}) {
        add("  available", zorvan_hw_oscilloscope_channel_is_available_ex(
                               h, ch, mode, resolution, enabled, count, rate));
        // The same flags serve as enabled channels and as enabled triggers.
        add("  trigger available", zorvan_hw_oscilloscope_channel_trigger_is_available_ex(
                                       h, ch, mode, resolution, enabled, enabled, count, rate));
      }
    }
  }

  void perChannel(uint16_t ch, const std::vector<std::vector<bool>>&) {
    const uint32_t h = m_scope;
    add("channel", ch);
    add(" connector", zorvan_hw_oscilloscope_channel_get_connector_type(h, ch));
    add(" couplings", zorvan_hw_oscilloscope_channel_get_couplings(h, ch));
    add(" differential", zorvan_hw_oscilloscope_channel_is_differential(h, ch));
    add(kIsolated, zorvan_hw_oscilloscope_channel_is_isolated(h, ch));
    add(" impedance", zorvan_hw_oscilloscope_channel_get_impedance(h, ch));
    add(" linktest", zorvan_hw_oscilloscope_channel_has_linktest(h, ch));
    add(" earthlock", zorvan_hw_oscilloscope_channel_has_earthlock(h, ch));
    add(" earthlock min", zorvan_hw_oscilloscope_channel_get_earthlock_threshold_min(h, ch));
    add(" earthlock max", zorvan_hw_oscilloscope_channel_get_earthlock_threshold_max(h, ch));
    addList(" bandwidths", [&](double* list, uint32_t length) {
      return zorvan_hw_oscilloscope_channel_get_bandwidths(h, ch, list, length);
    });
    // Walks the six coupling bits 1 to 32, including those the channel doesn't report.
    for (uint64_t coupling = 1; coupling <= 32; coupling <<= 1)
      addList(" ranges", [&](double* list, uint32_t length) {
        return zorvan_hw_oscilloscope_channel_get_ranges_ex(h, ch, coupling, list, length);
      });
    for (const double value : doubles())
      add(" verify earthlock", zorvan_hw_oscilloscope_channel_verify_earthlock_threshold(h, ch,
                                                                                        value));
    for (const uint32_t mode : kModes) {
      add(" has trigger", zorvan_hw_oscilloscope_channel_has_trigger_ex(h, ch, mode));
      const uint64_t kinds = zorvan_hw_oscilloscope_channel_trigger_get_kinds_ex(h, ch, mode);
      add(" kinds", kinds);
      for (uint64_t kind = 1; kind != 0 && kind <= (uint64_t{1} << 15); kind <<= 1) {
        // Conditions are asked for all 16 kind bits, but the times below only for kinds the
        // channel reports: each of those costs 3 conditions, 2 indexes and 4 values, so 24 calls
        // per mode.
        add("  conditions",
            zorvan_hw_oscilloscope_channel_trigger_get_conditions_ex(h, ch, mode, kind));
        if ((kinds & kind) == 0)
          continue;
        for (const uint32_t condition : {1u, 2u, 8u})
          for (uint32_t index = 0; index < 2; ++index)
            for (const double value : {-1.0, 1e-6, DBL_MAX, std::nan("")})
              add("  time", zorvan_hw_oscilloscope_channel_trigger_verify_time_ex(
                                h, ch, index, mode, kind, condition, value, 1e6));
      }
    }
  }

  template <typename Get>
  void addList(const char* name, Get get) {
    // The full count is recorded even when it exceeds the 64 entries; only the values that fit are
    // listed after it.
    double list[64] = {};
    const uint32_t count = get(list, 64);
    add(name, count);
    for (uint32_t i = 0; i < count && i < 64; ++i)
      add(name, list[i]);
  }

  void add(const char* name, double value) { push(name, value); }
  // Keeps the integer beside its double form, because a double can't tell apart all integers above
  // 2^53.
  void add(const char* name, uint64_t value) { push(name, static_cast<double>(value), value); }
  // The narrow overloads are needed: without an exact match, a uint32_t argument would convert
  // equally well to double and to uint64_t, and the call would be ambiguous.
  void add(const char* name, uint32_t value) { add(name, uint64_t{value}); }
  void add(const char* name, uint16_t value) { add(name, uint64_t{value}); }
  void add(const char* name, uint8_t value) { add(name, uint64_t{value}); }
  void add(const char* name, bool value) { add(name, uint64_t{value}); }

  void push(const char* name, double value, uint64_t exact = 0) {
    char text[160];
    // %a prints a double without rounding, so results differing in the last bit give different
    // lines. Comparing text also lets two NaN answers match, which == would not. The status
    // belongs to the question just asked, so no other library call may come between that call and
    // this one.
    std::snprintf(text, sizeof text, "%s = %a (%llu) status %d", name, value,
                  static_cast<unsigned long long>(exact), zorvan_hw_get_last_status());
    m_lines.emplace_back(text);
  }

  uint32_t m_scope;
  std::vector<std::string> m_lines;
};

}  // namespace Zorvan::Test
