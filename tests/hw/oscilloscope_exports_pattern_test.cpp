// The call pattern of every oscilloscope export: before the library is
// initialised, with handle 0, with a closed handle, with a generator's
// handle and, for the channel functions, with a channel number equal to
// the count. Each must leave its status, return its default and write to
// no buffer it was given.

#include "hw/oscilloscope_exports_fixture.h"
#include "hw/built_library_python.h"

#include <cmath>
#include <set>
#include <string>
#include <vector>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// What the calls are given to write to, and whether they did.
struct Buffers {
  // Both 123.25 and the other marks have an exact binary form, so the plain == and != in
  // untouched() hold until something is stored over them. The mark is also not 0, which matters
  // because zeroing an output on failure is a common habit: an export that stored 0.0 here would
  // be caught just like one that stored a real value.
  static constexpr double kMark = 123.25;
  // Serves the exports that fill a list of doubles: clock source and clock output frequencies,
  // bandwidths and ranges. Their rows pass 4 as the capacity, the same as the array size, so an
  // export that wrongly fills the list stays inside the array and the damage shows up in
  // untouched(). Change the size and those rows have to change with it.
  double list[4] = {kMark, kMark, kMark, kMark};
  // One rate is enough, since the row for verify_sample_rates_ex passes a count of 1. That export
  // takes the array as input and may also change it in place, so the value given to it is the mark
  // itself and any correction of the rate counts as a write.
  double rates[1] = {kMark};
  // The two outputs of channel_get_data_value_range, passed by address. That export returns
  // nothing, so these marks and the status are all that its row can be judged by.
  double dmin = kMark;
  double dmax = kMark;
  // Passed to get_resolutions with a capacity of 4. The mark 77 fits both uint8_t and int8_t, so
  // the same number can serve the small integer buffers and the 64-bit ones.
  uint8_t resolutions[4] = {77, 77, 77, 77};
  // Receives the result of get_linktest_data, whose row passes a length of 2.
  int8_t linktest[2] = {77, 77};
  // This and the next two are the outputs of channel_get_data_raw_value_range. They are separate
  // variables, so a write to just one of the three is still seen.
  int64_t rawMin = 77;
  int64_t rawZero = 77;
  int64_t rawMax = 77;
  // The sample buffer for the whole get_data family. The rows for one to eight channels pass this
  // same array for each channel pointer, so a write through any of those pointers lands here and
  // one comparison covers them. The raw variants take it too: 4 samples of up to 4 bytes each fit
  // in its 16 bytes, matching the count of 4 in the rows.
  float floats[4] = {7.5f, 7.5f, 7.5f, 7.5f};
  // One pointer per channel for get_data, with a channel count of 2: the first channel has a
  // buffer, the second has none. The pointer refers to the floats of this very object, so a copied
  // Buffers would still point into the one it was copied from. Build a new one instead of copying.
  float* floatArray[2] = {floats, nullptr};
  // The same layout for get_data_raw, which takes untyped pointers. It refers to floats as well,
  // so a raw write is found by the same comparison and needs no mark of its own.
  void* rawArray[2] = {floats, nullptr};

  // Compares each marked value with what it was initialised to and gives false at the first
  // difference. The rows call it after the export has returned. A new output buffer in this struct
  // has to be compared here as well, or a write to it would go unnoticed.
  bool untouched() const {
    // A NaN stored by an export is caught too, because NaN != 123.25 is true.
    for (const double v : list)
      if (v != kMark)
        return false;
    // The whole array is checked, not just the first element, so an export that fills only a later
    // entry is found as well.
    for (const uint8_t v : resolutions)
      if (v != 77)
        return false;
    // Also covers what floatArray and rawArray point to, since their one non-null entry is this
    // array.
    for (const float v : floats)
      if (v != 7.5f)
        return false;
    // The single values are tested for equality rather than difference, and a NaN fails here too:
    // NaN == 123.25 is false, so the result is false.
    return rates[0] == kMark && dmin == kMark && dmax == kMark && linktest[0] == 77 &&
           linktest[1] == 77 && rawMin == 77 && rawZero == 77 && rawMax == 77;
  }
};

// Stands for the per-channel flags that the _ex functions and start_linktest_ex take, and is
// passed with a count of 2. Being const, it can only go to a parameter that points to const, so it
// is an input and needs no place in Buffers. The row for channel_trigger_is_available_ex passes it
// twice, for two flag arrays that share one count.
const bool kFlags[2] = {true, true};

// 0, 0.0 and false; never NaN.
template <typename T>
bool is_default(T value) {
  // T is deduced from what the export returns, and T{} is that type's zero value, so one helper
  // serves counts, flags, bit masks and doubles. For a double, 0.5 == 0.0 is false and so is NaN
  // == 0.0, so both are reported; -0.0 == 0.0 is true and passes. An export that returns void
  // cannot be passed here, which is why three rows make the call as a statement of its own and
  // return only untouched().
  return value == T{};
}

// One export together with a way to call it. The exports differ in argument lists and return
// types, so each row wraps its call in a lambda with one common signature, and expectEveryRow can
// then walk them in a single loop. The lambda fills in plausible fixed values for the remaining
// arguments, so that the handle or channel under test is the reason for the refusal.
struct Row {
  // Used in the failure messages and as the key for finding duplicates. Nothing ties the text to
  // the function that the lambda calls, so a copied row needs both changed.
  const char* name;
  // True when the export takes a channel number, in which case the lambda passes ch on; the other
  // lambdas leave their parameter unnamed and ignore it. It must agree with the lambda: a row
  // wrongly marked true would be called on an open oscilloscope with nothing invalid about it, and
  // would then fail the invalid channel test.
  bool channel;
  // Gives true when the export returned its default and left the buffers alone. In most rows the
  // && matters: its left side, the call, is complete before the right side looks at the buffers. A
  // plain function pointer is enough because the lambdas capture nothing. The status is not part
  // of the result; expectEveryRow reads it afterwards.
  bool (*call)(uint32_t handle, uint16_t ch, Buffers& buffers);
};

// clang-format off
const Row kRows[] = {
    {"zorvan_hw_oscilloscope_start", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_start(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_stop", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_stop(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_force_trigger", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_force_trigger(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_is_data_ready", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_is_data_ready(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_is_data_overflow", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_is_data_overflow(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_is_running", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_is_running(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_is_triggered", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_is_triggered(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_is_timeout_triggered", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_is_timeout_triggered(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_is_force_triggered", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_is_force_triggered(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_measure_modes", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_measure_modes(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_measure_mode", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_measure_mode(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_set_measure_mode", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_set_measure_mode(h, 2u)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_auto_resolution_modes", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_auto_resolution_modes(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_auto_resolution_mode", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_auto_resolution_mode(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_set_auto_resolution_mode", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_set_auto_resolution_mode(h, 2u)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_resolutions", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_resolutions(h, g.resolutions, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_resolution", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_resolution(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_set_resolution", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_set_resolution(h, 8)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_is_resolution_enhanced", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_is_resolution_enhanced(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_is_resolution_enhanced_ex", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_is_resolution_enhanced_ex(h, 8)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_pre_sample_ratio", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_pre_sample_ratio(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_set_pre_sample_ratio", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_set_pre_sample_ratio(h, 0.5)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_record_length_max", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_record_length_max(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_record_length_max_ex", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_record_length_max_ex(h, 2u, 8)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_record_length", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_record_length(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_set_record_length", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_set_record_length(h, 1000u)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_verify_record_length", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_verify_record_length(h, 1000u)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_verify_record_length_ex", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_verify_record_length_ex(h, 1000u, 2u, 8, kFlags, 2)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_sample_rate_max", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_sample_rate_max(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_sample_rate", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_sample_rate(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_set_sample_rate", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_set_sample_rate(h, 0.5)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_verify_sample_rate", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_verify_sample_rate(h, 0.5)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_verify_sample_rate_ex", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_verify_sample_rate_ex(h, 0.5, 2u, 8, kFlags, 2)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_verify_sample_rates_ex", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { zorvan_hw_oscilloscope_verify_sample_rates_ex(h, g.rates, 1, 2u, 1u, 8, kFlags, 2); return g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_segment_count_max", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_segment_count_max(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_segment_count_max_ex", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_segment_count_max_ex(h, 2u)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_segment_count", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_segment_count(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_set_segment_count", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_set_segment_count(h, 2u)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_verify_segment_count", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_verify_segment_count(h, 2u)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_verify_segment_count_ex", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_verify_segment_count_ex(h, 2u, 2u, 1000u, kFlags, 2)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_has_trigger", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_has_trigger(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_has_trigger_ex", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_has_trigger_ex(h, 2u)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_trigger_get_timeout", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_trigger_get_timeout(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_trigger_set_timeout", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_trigger_set_timeout(h, 0.5)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_trigger_verify_timeout", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_trigger_verify_timeout(h, 0.5)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_trigger_verify_timeout_ex", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_trigger_verify_timeout_ex(h, 0.5, 2u, 1e6)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_trigger_has_delay", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_trigger_has_delay(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_trigger_has_delay_ex", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_trigger_has_delay_ex(h, 2u)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_trigger_get_delay_max", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_trigger_get_delay_max(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_trigger_get_delay_max_ex", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_trigger_get_delay_max_ex(h, 2u, 1e6)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_trigger_get_delay", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_trigger_get_delay(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_trigger_set_delay", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_trigger_set_delay(h, 0.5)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_trigger_verify_delay", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_trigger_verify_delay(h, 0.5)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_trigger_verify_delay_ex", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_trigger_verify_delay_ex(h, 0.5, 2u, 1e6)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_has_presamples_valid", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_has_presamples_valid(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_has_presamples_valid_ex", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_has_presamples_valid_ex(h, 2u)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_presamples_valid", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_presamples_valid(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_set_presamples_valid", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_set_presamples_valid(h, true)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_clock_sources", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_clock_sources(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_clock_source", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_clock_source(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_set_clock_source", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_set_clock_source(h, 2u)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_clock_source_frequencies", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_clock_source_frequencies(h, g.list, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_clock_source_frequencies_ex", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_clock_source_frequencies_ex(h, 1u, g.list, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_clock_source_frequency", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_clock_source_frequency(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_set_clock_source_frequency", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_set_clock_source_frequency(h, 0.5)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_clock_outputs", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_clock_outputs(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_clock_output", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_clock_output(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_set_clock_output", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_set_clock_output(h, 2u)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_clock_output_frequencies", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_clock_output_frequencies(h, g.list, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_clock_output_frequencies_ex", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_clock_output_frequencies_ex(h, 1u, g.list, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_clock_output_frequency", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_clock_output_frequency(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_set_clock_output_frequency", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_set_clock_output_frequency(h, 0.5)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_has_linktest", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_has_linktest(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_has_linktest", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_has_linktest(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_is_linktest_completed", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_is_linktest_completed(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_start_linktest", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_start_linktest(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_start_linktest_ex", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_start_linktest_ex(h, kFlags, 2)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_linktest_data", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_linktest_data(h, g.linktest, 2)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_data", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_data(h, g.floatArray, 2, 0, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_data_1ch", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_data_1ch(h, g.floats, 0, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_data_2ch", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_data_2ch(h, g.floats, g.floats, 0, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_data_3ch", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_data_3ch(h, g.floats, g.floats, g.floats, 0, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_data_4ch", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_data_4ch(h, g.floats, g.floats, g.floats, g.floats, 0, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_data_5ch", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_data_5ch(h, g.floats, g.floats, g.floats, g.floats, g.floats, 0, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_data_6ch", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_data_6ch(h, g.floats, g.floats, g.floats, g.floats, g.floats, g.floats, 0, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_data_7ch", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_data_7ch(h, g.floats, g.floats, g.floats, g.floats, g.floats, g.floats, g.floats, 0, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_data_8ch", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_data_8ch(h, g.floats, g.floats, g.floats, g.floats, g.floats, g.floats, g.floats, g.floats, 0, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_data_raw", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_data_raw(h, g.rawArray, 2, 0, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_data_raw_1ch", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_data_raw_1ch(h, g.floats, 0, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_data_raw_2ch", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_data_raw_2ch(h, g.floats, g.floats, 0, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_data_raw_3ch", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_data_raw_3ch(h, g.floats, g.floats, g.floats, 0, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_data_raw_4ch", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_data_raw_4ch(h, g.floats, g.floats, g.floats, g.floats, 0, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_data_raw_5ch", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_data_raw_5ch(h, g.floats, g.floats, g.floats, g.floats, g.floats, 0, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_data_raw_6ch", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_data_raw_6ch(h, g.floats, g.floats, g.floats, g.floats, g.floats, g.floats, 0, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_data_raw_7ch", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_data_raw_7ch(h, g.floats, g.floats, g.floats, g.floats, g.floats, g.floats, g.floats, 0, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_data_raw_8ch", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_data_raw_8ch(h, g.floats, g.floats, g.floats, g.floats, g.floats, g.floats, g.floats, g.floats, 0, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_valid_pre_sample_count", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_valid_pre_sample_count(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_is_range_max_reachable", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_is_range_max_reachable(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_data_value_range", true, [](uint32_t h, uint16_t ch, Buffers& g) { zorvan_hw_oscilloscope_channel_get_data_value_range(h, ch, &g.dmin, &g.dmax); return g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_data_value_max", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_get_data_value_max(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_data_value_min", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_get_data_value_min(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_data_raw_type", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_get_data_raw_type(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_data_raw_value_range", true, [](uint32_t h, uint16_t ch, Buffers& g) { zorvan_hw_oscilloscope_channel_get_data_raw_value_range(h, ch, &g.rawMin, &g.rawZero, &g.rawMax); return g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_data_raw_value_max", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_get_data_raw_value_max(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_data_raw_value_zero", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_get_data_raw_value_zero(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_data_raw_value_min", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_get_data_raw_value_min(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_get_channel_count", false, [](uint32_t h, uint16_t /*ch*/, Buffers& g) { return is_default(zorvan_hw_oscilloscope_get_channel_count(h)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_is_available", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_is_available(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_is_available_ex", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_is_available_ex(h, ch, 2u, 8, kFlags, 2, 1e6)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_auto_ranging", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_get_auto_ranging(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_connector_type", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_get_connector_type(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_couplings", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_get_couplings(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_coupling", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_get_coupling(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_enabled", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_get_enabled(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_is_differential", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_is_differential(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_is_isolated", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_is_isolated(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_impedance", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_get_impedance(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_bandwidths", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_get_bandwidths(h, ch, g.list, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_bandwidth", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_get_bandwidth(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_ranges", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_get_ranges(h, ch, g.list, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_ranges_ex", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_get_ranges_ex(h, ch, 1u, g.list, 4)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_range", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_get_range(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_set_auto_ranging", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_set_auto_ranging(h, ch, true)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_set_coupling", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_set_coupling(h, ch, 1000u)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_set_enabled", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_set_enabled(h, ch, true)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_set_bandwidth", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_set_bandwidth(h, ch, 0.5)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_set_range", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_set_range(h, ch, 0.5)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_has_earthlock", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_has_earthlock(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_earthlock_enabled", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_get_earthlock_enabled(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_set_earthlock_enabled", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_set_earthlock_enabled(h, ch, true)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_earthlock_threshold_min", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_get_earthlock_threshold_min(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_earthlock_threshold_max", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_get_earthlock_threshold_max(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_get_earthlock_threshold", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_get_earthlock_threshold(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_set_earthlock_threshold", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_set_earthlock_threshold(h, ch, 0.5)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_verify_earthlock_threshold", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_verify_earthlock_threshold(h, ch, 0.5)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_has_trigger", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_has_trigger(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_has_trigger_ex", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_has_trigger_ex(h, ch, 2u)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_is_available", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_is_available(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_is_available_ex", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_is_available_ex(h, ch, 2u, 8, kFlags, kFlags, 2, 1e6)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_is_triggered", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_is_triggered(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_get_enabled", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_get_enabled(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_set_enabled", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_set_enabled(h, ch, true)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_get_kinds", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_get_kinds(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_get_kinds_ex", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_get_kinds_ex(h, ch, 2u)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_get_kind", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_get_kind(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_set_kind", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_set_kind(h, ch, 1000u)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_get_level_modes", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_get_level_modes(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_get_level_mode", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_get_level_mode(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_set_level_mode", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_set_level_mode(h, ch, 2u)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_get_level_count", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_get_level_count(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_get_level", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_get_level(h, ch, 0)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_set_level", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_set_level(h, ch, 0, 0.5)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_get_hysteresis_count", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_get_hysteresis_count(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_get_hysteresis", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_get_hysteresis(h, ch, 0)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_set_hysteresis", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_set_hysteresis(h, ch, 0, 0.5)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_get_conditions", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_get_conditions(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_get_conditions_ex", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_get_conditions_ex(h, ch, 2u, 1u)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_get_condition", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_get_condition(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_set_condition", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_set_condition(h, ch, 2u)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_get_time_count", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_get_time_count(h, ch)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_get_time", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_get_time(h, ch, 0)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_set_time", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_set_time(h, ch, 0, 0.5)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_verify_time", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_verify_time(h, ch, 0, 0.5)) && g.untouched(); }},
    {"zorvan_hw_oscilloscope_channel_trigger_verify_time_ex", true, [](uint32_t h, uint16_t ch, Buffers& g) { return is_default(zorvan_hw_oscilloscope_channel_trigger_verify_time_ex(h, ch, 0, 2u, 1u, 1u, 0.5, 1e6)) && g.untouched(); }},
};
// clang-format on

// Calls every row (or every channel row) and expects the status and the
// default.
void expectEveryRow(uint32_t handle, uint16_t ch, int32_t expected, bool channelsOnly) {
  // Failures in the loop are EXPECT, not ASSERT, so one bad export does not hide the ones after
  // it, and a single run lists them all by name.
  for (const Row& row : kRows) {
    // Needed when the handle is a live oscilloscope. The rows without a channel would then have
    // nothing invalid in their arguments: get_channel_count, for one, would return the real count
    // instead of 0.
    if (channelsOnly && !row.channel)
      continue;
    // A new set for each row. If one were shared, the first export to write something would make
    // untouched() false for all the rows after it, and the message would blame the wrong
    // functions.
    Buffers buffers;
    // Puts in a status that none of the tests here expects, so the expected one can only come from
    // the call itself. Without it, an export that forgets to set the status would pass on the
    // value left by the row before: after one row ends in INVALID_HANDLE, the next would seem to
    // report the same.
    set_status(ZORVAN_HW_STATUS_VALUE_MODIFIED);
    // This must come between set_status and the check of status(), since this is where the export
    // runs. The message covers two causes, a return value other than the default or a changed
    // buffer, because the row joins them into one bool.
    EXPECT_TRUE(row.call(handle, ch, buffers)) << row.name << " returned or wrote something";
    // Checked apart from the returned value, so the report tells whether an export gave the wrong
    // status, the wrong result or both.
    EXPECT_EQ(status(), expected) << row.name;
  }
}

// Guards the table itself. The other tests in this group only say something about exports that
// have a row, so a row lost in an edit would otherwise just make them check less.
TEST(ScopeExportPattern, TheTableHoldsEveryExportOnce) {
  // Holds std::string rather than const char*, so equal names are recognised by their text;
  // pointers would be compared by address, and two copies of one name could count as two.
  std::set<std::string> names;
  // Inserting a name that is already present leaves the set as it was, so its size ends up as the
  // number of different names.
  for (const Row& row : kRows)
    names.insert(row.name);
  // Together with the next check this rules out duplicates. If one row were overwritten with a
  // copy of another, the table would still have 164 rows but only 163 names, and this line would
  // fail while the next one passed.
  EXPECT_EQ(names.size(), 164u);
  // The number of rows, repeats included. When an export is added to or removed from the table,
  // both numbers have to be changed with it.
  EXPECT_EQ(std::size(kRows), 164u);
}

// A plain TEST, not a TEST_F on ScopeExports, so none of that fixture's setup runs and the library
// is met in the state the process has it in.
TEST(ScopeExportPattern, BeforeInitEveryExportReportsIt) {
  // The rows mean nothing if the library is already initialised, so this is an ASSERT: it ends the
  // test with one clear failure instead of one or two for each row.
  ASSERT_FALSE(zorvan_hw_is_initialized());
  // Handle 1 is not 0, so it is not refused simply for being the null handle, and channel 0 is the
  // lowest there is. Expecting LIBRARY_NOT_INITIALIZED for all rows fixes the order of the checks:
  // whether the library is initialised is settled before the handle is looked at, otherwise
  // INVALID_HANDLE would appear here.
  expectEveryRow(1, 0, ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED, false);
}

// Four kinds of bad handle with one expected answer. All rows run, including the channel ones, so
// it also fixes that a bad handle is reported as INVALID_HANDLE by functions that take a channel,
// before the channel number plays any part.
TEST_F(ScopeExports, HandleZeroClosedHandlesAndGeneratorsAreInvalidHandles) {
  // Channel 0 is passed here and in the calls below so that the handle is the thing at fault; the
  // rows without a channel ignore it.
  expectEveryRow(0, 0, ZORVAN_HW_STATUS_INVALID_HANDLE, false);

  // Only the number is kept. It belonged to a real oscilloscope a moment ago, which tests
  // something other than 0 does: that closing really ends its use.
  const uint32_t closed = open();
  // Closing goes through the general object function, not one of the oscilloscope exports, so it
  // is not among the rows of the table.
  zorvan_hw_object_close(closed);
  // Runs before anything else is opened in this test, so no later object can have been given the
  // same number. Opening the generator first would weaken that.
  expectEveryRow(closed, 0, ZORVAN_HW_STATUS_INVALID_HANDLE, false);
  // A handle never issued is alike.
  expectEveryRow(closed + 1000, 0, ZORVAN_HW_STATUS_INVALID_HANDLE, false);

  // This handle is live and stays open during the calls, unlike the ones before it. What makes it
  // wrong is the kind of object behind it.
  const uint32_t generator = openGenerator();
  // Finding an object for the handle is therefore not enough: an export also has to see that it is
  // an oscilloscope. The answer is the same INVALID_HANDLE as for a number with nothing behind it,
  // so a caller cannot tell the two apart by status.
  expectEveryRow(generator, 0, ZORVAN_HW_STATUS_INVALID_HANDLE, false);
}

// The edge of the channel check on a handle that is valid. With 3 channels the numbers run from 0
// to 2, so 3 is the first one out of range. A check written as ch > count would let it through,
// since 3 > 3 is false, while ch >= count refuses it.
TEST_F(ScopeExports, AChannelNumberEqualToTheCountIsAnInvalidChannel) {
  // The capabilities passed in fix the channel count, so the test does not depend on whatever
  // open() uses when called without arguments.
  const uint32_t handle = open(fakeCapabilities(3));
  // The numbers below rest on this count, hence ASSERT. Were the device to have 4 channels,
  // channel 3 would be valid and the channel rows would fail for a reason that has nothing to do
  // with their checks.
  ASSERT_EQ(zorvan_hw_oscilloscope_get_channel_count(handle), 3u);
  // Drops what opening the oscilloscope may have recorded, so that the list examined at the end
  // holds only calls made by the rows. It has to stay after open() and before the first
  // expectEveryRow.
  driver->clearCalls();
  // The last argument is true, which limits the run to exports that take a channel. On this live
  // handle the others, such as start or set_sample_rate, would go ahead and do their work.
  expectEveryRow(handle, 3, ZORVAN_HW_STATUS_INVALID_CHANNEL, true);
  // The largest uint16_t, 65535, for slips that 3 does not show. Adding 1 to it in 16 bits gives
  // 0, and read as a signed 16-bit number it is -1; either would pass a comparison with the count
  // of 3.
  expectEveryRow(handle, 0xFFFF, ZORVAN_HW_STATUS_INVALID_CHANNEL, true);
  // Covers both runs above, as the list was cleared once before them. A refused channel must not
  // reach the driver at all, not even for a query whose result is then thrown away. Calling
  // front() is fine here because the message is only built when the check fails, and then the list
  // has at least one entry.
  EXPECT_TRUE(driver->calls().empty()) << driver->calls().front();
}

// Python declares every export from its own table of argument and result
// types and calls the built library as any program would.
TEST(ScopeExportPattern, CtypesSeesEveryExportWithItsTypesAndDefaults) {
  // The whole output is compared, newline included, so an extra line or a different tally fails
  // the test and the mismatch is shown in the message. The 188 is the script's own count and is
  // separate from the 164 rows of kRows: a change in the number of exports it checks has to be
  // made here as well.
  EXPECT_EQ(runPythonOnBuiltLibrary(ZORVAN_ABI_CHECK), "checked 188\n");
}

}  // namespace
