// Generator exports of the amplitude and its ranges.

#include "api/call.h"
#include "api/generator_rules.h"
#include "devices/generator_numbering.h"

#include <zorvan/hw.h>

#include <algorithm>
#include <cmath>

using namespace Zorvan;

namespace {

using Gen = Generator;
using ConstGen = const Generator;

// The range index that asks for auto ranging.
constexpr uint32_t kAutoRangingIndex = 0xFFFFFFFF;

// Signal types are bit indexes, so the mask is shifted down and its lowest bit tested. Index 3,
// for example, is true exactly when the mask contains the value 8. The bound is tested first
// because shifting by the operand's width or more is undefined in C++.
bool hasAmplitude(uint32_t signalType) {
  return signalType < 32 && ((SignalTypeMask::Amplitude >> signalType) & 1) != 0;
}

bool hasRanges(ConstGen& g) { return !g.getAmplitudeRanges().empty(); }
// With a single range there is nothing to choose between, so the auto-ranging exports need two,
// while reading or setting the range needs just one.
bool hasRangeChoice(ConstGen& g) { return g.getAmplitudeRanges().size() >= 2; }

// Queries of the current signal type's amplitude.
template <typename Get>
double amplitudeQuery(uint32_t handle, Get&& get) {
  // Shared gate of the three plain getters. An amplitude can itself be 0.0, so the returned 0.0
  // does not show a refusal; the status does.
  return with_object<ConstGen>(handle, 0.0, [&](ConstGen& g) {
    if (!hasAmplitude(g.getSignalType())) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return 0.0;
    }
    return get(g);
  });
}

}  // namespace

bool zorvan_hw_generator_has_amplitude(uint32_t handle) {
  // The question applies to each signal type, so a type without amplitude is a plain false and not
  // NOT_SUPPORTED.
  return with_object<ConstGen>(handle, false,
                               [](ConstGen& g) { return hasAmplitude(g.getSignalType()); });
}

bool zorvan_hw_generator_has_amplitude_ex(uint32_t handle, uint32_t signal_type) {
  return with_object<ConstGen>(handle, false, [signal_type](ConstGen& g) {
    // Judges the type passed in, not the current one, and leaves the generator as it is. False
    // therefore has two meanings: with INVALID_VALUE the argument was refused, without it the type
    // has no amplitude.
    const std::optional<uint32_t> type = signal_type_argument(g, signal_type);
    if (!type) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return false;
    }
    return hasAmplitude(*type);
  });
}

void zorvan_hw_generator_get_amplitude_min_max_ex(uint32_t handle, uint32_t signal_type,
                                                  double* min, double* max) {
  with_object<ConstGen>(handle, [&](ConstGen& g) {
    // Taking the type from the argument lets a caller learn the limits of a type before switching
    // to it.
    const std::optional<uint32_t> type = signal_type_argument(g, signal_type);
    if (!type)
      return set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    if (!hasAmplitude(*type))
      return set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    // Each pointer may be null when that limit is not wanted. The refusals above return before
    // this point, so *min and *max then keep what the caller had in them.
    if (min != nullptr)
      *min = g.getAmplitudeMinFor(*type);
    if (max != nullptr)
      *max = g.getAmplitudeMaxFor(*type);
  });
}

double zorvan_hw_generator_get_amplitude_max(uint32_t handle) {
  return amplitudeQuery(handle, [](ConstGen& g) { return g.getAmplitudeMax(); });
}

double zorvan_hw_generator_get_amplitude_min(uint32_t handle) {
  return amplitudeQuery(handle, [](ConstGen& g) { return g.getAmplitudeMin(); });
}

double zorvan_hw_generator_get_amplitude(uint32_t handle) {
  return amplitudeQuery(handle, [](ConstGen& g) { return g.getAmplitude(); });
}

double zorvan_hw_generator_set_amplitude(uint32_t handle, double amplitude) {
  return with_object<Gen>(handle, 0.0, [amplitude](Gen& g) {
    if (!hasAmplitude(g.getSignalType())) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return 0.0;
    }
    // The negated comparison also refuses NaN, for which every ordered comparison is false; 0 is
    // accepted. The amplitude in force is returned unchanged.
    if (!(amplitude >= 0)) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return g.getAmplitude();
    }
    g.setAmplitude(amplitude);
    // The set has already run, so the value and the limits fetched by these callables belong to
    // the state it left behind, not to the one before it.
    return finish_generator_set(
        g, amplitude, [&] { return g.getAmplitude(); },
        [&] { return std::pair{g.getAmplitudeMin(), g.getAmplitudeMax()}; });
  });
}

double zorvan_hw_generator_verify_amplitude(uint32_t handle, double amplitude) {
  // A dry run: the generator is const here, so the amplitude is worked out but not stored.
  return with_object<ConstGen>(handle, 0.0, [amplitude](ConstGen& g) {
    if (!hasAmplitude(g.getSignalType())) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return 0.0;
    }
    if (amplitude < 0) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0.0;
    }
    const double verified = g.verifyAmplitude(amplitude);
    // Passes on the outcome, the request and the current type's limits, so that the status can
    // tell an exact result from an adjusted one.
    set_value_status(verified, amplitude, g.getAmplitudeMin(), g.getAmplitudeMax());
    return verified;
  });
}

double zorvan_hw_generator_verify_amplitude_ex(uint32_t handle, double amplitude,
                                               uint32_t signal_type, uint32_t amplitude_range_index,
                                               bool output_invert, double offset) {
  return with_object<ConstGen>(handle, 0.0, [&](ConstGen& g) {
    const std::optional<uint32_t> type = signal_type_argument(g, signal_type);
    // Argument checks come before the amplitude check, so a bad offset gives INVALID_VALUE even
    // for a type that has no amplitude. The offset limits are inclusive, and a NaN offset or
    // amplitude fails its comparison and is refused.
    if (!type || !(g.getOffsetMin() <= offset && offset <= g.getOffsetMax()) ||
        !(amplitude >= 0)) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0.0;
    }
    if (!hasAmplitude(*type)) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return 0.0;
    }
    // 0xFFFFFFFF turns auto ranging on, while an index such as 1 names a fixed range. The raw
    // index is passed along either way, so the flag has to go with it.
    const bool autoRanging = amplitude_range_index == kAutoRangingIndex;
    const double verified = g.verifyAmplitudeFor(*type, autoRanging, amplitude_range_index,
                                                 output_invert, amplitude, offset);
    set_value_status(verified, amplitude, g.getAmplitudeMinFor(*type), g.getAmplitudeMaxFor(*type));
    return verified;
  });
}

bool zorvan_hw_generator_get_amplitude_auto_ranging(uint32_t handle) {
  return with_object<ConstGen>(handle, false, [](ConstGen& g) {
    // An instrument with exactly one range is refused here, although its range can still be read
    // through the range getter.
    if (!hasRangeChoice(g)) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return false;
    }
    return g.getAmplitudeAutoRanging();
  });
}

bool zorvan_hw_generator_set_amplitude_auto_ranging(uint32_t handle, bool value) {
  return with_object<Gen>(handle, false, [value](Gen& g) {
    // The same condition as in the getter, so that the setting can be changed exactly where it can
    // be read.
    if (!hasRangeChoice(g)) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return false;
    }
    return apply_generator_bool(
        g, value, [&] { return g.getAmplitudeAutoRanging(); },
        [&](bool on) { g.setAmplitudeAutoRanging(on); });
  });
}

uint32_t zorvan_hw_generator_get_amplitude_ranges(uint32_t handle, double* list, uint32_t length) {
  return with_object<ConstGen>(handle, uint32_t{0}, [&](ConstGen& g) -> uint32_t {
    const std::vector<double>& ranges = g.getAmplitudeRanges();
    if (ranges.empty()) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return 0;
    }
    // Copies no more than the caller's buffer holds but returns the full count. With three ranges
    // and a length of 2, two values are written and 3 is returned. A null list or zero length
    // writes nothing, which lets a caller ask for the size first.
    if (list != nullptr && length != 0)
      std::copy_n(ranges.begin(), std::min<size_t>(ranges.size(), length), list);
    return static_cast<uint32_t>(ranges.size());
  });
}

double zorvan_hw_generator_get_amplitude_range(uint32_t handle) {
  return with_object<ConstGen>(handle, 0.0, [](ConstGen& g) {
    if (!hasRanges(g)) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return 0.0;
    }
    return g.getAmplitudeRange();
  });
}

// A request below or between the ranges selects the next larger one.
double zorvan_hw_generator_set_amplitude_range(uint32_t handle, double range) {
  return with_object<Gen>(handle, 0.0, [range](Gen& g) {
    if (!hasRanges(g)) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return 0.0;
    }
    // Refuses zero, negative values and NaN in one test. From here on, refusals return the range
    // in force, whereas an instrument without ranges returns 0.0.
    if (!(range > 0)) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return g.getAmplitudeRange();
    }
    // Checked after the value, so a bad range is INVALID_VALUE even when the instrument is not
    // controllable.
    if (!g.isControllable()) {
      set_status(ZORVAN_HW_STATUS_NOT_CONTROLLABLE);
      return g.getAmplitudeRange();
    }
    g.setAmplitudeRange(range);
    // The generator picks the range, so the choice is read back and not assumed to equal the
    // request.
    const double selected = g.getAmplitudeRange();
    // With ranges 1 and 10, a request of 5 that selects 10 is VALUE_MODIFIED, and a request of 20
    // that selects 10 is VALUE_CLIPPED. The test takes back() as the largest range, so the list
    // must be in ascending order. The approximate comparison keeps mere rounding from counting as
    // a change.
    if (!is_equal_approx(selected, range))
      set_status(range > g.getAmplitudeRanges().back() ? ZORVAN_HW_STATUS_VALUE_CLIPPED
                                                       : ZORVAN_HW_STATUS_VALUE_MODIFIED);
    return selected;
  });
}
