/*
 * Exports an oscilloscope's acquisition settings as C calls, from measure mode to trigger delay.
 * The handle is resolved to a scope, const for queries and changeable for setters. A typical
 * setter tests the feature and the argument, applies the value, reads it back and answers what the
 * scope now holds, with a status for any difference. The verify calls work out what a value would
 * become without setting it. The _ex forms take a measure mode, and in places a resolution, sample
 * rate or channel flags, instead of the current settings.
 */
#include "api/oscilloscope_rules.h"

#include <zorvan/hw.h>

#include <cfloat>
#include <cmath>

using namespace Zorvan;

namespace {

// The feature test of the trigger settings: NOT_SUPPORTED without one.
bool has_trigger(const Oscilloscope& scope) { return supported(scope.hasTrigger()); }

// A scope without a trigger is not asked about its delay, and a lack of either one ends in the
// same status.
bool has_trigger_delay(const Oscilloscope& scope) {
  return supported(scope.hasTrigger() && scope.hasTriggerDelay());
}


// The maximum record length of a measure mode, 0 when the scope lacks it.
uint64_t record_length_max(const Oscilloscope& scope, uint32_t mode) {
  // The mode is the caller's choice, but the resolution is the scope's current one.
  return scope.getRecordLengthMaxEx(mode, scope.getResolution());
}

// Segmented measurements need a maximum of at least 2.
bool has_segments(uint32_t max) { return supported(max >= 2); }

// Sample rates that cannot be approached at all verify to about 0.
double report_verified_rate(double verified, double requested) {
  // A verified rate of 0 for a request of 1e6 gives INVALID_VALUE; 5e5 for the same request goes
  // to report_difference, which is given VALUE_MODIFIED for a mismatch.
  if (std::fabs(verified) < 1e-12)
    set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
  else
    report_difference(verified, requested, ZORVAN_HW_STATUS_VALUE_MODIFIED);
  return verified;
}

}  // namespace

// --- Measure mode and resolution -----------------------------------------

uint32_t zorvan_hw_oscilloscope_get_measure_modes(uint32_t handle) {
  return with_const_scope(handle, 0u, [](const Oscilloscope& s) { return s.getMeasureModes(); });
}

uint32_t zorvan_hw_oscilloscope_get_measure_mode(uint32_t handle) {
  return with_const_scope(handle, 0u, [](const Oscilloscope& s) {
    return static_cast<uint32_t>(index_answer(s.getMeasureMode()));
  });
}

uint32_t zorvan_hw_oscilloscope_set_measure_mode(uint32_t handle, uint32_t value) {
  return with_scope(handle, 0u, [value](Oscilloscope& s) {
    // The setter lambda receives the converted mode, not the caller's value. Passing getter and
    // setter as lambdas lets the measure mode and the auto resolution mode share one conversion.
    return static_cast<uint32_t>(apply_bit_argument(
        value, Family::MeasureModes, [&] { return s.getMeasureMode(); },
        [&](uint32_t mode) { s.setMeasureMode(mode); }));
  });
}

uint32_t zorvan_hw_oscilloscope_get_auto_resolution_modes(uint32_t handle) {
  return with_const_scope(handle, 0u,
                          [](const Oscilloscope& s) { return s.getAutoResolutionModes(); });
}

uint32_t zorvan_hw_oscilloscope_get_auto_resolution_mode(uint32_t handle) {
  return with_const_scope(handle, 0u, [](const Oscilloscope& s) -> uint32_t {
    // An empty mask means that the scope has no such modes at all, so the call ends with
    // NOT_SUPPORTED before the current mode is asked for.
    if (!supported(s.getAutoResolutionModes() != 0))
      return 0;
    return static_cast<uint32_t>(index_answer(s.getAutoResolutionMode()));
  });
}

uint32_t zorvan_hw_oscilloscope_set_auto_resolution_mode(uint32_t handle, uint32_t value) {
  return with_scope(handle, 0u, [value](Oscilloscope& s) -> uint32_t {
    // The feature is tested before the value, so on a scope without these modes even a malformed
    // value ends as NOT_SUPPORTED.
    if (!supported(s.getAutoResolutionModes() != 0))
      return 0;
    return static_cast<uint32_t>(apply_bit_argument(
        value, Family::AutoResolutionModes, [&] { return s.getAutoResolutionMode(); },
        [&](uint32_t mode) { s.setAutoResolutionMode(mode); }));
  });
}

uint32_t zorvan_hw_oscilloscope_get_resolutions(uint32_t handle, uint8_t* list, uint32_t length) {
  return with_const_scope(handle, 0u, [=](const Oscilloscope& s) {
    return copy_list_out(s.getResolutions(), list, length);
  });
}

uint8_t zorvan_hw_oscilloscope_get_resolution(uint32_t handle) {
  return with_const_scope(handle, uint8_t{0},
                          [](const Oscilloscope& s) { return s.getResolution(); });
}

uint8_t zorvan_hw_oscilloscope_set_resolution(uint32_t handle, uint8_t value) {
  return with_scope(handle, uint8_t{0}, [value](Oscilloscope& s) {
    s.setResolution(value);
    // The scope may keep its old resolution, so it is asked again: a request for 14 that leaves it
    // at 12 gives 12 with INVALID_VALUE.
    if (s.getResolution() != value)
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    return s.getResolution();
  });
}

bool zorvan_hw_oscilloscope_is_resolution_enhanced(uint32_t handle) {
  return with_const_scope(handle, false,
                          [](const Oscilloscope& s) { return s.isResolutionEnhanced(); });
}

bool zorvan_hw_oscilloscope_is_resolution_enhanced_ex(uint32_t handle, uint8_t value) {
  return with_const_scope(handle, false, [value](const Oscilloscope& s) {
    const std::vector<uint8_t>& list = s.getResolutions();
    // A resolution that the scope does not list is a wrong argument, not one that merely lacks
    // enhancement. Both answer false, and the status tells them apart.
    if (std::find(list.begin(), list.end(), value) == list.end()) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return false;
    }
    return s.isResolutionEnhancedEx(value);
  });
}

// --- Pre-sample ratio ------------------------------------------------------

double zorvan_hw_oscilloscope_get_pre_sample_ratio(uint32_t handle) {
  return with_const_scope(handle, 0.0, [](const Oscilloscope& s) {
    // A ratio of 0.0 is also a valid setting, so a caller needs the status to tell it from a scope
    // without a trigger.
    return has_trigger(s) ? s.getPreSampleRatio() : 0.0;
  });
}

double zorvan_hw_oscilloscope_set_pre_sample_ratio(uint32_t handle, double value) {
  return with_scope(handle, 0.0, [value](Oscilloscope& s) {
    if (!has_trigger(s))
      return 0.0;
    s.setPreSampleRatio(value);
    // The object refuses a ratio outside 0 to 1 rather than clamping it.
    report_difference(s.getPreSampleRatio(), value, ZORVAN_HW_STATUS_INVALID_VALUE);
    return s.getPreSampleRatio();
  });
}

// --- Record length -----------------------------------------------------------

uint64_t zorvan_hw_oscilloscope_get_record_length_max(uint32_t handle) {
  return with_const_scope(handle, uint64_t{0},
                          [](const Oscilloscope& s) { return s.getRecordLengthMax(); });
}

uint64_t zorvan_hw_oscilloscope_get_record_length_max_ex(uint32_t handle, uint32_t measure_mode,
                                                         uint8_t resolution) {
  return with_const_scope(handle, uint64_t{0}, [=](const Oscilloscope& s) -> uint64_t {
    const auto mode = measure_mode_argument(s, measure_mode, false);
    // An unusable measure mode gives no value and ends as 0; the resolution goes to the object as
    // the caller gave it.
    return mode ? s.getRecordLengthMaxEx(*mode, resolution) : 0;
  });
}

uint64_t zorvan_hw_oscilloscope_get_record_length(uint32_t handle) {
  return with_const_scope(handle, uint64_t{0},
                          [](const Oscilloscope& s) { return s.getRecordLength(); });
}

uint64_t zorvan_hw_oscilloscope_set_record_length(uint32_t handle, uint64_t value) {
  return with_scope(handle, uint64_t{0}, [value](Oscilloscope& s) {
    // A length of 0 is refused before the object is touched, and the answer is the length still in
    // force, not 0.
    if (value == 0) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return s.getRecordLength();
    }
    s.setRecordLength(value);
    // The current mode's maximum goes along with both lengths, so that the report can tell a
    // request beyond the limit from one that was merely adjusted.
    report_integer(s.getRecordLength(), value, record_length_max(s, s.getMeasureMode()));
    return s.getRecordLength();
  });
}

uint64_t zorvan_hw_oscilloscope_verify_record_length(uint32_t handle, uint64_t value) {
  return with_const_scope(handle, uint64_t{0}, [value](const Oscilloscope& s) -> uint64_t {
    // Nothing is set by a verify call, so a refused value gives 0 here, where the setter gives the
    // current length.
    if (value == 0) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0;
    }
    const uint64_t verified = s.verifyRecordLength(value);
    report_integer(verified, value, record_length_max(s, s.getMeasureMode()));
    return verified;
  });
}

uint64_t zorvan_hw_oscilloscope_verify_record_length_ex(uint32_t handle, uint64_t value,
                                                        uint32_t measure_mode, uint8_t resolution,
                                                        const bool* channel_enabled,
                                                        uint16_t channel_count) {
  return with_const_scope(handle, uint64_t{0}, [=](const Oscilloscope& s) -> uint64_t {
    // The mode is examined before the value, so when both are wrong, the status comes from the
    // mode.
    const auto mode = measure_mode_argument(s, measure_mode, true);
    if (!mode)
      return 0;
    if (value == 0) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0;
    }
    const uint64_t verified = s.verifyRecordLengthEx(
        value, *mode, resolution, channel_flags(s, channel_enabled, channel_count));
    // The limit belongs to the mode that was asked for, which may differ from the scope's current
    // one.
    report_integer(verified, value, record_length_max(s, *mode));
    return verified;
  });
}

// --- Sample rate -------------------------------------------------------------

double zorvan_hw_oscilloscope_get_sample_rate_max(uint32_t handle) {
  return with_const_scope(handle, 0.0,
                          [](const Oscilloscope& s) { return s.getSampleRateMax(); });
}

double zorvan_hw_oscilloscope_get_sample_rate(uint32_t handle) {
  return with_const_scope(handle, 0.0, [](const Oscilloscope& s) { return s.getSampleRate(); });
}

double zorvan_hw_oscilloscope_set_sample_rate(uint32_t handle, double value) {
  return with_scope(handle, 0.0, [value](Oscilloscope& s) {
    // A refused rate leaves the scope as it was, and the caller gets the rate still in force.
    if (!positive_argument(value))
      return s.getSampleRate();
    s.setSampleRate(value);
    // Tested before the difference, because a rate above the maximum would otherwise be reported
    // as merely modified. With a maximum of 1e8, a request for 2e8 gives VALUE_CLIPPED, while 3e7
    // that ends up as 2.5e7 gives VALUE_MODIFIED.
    if (value > s.getSampleRateMax())
      set_status(ZORVAN_HW_STATUS_VALUE_CLIPPED);
    else
      report_difference(s.getSampleRate(), value, ZORVAN_HW_STATUS_VALUE_MODIFIED);
    return s.getSampleRate();
  });
}

double zorvan_hw_oscilloscope_verify_sample_rate(uint32_t handle, double value) {
  return with_const_scope(handle, 0.0, [value](const Oscilloscope& s) {
    // A refused rate gives 0.0 and skips report_verified_rate, so the status set by the argument
    // test stays.
    if (!positive_argument(value))
      return 0.0;
    return report_verified_rate(s.verifySampleRate(value), value);
  });
}

double zorvan_hw_oscilloscope_verify_sample_rate_ex(uint32_t handle, double value,
                                                    uint32_t measure_mode, uint8_t resolution,
                                                    const bool* channel_enabled,
                                                    uint16_t channel_count) {
  return with_const_scope(handle, 0.0, [=](const Oscilloscope& s) {
    const auto mode = measure_mode_argument(s, measure_mode, true);
    // The mode goes first, so a wrong mode ends the call before the rate is examined.
    if (!mode || !positive_argument(value))
      return 0.0;
    return report_verified_rate(
        s.verifySampleRateEx(value, *mode, resolution,
                             channel_flags(s, channel_enabled, channel_count)),
        value);
  });
}

void zorvan_hw_oscilloscope_verify_sample_rates_ex(uint32_t handle, double* values, uint32_t count,
                                                   uint32_t measure_mode,
                                                   uint32_t auto_resolution_mode,
                                                   uint8_t resolution, const bool* channel_enabled,
                                                   uint16_t channel_count) {
  // The export returns nothing; the false in this body is there to give with_const_scope a result
  // type and carries no meaning. Any outcome reaches the caller through values and the status.
  with_const_scope(handle, false, [=](const Oscilloscope& s) {
    const auto autoMode = bit_argument(auto_resolution_mode, Family::AutoResolutionModes);
    // autoMode is a bit position, so it is shifted back to be compared with the scope's mask:
    // position 2 is tested as 1u << 2 = 4. The test for a missing value comes first because the
    // shift reads it.
    if (!autoMode || (s.getAutoResolutionModes() & (1u << *autoMode)) == 0) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return false;
    }
    const auto mode = measure_mode_argument(s, measure_mode, true);
    if (!mode)
      return false;
    // Writing through a missing array would crash the caller.
    if (values == nullptr && count != 0) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return false;
    }
    s.verifySampleRatesEx(values, count, *mode, *autoMode, resolution,
                          channel_flags(s, channel_enabled, channel_count));
    return false;
  });
}

// --- Segments ----------------------------------------------------------------

uint32_t zorvan_hw_oscilloscope_get_segment_count_max(uint32_t handle) {
  return with_const_scope(handle, 0u, [](const Oscilloscope& s) {
    // Called for its status alone: the maximum is answered either way, so 0 arrives together with
    // NOT_SUPPORTED.
    supported(s.getSegmentCountMax() != 0);
    return s.getSegmentCountMax();
  });
}

uint32_t zorvan_hw_oscilloscope_get_segment_count_max_ex(uint32_t handle, uint32_t measure_mode) {
  return with_const_scope(handle, 0u, [measure_mode](const Oscilloscope& s) -> uint32_t {
    const auto mode = measure_mode_argument(s, measure_mode, false);
    if (!mode)
      return 0;
    // As in the plain form, the result is dropped and the status is what counts, here for the mode
    // asked for.
    supported(s.getSegmentCountMaxEx(*mode) != 0);
    return s.getSegmentCountMaxEx(*mode);
  });
}

uint32_t zorvan_hw_oscilloscope_get_segment_count(uint32_t handle) {
  return with_const_scope(handle, 0u, [](const Oscilloscope& s) {
    // The count is answered even without segment support: a maximum of 1 sets NOT_SUPPORTED, and
    // the caller still gets the current count.
    has_segments(s.getSegmentCountMax());
    return s.getSegmentCount();
  });
}

uint32_t zorvan_hw_oscilloscope_set_segment_count(uint32_t handle, uint32_t value) {
  return with_scope(handle, 0u, [value](Oscilloscope& s) {
    const uint32_t max = s.getSegmentCountMax();
    // A maximum of 0 or 1 ends here, before the value is examined, with the current count as the
    // answer.
    if (!has_segments(max))
      return s.getSegmentCount();
    if (value == 0) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return s.getSegmentCount();
    }
    // A request for the count already in force skips both setter and report, so the scope is not
    // written to again.
    if (value != s.getSegmentCount()) {
      s.setSegmentCount(value);
      report_integer(s.getSegmentCount(), value, max);
    }
    return s.getSegmentCount();
  });
}

uint32_t zorvan_hw_oscilloscope_verify_segment_count(uint32_t handle, uint32_t value) {
  return with_const_scope(handle, 0u, [value](const Oscilloscope& s) -> uint32_t {
    const uint32_t max = s.getSegmentCountMax();
    // Differs from the setter in its answer: without segment support, or for a value of 0, this
    // gives 0 and not the current count.
    if (!has_segments(max))
      return 0;
    if (value == 0) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0;
    }
    const uint32_t verified = s.verifySegmentCount(value);
    report_integer(verified, value, max);
    return verified;
  });
}

uint32_t zorvan_hw_oscilloscope_verify_segment_count_ex(uint32_t handle, uint32_t value,
                                                        uint32_t measure_mode,
                                                        uint64_t record_length,
                                                        const bool* channel_enabled,
                                                        uint16_t channel_count) {
  return with_const_scope(handle, 0u, [=](const Oscilloscope& s) -> uint32_t {
    // The order is mode, segment support, value; the first one that fails ends the call and
    // decides the status.
    const auto mode = measure_mode_argument(s, measure_mode, false);
    if (!mode)
      return 0;
    // Taken for the mode asked for, since another mode may allow a different number of segments;
    // the same maximum serves the support test and the report.
    const uint32_t max = s.getSegmentCountMaxEx(*mode);
    if (!has_segments(max))
      return 0;
    if (value == 0) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0;
    }
    const uint32_t verified = s.verifySegmentCountEx(
        value, *mode, record_length, channel_flags(s, channel_enabled, channel_count));
    report_integer(verified, value, max);
    return verified;
  });
}

// --- Trigger presence and time-out -------------------------------------------

bool zorvan_hw_oscilloscope_has_trigger(uint32_t handle) {
  return with_const_scope(handle, false, [](const Oscilloscope& s) { return s.hasTrigger(); });
}

bool zorvan_hw_oscilloscope_has_trigger_ex(uint32_t handle, uint32_t measure_mode) {
  return with_const_scope(handle, false, [measure_mode](const Oscilloscope& s) {
    const auto mode = measure_mode_argument(s, measure_mode, true);
    return mode && *mode == MeasureMode::Block;
  });
}

double zorvan_hw_oscilloscope_trigger_get_timeout(uint32_t handle) {
  return with_const_scope(handle, 0.0, [](const Oscilloscope& s) {
    // Without a trigger the time-out is not read, and 0.0 comes with NOT_SUPPORTED.
    return has_trigger(s) ? s.getTriggerTimeout() : 0.0;
  });
}

double zorvan_hw_oscilloscope_trigger_set_timeout(uint32_t handle, double value) {
  return with_scope(handle, 0.0, [value](Oscilloscope& s) {
    if (!has_trigger(s))
      return 0.0;
    // A time-out that fails the test changes nothing, and the caller gets the one still in force.
    if (!is_valid_timeout(value)) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return s.getTriggerTimeout();
    }
    // A value within rounding of the current time-out is not sent again, and the caller gets the
    // stored value instead of its own.
    if (is_equal_approx(s.getTriggerTimeout(), value))
      return s.getTriggerTimeout();
    s.setTriggerTimeout(value);
    // Absolute: time-outs are set in steps far coarser than a rounding.
    if (std::fabs(s.getTriggerTimeout() - value) > 1e-12)
      set_status(ZORVAN_HW_STATUS_VALUE_MODIFIED);
    return s.getTriggerTimeout();
  });
}

double zorvan_hw_oscilloscope_trigger_verify_timeout(uint32_t handle, double value) {
  // The value is examined before the trigger, so a bad time-out on a scope without a trigger gives
  // INVALID_VALUE; the setter tests in the other order and gives NOT_SUPPORTED.
  return with_const_scope(handle, 0.0, [value](const Oscilloscope& s) {
    // The verifiers pass NaN on to the verification object.
    if (!std::isnan(value) && !is_valid_timeout(value)) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0.0;
    }
    if (!has_trigger(s))
      return 0.0;
    const double verified = s.verifyTriggerTimeout(value);
    report_difference(verified, value, ZORVAN_HW_STATUS_VALUE_MODIFIED);
    return verified;
  });
}

double zorvan_hw_oscilloscope_trigger_verify_timeout_ex(uint32_t handle, double value,
                                                        uint32_t measure_mode, double sample_rate) {
  return with_const_scope(handle, 0.0, [=](const Oscilloscope& s) {
    // Converted first because the calls below need the mode as an index; whether this scope
    // accepts the mode is tested separately in the next step.
    const auto mode = bit_argument(measure_mode, Family::MeasureModes);
    if (!mode)
      return 0.0;
    // The three tests share one outcome: whatever status measure_mode_argument leaves,
    // INVALID_VALUE replaces it. NaN is let past the time-out test, as in the plain form.
    if (sample_rate <= 0 || !measure_mode_argument(s, measure_mode, true) ||
        (!std::isnan(value) && !is_valid_timeout(value))) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0.0;
    }
    // Tested after the arguments, so NOT_SUPPORTED means that the arguments passed and the mode
    // has no trigger.
    if (!supported(s.hasTriggerEx(*mode)))
      return 0.0;
    const double verified = s.verifyTriggerTimeoutEx(*mode, value, sample_rate);
    report_difference(verified, value, ZORVAN_HW_STATUS_VALUE_MODIFIED);
    return verified;
  });
}

// --- Trigger delay -------------------------------------------------------------

bool zorvan_hw_oscilloscope_trigger_has_delay(uint32_t handle) {
  // False has two sources: a missing trigger sets NOT_SUPPORTED, while a trigger without a delay
  // is an ordinary answer and sets nothing here.
  return with_const_scope(handle, false,
                          [](const Oscilloscope& s) { return has_trigger(s) && s.hasTriggerDelay(); });
}

bool zorvan_hw_oscilloscope_trigger_has_delay_ex(uint32_t handle, uint32_t measure_mode) {
  return with_const_scope(handle, false, [measure_mode](const Oscilloscope& s) {
    const auto mode = measure_mode_argument(s, measure_mode, true);
    // The order of the three tests matters: mode is read after it is known to hold a value, and
    // the delay is asked about after a trigger is known to exist in that mode.
    return mode && supported(s.hasTriggerEx(*mode)) && s.hasTriggerDelayEx(*mode);
  });
}

double zorvan_hw_oscilloscope_trigger_get_delay_max(uint32_t handle) {
  return with_const_scope(handle, 0.0, [](const Oscilloscope& s) {
    // Uses the combined test, so a scope that has a trigger but no delay also ends as 0.0 with
    // NOT_SUPPORTED.
    return has_trigger_delay(s) ? s.getTriggerDelayMax() : 0.0;
  });
}

double zorvan_hw_oscilloscope_trigger_get_delay_max_ex(uint32_t handle, uint32_t measure_mode,
                                                       double sample_rate) {
  return with_const_scope(handle, 0.0, [=](const Oscilloscope& s) {
    const auto mode = measure_mode_argument(s, measure_mode, true);
    if (!mode)
      return 0.0;
    // The longest delay is worked out for a given sample rate, so a rate of 0 or below is refused
    // before the scope is asked.
    if (sample_rate <= 0) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0.0;
    }
    if (!supported(s.hasTriggerDelayEx(*mode)))
      return 0.0;
    return s.getTriggerDelayMaxEx(*mode, sample_rate);
  });
}

double zorvan_hw_oscilloscope_trigger_get_delay(uint32_t handle) {
  return with_const_scope(handle, 0.0, [](const Oscilloscope& s) {
    // A delay of 0.0 is a valid setting too; NOT_SUPPORTED is what marks a scope that has none.
    return has_trigger_delay(s) ? s.getTriggerDelay() : 0.0;
  });
}

double zorvan_hw_oscilloscope_trigger_set_delay(uint32_t handle, double value) {
  return with_scope(handle, 0.0, [value](Oscilloscope& s) {
    if (!has_trigger_delay(s))
      return 0.0;
    // Read before the set, because the refusal, the shortcut and the test for a kept delay all
    // compare with it or answer it.
    const double previous = s.getTriggerDelay();
    // Written as a negation so that NaN is refused as well: NaN >= 0 is false, whereas a test for
    // value < 0 would let NaN through.
    if (!(value >= 0)) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return previous;
    }
    // Needed by the test after the set, not just a shortcut: without it, setting the delay already
    // in force would read back unchanged and be taken for a refusal.
    if (is_equal_approx(previous, value))
      return previous;
    // With a previous delay of 0.001 and a request for 0.5, reading back 0.001 gives
    // INVALID_VALUE, while reading back 0.4 goes to the difference report with VALUE_MODIFIED.
    s.setTriggerDelay(value);
    // The object keeps the old delay when it cannot take the new one.
    if (is_equal_approx(s.getTriggerDelay(), previous))
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    else
      report_difference(s.getTriggerDelay(), value, ZORVAN_HW_STATUS_VALUE_MODIFIED);
    return s.getTriggerDelay();
  });
}

double zorvan_hw_oscilloscope_trigger_verify_delay(uint32_t handle, double value) {
  return with_const_scope(handle, 0.0, [value](const Oscilloscope& s) {
    // The feature is tested before the value, the opposite of the time-out verifier, so a negative
    // delay on a scope without the feature gives NOT_SUPPORTED.
    if (!has_trigger_delay(s))
      return 0.0;
    if (!(value >= 0)) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0.0;
    }
    const double verified = s.verifyTriggerDelay(value);
    report_difference(verified, value, ZORVAN_HW_STATUS_VALUE_MODIFIED);
    return verified;
  });
}

double zorvan_hw_oscilloscope_trigger_verify_delay_ex(uint32_t handle, double value,
                                                      uint32_t measure_mode, double sample_rate) {
  return with_const_scope(handle, 0.0, [=](const Oscilloscope& s) {
    const auto mode = bit_argument(measure_mode, Family::MeasureModes);
    if (!mode)
      return 0.0;
    // As in the time-out's _ex verifier, a wrong rate, mode or value ends in one INVALID_VALUE,
    // and the feature is tested after that.
    if (sample_rate <= 0 || !measure_mode_argument(s, measure_mode, true) || value < 0) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0.0;
    }
    if (!supported(s.hasTriggerDelayEx(*mode)))
      return 0.0;
    // Mode comes first and value second in this call, while verifyTriggerTimeoutEx above is given
    // the same pair in the same places; sample rate is last in both.
    const double verified = s.verifyTriggerDelayEx(*mode, value, sample_rate);
    report_difference(verified, value, ZORVAN_HW_STATUS_VALUE_MODIFIED);
    return verified;
  });
}

// --- Presamples valid ----------------------------------------------------------

bool zorvan_hw_oscilloscope_has_presamples_valid(uint32_t handle) {
  return with_const_scope(handle, false, [](const Oscilloscope& s) {
    // Without a trigger the answer is false with NOT_SUPPORTED; a trigger without this feature
    // gives a plain false.
    return has_trigger(s) && s.hasPresamplesValid();
  });
}

bool zorvan_hw_oscilloscope_has_presamples_valid_ex(uint32_t handle, uint32_t measure_mode) {
  return with_const_scope(handle, false, [measure_mode](const Oscilloscope& s) {
    const auto mode = measure_mode_argument(s, measure_mode, true);
    // The mode, the trigger in that mode and the feature are tested in this order, and the first
    // failure stops the rest.
    return mode && supported(s.hasTriggerEx(*mode)) && s.hasPresamplesValidEx(*mode);
  });
}

bool zorvan_hw_oscilloscope_get_presamples_valid(uint32_t handle) {
  return with_const_scope(handle, false, [](const Oscilloscope& s) {
    // The flag is read once the feature is known to exist, so a false with NOT_SUPPORTED means no
    // feature and a false without it means that the flag is off.
    return supported(s.hasPresamplesValid()) && s.getPresamplesValid();
  });
}

bool zorvan_hw_oscilloscope_set_presamples_valid(uint32_t handle, bool value) {
  return with_scope(handle, false, [value](Oscilloscope& s) {
    // An unsupported scope is left untouched, because the setter runs after the feature test. The
    // answer is the setter's own result; the flag is not read back separately here.
    return supported(s.hasPresamplesValid()) && s.setPresamplesValid(value);
  });
}
