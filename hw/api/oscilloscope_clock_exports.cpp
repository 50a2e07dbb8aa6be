/*
 * Exposes an oscilloscope's clock source and clock output as flat functions that take a handle.
 * The object is reached through with_const_scope for reads and with_scope for changes, each given
 * a fallback result. On the object's side a source or output is an index; the caller names it by a
 * single bit. The plain frequency functions work on the current selection, so the external source
 * or the fixed-frequency output must be selected first, while the _ex lists take the source or
 * output to ask about as an argument.
 */
#include "api/oscilloscope_rules.h"

#include <zorvan/hw.h>

using namespace Zorvan;

namespace {

// Only these two have a frequency.
constexpr uint32_t kExternalSource = 0;
// These are indexes as the object reports them, not masks: a caller names output index 2 by the
// bit 1 << 2 = 4.
constexpr uint32_t kFixedFrequencyOutput = 2;

// The frequency functions apply to the external source and to the
// fixed-frequency output only. An offered one without a frequency list has
// no limits to judge a request by, so it counts as absent too.
bool source_has_frequency(const Oscilloscope& s) {
  // The && asks for the list only once the external source is selected, and either miss ends in
  // the same NOT_SUPPORTED.
  return supported(s.getClockSource() == kExternalSource && !s.getClockSourceFrequencies().empty());
}

bool output_has_frequency(const Oscilloscope& s) {
  // Depends on the current output, so the answer can change after a call that selects another
  // output.
  return supported(s.getClockOutput() == kFixedFrequencyOutput &&
                   !s.getClockOutputFrequencies().empty());
}

// The _ex list of a source or output given as a single bit: INVALID_VALUE
// for a malformed bit, NOT_SUPPORTED for one without frequencies.
template <typename List>
uint32_t frequencies_ex(uint32_t mask, uint32_t familySize, List list, double* buffer,
                        uint32_t length) {
  // bit_argument has already set the status when it yields no index, and list must not be called
  // without one.
  const auto index = bit_argument(mask, familySize);
  if (!index)
    return 0;
  // The callers' lambdas declare -> const auto& because a plain lambda return would hand back a
  // copy of the vector.
  const std::vector<double>& frequencies = list(*index);
  if (frequencies.empty()) {
    set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    return 0;
  }
  return copy_list_out(frequencies, buffer, length);
}

// A frequency is chosen from the list; the list's ends are the limits.
template <typename Get, typename Set>
double set_frequency(double value, const std::vector<double>& list, Get get, Set set) {
  // Zero, negative values and NaN stop here with INVALID_VALUE; the setter is not called and the
  // caller gets the frequency still in force.
  if (!positive_argument(value))
    return get();
  set(value);
  // The frequency is read back after the set, since the status depends on what the object settled
  // on. front() and back() need a list that is not empty, which both callers ensure through their
  // has_frequency check, and one in ascending order to serve as lower and upper limit.
  set_value_status(get(), value, list.front(), list.back());
  return get();
}

}  // namespace

uint32_t zorvan_hw_oscilloscope_get_clock_sources(uint32_t handle) {
  return with_const_scope(handle, 0u, [](const Oscilloscope& s) { return s.getClockSources(); });
}

uint32_t zorvan_hw_oscilloscope_get_clock_source(uint32_t handle) {
  return with_const_scope(handle, 0u, [](const Oscilloscope& s) {
    return static_cast<uint32_t>(index_answer(s.getClockSource()));
  });
}

uint32_t zorvan_hw_oscilloscope_set_clock_source(uint32_t handle, uint32_t value) {
  return with_scope(handle, 0u, [value](Oscilloscope& s) {
    // Both lambdas speak in indexes, so the caller's bit has to be translated before
    // setClockSource sees it.
    return static_cast<uint32_t>(apply_bit_argument(
        value, Family::ClockSources, [&] { return s.getClockSource(); },
        [&](uint32_t index) { s.setClockSource(index); }));
  });
}

uint32_t zorvan_hw_oscilloscope_get_clock_source_frequencies(uint32_t handle, double* list,
                                                             uint32_t length) {
  return with_const_scope(handle, 0u, [=](const Oscilloscope& s) -> uint32_t {
    // When the check fails, the caller's list is left untouched and the status is NOT_SUPPORTED.
    return source_has_frequency(s) ? copy_list_out(s.getClockSourceFrequencies(), list, length)
                                   : 0;
  });
}

uint32_t zorvan_hw_oscilloscope_get_clock_source_frequencies_ex(uint32_t handle,
                                                                uint32_t clock_source,
                                                                double* list, uint32_t length) {
  return with_const_scope(handle, 0u, [=](const Oscilloscope& s) {
    // There is no source_has_frequency check here because the bit passed in decides, whichever
    // source is currently selected.
    return frequencies_ex(
        clock_source, Family::ClockSources,
        [&](uint32_t index) -> const auto& { return s.getClockSourceFrequenciesEx(index); }, list,
        length);
  });
}

double zorvan_hw_oscilloscope_get_clock_source_frequency(uint32_t handle) {
  return with_const_scope(handle, 0.0, [](const Oscilloscope& s) {
    return source_has_frequency(s) ? s.getClockSourceFrequency() : 0.0;
  });
}

double zorvan_hw_oscilloscope_set_clock_source_frequency(uint32_t handle, double value) {
  return with_scope(handle, 0.0, [value](Oscilloscope& s) {
    // This check has to come first: set_frequency reads both ends of the list.
    if (!source_has_frequency(s))
      return 0.0;
    return set_frequency(
        value, s.getClockSourceFrequencies(), [&] { return s.getClockSourceFrequency(); },
        [&](double frequency) { s.setClockSourceFrequency(frequency); });
  });
}

uint32_t zorvan_hw_oscilloscope_get_clock_outputs(uint32_t handle) {
  return with_const_scope(handle, 0u, [](const Oscilloscope& s) { return s.getClockOutputs(); });
}

uint32_t zorvan_hw_oscilloscope_get_clock_output(uint32_t handle) {
  return with_const_scope(handle, 0u, [](const Oscilloscope& s) {
    return static_cast<uint32_t>(index_answer(s.getClockOutput()));
  });
}

uint32_t zorvan_hw_oscilloscope_set_clock_output(uint32_t handle, uint32_t value) {
  return with_scope(handle, 0u, [value](Oscilloscope& s) {
    return static_cast<uint32_t>(apply_bit_argument(
        value, Family::ClockOutputs, [&] { return s.getClockOutput(); },
        [&](uint32_t index) { s.setClockOutput(index); }));
  });
}

uint32_t zorvan_hw_oscilloscope_get_clock_output_frequencies(uint32_t handle, double* list,
                                                             uint32_t length) {
  return with_const_scope(handle, 0u, [=](const Oscilloscope& s) -> uint32_t {
    return output_has_frequency(s) ? copy_list_out(s.getClockOutputFrequencies(), list, length)
                                   : 0;
  });
}

uint32_t zorvan_hw_oscilloscope_get_clock_output_frequencies_ex(uint32_t handle,
                                                                uint32_t clock_output,
                                                                double* list, uint32_t length) {
  return with_const_scope(handle, 0u, [=](const Oscilloscope& s) {
    return frequencies_ex(
        clock_output, Family::ClockOutputs,
        [&](uint32_t index) -> const auto& { return s.getClockOutputFrequenciesEx(index); }, list,
        length);
  });
}

double zorvan_hw_oscilloscope_get_clock_output_frequency(uint32_t handle) {
  return with_const_scope(handle, 0.0, [](const Oscilloscope& s) {
    // The 0.0 comes with NOT_SUPPORTED, which tells the caller that it is not a frequency.
    return output_has_frequency(s) ? s.getClockOutputFrequency() : 0.0;
  });
}

double zorvan_hw_oscilloscope_set_clock_output_frequency(uint32_t handle, double value) {
  return with_scope(handle, 0.0, [value](Oscilloscope& s) {
    if (!output_has_frequency(s))
      return 0.0;
    return set_frequency(
        value, s.getClockOutputFrequencies(), [&] { return s.getClockOutputFrequency(); },
        [&](double frequency) { s.setClockOutputFrequency(frequency); });
  });
}
