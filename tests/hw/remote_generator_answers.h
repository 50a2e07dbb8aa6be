/*
 * Puts a fixed series of calls to one generator through the C interface and keeps each answer as a
 * line with its value and the library's status. collect() makes the calls and passes every result
 * to an add overload, and these all end in push(), which appends to the shared list of lines. The
 * order of the calls does not depend on the answers; just the length of the range list can change
 * the number of lines. Since push() reads the last status, a result must be added before the next
 * library call is made.
 */
#pragma once

// Every capability getter and every verification of the generator part of
// the C interface over one table of arguments, as lines of text, so that
// two generators can be compared line by line.

#include <zorvan/hw.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace Zorvan::Test {

class GeneratorAnswers {
public:
  explicit GeneratorAnswers(uint32_t generator) : m_generator(generator) {}

  // Appends to m_lines without clearing it, so a second call on the same object returns the first
  // run's lines followed by the new ones. Use a fresh object for each comparison.
  std::vector<std::string> collect() {
    const uint32_t h = m_generator;
    const double inf = std::numeric_limits<double>::infinity();
    const double values[] = {0.0, -1.5, 1e-9, 0.25, 1e3, 7.5e6, inf, -inf, std::nan("")};
    add("connector", zorvan_hw_generator_get_connector_type(h));
    add("differential", zorvan_hw_generator_is_differential(h));
    add("impedance", zorvan_hw_generator_get_impedance(h));
    add("resolution", zorvan_hw_generator_get_resolution(h));
    add("raw type", zorvan_hw_generator_get_data_raw_type(h));
    add("signal types", zorvan_hw_generator_get_signal_types(h));
    add("output invert", zorvan_hw_generator_has_output_invert(h));
    add("modes native", zorvan_hw_generator_get_modes_native(h));
    // low and high are shared by all the range getters below and are not reset between them: a
    // getter that left them unwritten would show the values of the call before it.
    double low = 0;
    double high = 0;
    zorvan_hw_generator_get_output_value_min_max(h, &low, &high);
    add("output values", low);
    add("output values", high);
    addList("ranges", [&](double* list, uint32_t length) {
      return zorvan_hw_generator_get_amplitude_ranges(h, list, length);
    });
    for (const uint64_t mode : {0ull, 1ull, 2ull, 0x100ull, 0x400ull}) {
      uint64_t least = 0;
      uint64_t most = 0;
      zorvan_hw_generator_get_burst_count_min_max_ex(h, mode, &least, &most);
      add("burst counts", least, most);
      zorvan_hw_generator_get_burst_sample_count_min_max_ex(h, mode, &least, &most);
      add("burst sample counts", least, most);
    }
    // Bits 0 to 6 give the single signal types 1, 2, 4 up to 64; the eighth pass, bit 7, asks with
    // type 0, no signal type at all.
    for (uint32_t bit = 0; bit <= 7; ++bit) {
      const uint32_t type = bit == 7 ? 0 : 1u << bit;
      add("type", type);
      add(" has amplitude", zorvan_hw_generator_has_amplitude_ex(h, type));
      add(" has offset", zorvan_hw_generator_has_offset_ex(h, type));
      add(" has phase", zorvan_hw_generator_has_phase_ex(h, type));
      add(" has symmetry", zorvan_hw_generator_has_symmetry_ex(h, type));
      add(" has width", zorvan_hw_generator_has_width_ex(h, type));
      add(" has edge time", zorvan_hw_generator_has_edge_time_ex(h, type));
      add(" has data", zorvan_hw_generator_has_data_ex(h, type));
      add(" frequency modes", zorvan_hw_generator_get_frequency_modes_ex(h, type));
      zorvan_hw_generator_get_amplitude_min_max_ex(h, type, &low, &high);
      add(" amplitude", low, high);
      zorvan_hw_generator_get_offset_min_max_ex(h, type, &low, &high);
      add(" offset", low, high);
      zorvan_hw_generator_get_phase_min_max_ex(h, type, &low, &high);
      add(" phase", low, high);
      zorvan_hw_generator_get_symmetry_min_max_ex(h, type, &low, &high);
      add(" symmetry", low, high);
      for (const uint32_t frequencyMode : {1u, 2u}) {
        add(" has frequency", zorvan_hw_generator_has_frequency_ex(h, frequencyMode, type));
        zorvan_hw_generator_get_frequency_min_max_ex(h, frequencyMode, type, &low, &high);
        add(" frequency", low, high);
        add(" modes", zorvan_hw_generator_get_modes_ex(h, type, frequencyMode));
      }
      for (const double value : values) {
        add("  amplitude", zorvan_hw_generator_verify_amplitude_ex(h, value, type, 1, false, 0.5));
        add("  amplitude auto", zorvan_hw_generator_verify_amplitude_ex(
                                    h, value, type, 0xFFFFFFFFu,
                                    true, -0.5));
        add("  frequency", zorvan_hw_generator_verify_frequency_ex(h, value, 1, type, 64, 1e-4));
        add("  frequency 2", zorvan_hw_generator_verify_frequency_ex(h, value, 2, type, 4096, 0));
        add("  offset", zorvan_hw_generator_verify_offset_ex(h, value, type, true, 1.0));
        add("  phase", zorvan_hw_generator_verify_phase_ex(h, value, type));
        add("  symmetry", zorvan_hw_generator_verify_symmetry_ex(h, value, type));
        // Times are the table's values scaled by 1e-6, so 0.25 asks for 2.5e-7 and 1e3 for 1e-3.
        // The infinities and the NaN survive the scaling.
        add("  width", zorvan_hw_generator_verify_width_ex(h, value * 1e-6, type, 1e3));
        add("  leading", zorvan_hw_generator_verify_leading_edge_time_ex(
                             h, value * 1e-6, type, 1e3, 0.5, 1e-4, 2e-8));
        add("  trailing", zorvan_hw_generator_verify_trailing_edge_time_ex(
                              h, value * 1e-6, type, 1e4, 0.25, 1e-5, 3e-8));
        zorvan_hw_generator_get_width_min_max_ex(h, type, value, &low, &high);
        add("  widths", low, high);
        zorvan_hw_generator_get_leading_edge_time_min_max_ex(h, type, value, 0.5, 1e-4, 2e-8,
                                                             &low, &high);
        add("  leading range", low, high);
      }
      // The last length is 2 to the power 40: cut to 32 bits anywhere on its way it would arrive
      // as 0.
      for (const uint64_t length : {0ull, 1ull, 1000ull, 1ull << 40}) {
        add("  data length", zorvan_hw_generator_verify_data_length_ex(h, length, type));
        for (const uint64_t count : {0ull, 3ull, 1000ull})
          add("  segments", zorvan_hw_generator_verify_burst_segment_count_ex(
                                h, count, 0x400, type, 1, length, 1e3));
      }
    }
    return m_lines;
  }

private:
  template <typename Get>
  void addList(const char* name, Get get) {
    // The count returned may exceed the 64 places. It is recorded as it is, while the loop stops
    // at the end of the list.
    double list[64] = {};
    const uint32_t count = get(list, 64);
    add(name, count);
    for (uint32_t i = 0; i < count && i < 64; ++i)
      add(name, list[i]);
  }

  void add(const char* name, double value) { push(name, value); }
  void add(const char* name, double first, double second) {
    push(name, first);
    push(name, second);
  }
  void add(const char* name, uint64_t first, uint64_t second) {
    add(name, first);
    add(name, second);
  }
  // A double holds integers exactly up to 2^53, so the integer travels beside it: 2^53 and 2^53 +
  // 1 give the same double but different text in the brackets.
  void add(const char* name, uint64_t value) { push(name, static_cast<double>(value), value); }
  // Without the overloads for the narrower types a uint32_t, uint8_t or bool argument would be
  // ambiguous between the double and the uint64_t one.
  void add(const char* name, uint32_t value) { add(name, uint64_t{value}); }
  void add(const char* name, uint8_t value) { add(name, uint64_t{value}); }
  void add(const char* name, bool value) { add(name, uint64_t{value}); }

  void push(const char* name, double value, uint64_t exact = 0) {
    char text[160];
    // %a writes the double in hexadecimal without rounding, so neighbouring doubles and the two
    // zeros differ in the text. A NaN, which is unequal to itself as a number, can still be
    // compared as text.
    std::snprintf(text, sizeof text, "%s = %a (%llu) status %d", name, value,
                  static_cast<unsigned long long>(exact), zorvan_hw_get_last_status());
    m_lines.emplace_back(text);
  }

  uint32_t m_generator;
  std::vector<std::string> m_lines;
};

}  // namespace Zorvan::Test
