/*
 * Reads and changes the settings of one oscilloscope channel, addressed by a handle and a channel
 * number. The channel functions pass a lambda to with_channel, which hands it a ScopeChannel
 * holding the channel and its scope. A setter writes to the channel and then reads the setting
 * back, so the caller gets the value in force, while the status says how it differs from the
 * request. The EarthLock getters and setters first check that the channel has the feature, and the
 * two setters also need a scope that is not running.
 */
#include "api/oscilloscope_rules.h"

#include <zorvan/hw.h>

#include <cmath>

using namespace Zorvan;

namespace {


// Impedance and bandwidth of 0 mean the channel does not know them.
double known_value(double value) {
  // The value is returned unchanged even when it is reported as unsupported: 0 comes back as 0
  // with the status set, while 1e6 passes without one. NaN fails the comparison too, so it counts
  // as unknown.
  supported(std::fabs(value) >= 1e-12);
  return value;
}

// Serves as a guard: supported hands the condition back and leaves NOT_SUPPORTED when it is false,
// so callers just return their zero value without setting a status themselves.
bool has_earthlock(const OscilloscopeChannel& channel) {
  return supported(channel.hasEarthLock());
}

// EarthLock is switched only between measurements.
bool idle(const Oscilloscope& scope) {
  // On false the status is already written. Callers skip the write but still answer with the
  // present setting.
  if (!scope.isRunning())
    return true;
  set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
  return false;
}

// Ranges are chosen with an absolute tolerance: a request within 1e-9 of a
// range is that range.
constexpr double kRangeTolerance = 1e-9;

}  // namespace

uint16_t zorvan_hw_oscilloscope_get_channel_count(uint32_t handle) {
  return with_const_scope(handle, uint16_t{0},
                          [](const Oscilloscope& s) { return s.getChannelCount(); });
}

bool zorvan_hw_oscilloscope_channel_is_available(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, false, [](ScopeChannel c) { return c.channel.isAvailable(); });
}

bool zorvan_hw_oscilloscope_channel_is_available_ex(uint32_t handle, uint16_t ch,
                                                    uint32_t measure_mode, uint8_t resolution,
                                                    const bool* channel_enabled,
                                                    uint16_t channel_count, double sample_rate) {
  return with_channel(handle, ch, false, [=](ScopeChannel c) {
    // The mode is resolved first because *mode may not be read on an empty optional; the && below
    // stops before that. The lambda copies the pointer, not the flags, so the caller's array must
    // stay valid during the call.
    const auto mode = measure_mode_argument(c.scope, measure_mode, false);
    return mode && c.channel.isAvailableEx(*mode, resolution,
                                           channel_flags(c.scope, channel_enabled, channel_count),
                                           sample_rate);
  });
}

bool zorvan_hw_oscilloscope_channel_get_auto_ranging(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, false, [](ScopeChannel c) { return c.channel.getAutoRanging(); });
}

uint32_t zorvan_hw_oscilloscope_channel_get_connector_type(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, 0u, [](ScopeChannel c) {
    const uint32_t type = connector_type_to_api(static_cast<int32_t>(c.channel.getConnectorType()));
    // The answer of supported is ignored on purpose of the flow: a type that converts to 0 is
    // still returned as 0, and the status marks it as unsupported.
    supported(type != 0);
    return type;
  });
}

uint64_t zorvan_hw_oscilloscope_channel_get_couplings(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, uint64_t{0},
                      [](ScopeChannel c) { return c.channel.getCouplings(); });
}

uint64_t zorvan_hw_oscilloscope_channel_get_coupling(uint32_t handle, uint16_t ch) {
  // getCoupling yields an index, the same form that setCoupling takes, so it goes through
  // index_answer instead of being returned raw like the result of getCouplings.
  return with_channel(handle, ch, uint64_t{0},
                      [](ScopeChannel c) { return index_answer(c.channel.getCoupling()); });
}

bool zorvan_hw_oscilloscope_channel_get_enabled(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, false, [](ScopeChannel c) { return c.channel.getEnabled(); });
}

bool zorvan_hw_oscilloscope_channel_is_differential(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, false,
                      [](ScopeChannel c) { return c.channel.isDifferential(); });
}

bool zorvan_hw_oscilloscope_channel_is_isolated(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, false, [](ScopeChannel c) { return c.channel.isIsolated(); });
}

double zorvan_hw_oscilloscope_channel_get_impedance(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, 0.0,
                      [](ScopeChannel c) { return known_value(c.channel.getImpedance()); });
}

uint32_t zorvan_hw_oscilloscope_channel_get_bandwidths(uint32_t handle, uint16_t ch, double* list,
                                                       uint32_t length) {
  return with_channel(handle, ch, 0u, [=](ScopeChannel c) {
    return copy_list_out(c.channel.getBandwidths(), list, length);
  });
}

double zorvan_hw_oscilloscope_channel_get_bandwidth(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, 0.0,
                      [](ScopeChannel c) { return known_value(c.channel.getBandwidth()); });
}

uint32_t zorvan_hw_oscilloscope_channel_get_ranges(uint32_t handle, uint16_t ch, double* list,
                                                   uint32_t length) {
  return with_channel(handle, ch, 0u, [=](ScopeChannel c) -> uint32_t {
    // Without ranges the caller's list is left untouched. The status is UNSUCCESSFUL here because
    // no argument is to blame; get_ranges_ex answers INVALID_VALUE, since there the empty list
    // follows from the coupling passed in.
    if (c.channel.getRanges().empty()) {
      set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
      return 0;
    }
    return copy_list_out(c.channel.getRanges(), list, length);
  });
}

uint32_t zorvan_hw_oscilloscope_channel_get_ranges_ex(uint32_t handle, uint16_t ch,
                                                      uint64_t coupling, double* list,
                                                      uint32_t length) {
  return with_channel(handle, ch, 0u, [=](ScopeChannel c) -> uint32_t {
    // An empty result means the coupling was refused, and the channel is then not asked at all.
    const auto index = bit_argument(coupling, Family::Couplings);
    if (!index)
      return 0;
    const std::vector<double>& ranges = c.channel.getRangesEx(*index);
    if (ranges.empty()) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0;
    }
    return copy_list_out(ranges, list, length);
  });
}

double zorvan_hw_oscilloscope_channel_get_range(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, 0.0, [](ScopeChannel c) { return c.channel.getRange(); });
}

bool zorvan_hw_oscilloscope_channel_set_auto_ranging(uint32_t handle, uint16_t ch, bool value) {
  return with_channel(handle, ch, false, [value](ScopeChannel c) {
    // A request for the present state skips both the write and the check, so repeating it has no
    // effect on the channel. After a real write the value read back decides: asking for true and
    // reading false gives NOT_SUPPORTED and the answer false.
    if (value != c.channel.getAutoRanging()) {
      c.channel.setAutoRanging(value);
      // Auto ranging exists in block mode only.
      supported(c.channel.getAutoRanging() == value);
    }
    return c.channel.getAutoRanging();
  });
}

uint64_t zorvan_hw_oscilloscope_channel_set_coupling(uint32_t handle, uint16_t ch, uint64_t value) {
  return with_channel(handle, ch, uint64_t{0}, [value](ScopeChannel c) {
    return apply_bit_argument(
        value, Family::Couplings, [&] { return c.channel.getCoupling(); },
        [&](uint32_t index) { c.channel.setCoupling(index); });
  });
}

bool zorvan_hw_oscilloscope_channel_set_enabled(uint32_t handle, uint16_t ch, bool value) {
  return with_channel(handle, ch, false, [value](ScopeChannel c) {
    c.channel.setEnabled(value);
    // The write is tried first and the reason is looked up only if it did not take. A channel that
    // cannot be enabled gives NOT_AVAILABLE, any other mismatch UNSUCCESSFUL.
    if (c.channel.getEnabled() != value)
      set_status(c.channel.canBeEnabled() ? ZORVAN_HW_STATUS_UNSUCCESSFUL
                                          : ZORVAN_HW_STATUS_NOT_AVAILABLE);
    return c.channel.getEnabled();
  });
}

double zorvan_hw_oscilloscope_channel_set_bandwidth(uint32_t handle, uint16_t ch, double value) {
  return with_channel(handle, ch, 0.0, [value](ScopeChannel c) {
    const std::vector<double>& list = c.channel.getBandwidths();
    // This check must stay ahead of front() and back() below, which are undefined on an empty
    // vector.
    if (!supported(!list.empty()))
      return 0.0;
    if (!positive_argument(value))
      return c.channel.getBandwidth();
    c.channel.setBandwidth(value);
    // The first and last entries serve as lower and upper limit, so the list has to be in
    // ascending order.
    set_value_status(c.channel.getBandwidth(), value, list.front(), list.back());
    return c.channel.getBandwidth();
  });
}

double zorvan_hw_oscilloscope_channel_set_range(uint32_t handle, uint16_t ch, double value) {
  return with_channel(handle, ch, 0.0, [value](ScopeChannel c) {
    const std::vector<double>& list = c.channel.getRanges();
    // With ranges 0.2, 0.4 and 0.8, a request of 1 sets 0.8 as clipped, 0.3 sets 0.4 as modified,
    // and 0.4 sets 0.4 with no status. Zero, negative values, NaN and an empty list fall through
    // to INVALID_VALUE and leave the range alone.
    if (!list.empty() && value > list.back()) {
      c.channel.setRange(list.back());
      set_status(ZORVAN_HW_STATUS_VALUE_CLIPPED);
    } else if (!list.empty() && value > 0) {
      // The first match is the smallest sufficient range only if the list ascends. The result
      // needs no comparison with end(), because the branch above has taken every value beyond the
      // last range, so at least that one matches.
      const auto chosen = std::find_if(list.begin(), list.end(), [value](double range) {
        return range >= value - kRangeTolerance;
      });
      if (std::fabs(*chosen - value) > kRangeTolerance)
        set_status(ZORVAN_HW_STATUS_VALUE_MODIFIED);
      c.channel.setRange(*chosen);
    } else {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    }
    return c.channel.getRange();
  });
}

// --- EarthLock ---------------------------------------------------------------------

bool zorvan_hw_oscilloscope_channel_has_earthlock(uint32_t handle, uint16_t ch) {
  // Asks the channel directly and not through the has_earthlock helper, so a plain "no" is an
  // answer and does not set NOT_SUPPORTED here.
  return with_channel(handle, ch, false, [](ScopeChannel c) { return c.channel.hasEarthLock(); });
}

bool zorvan_hw_oscilloscope_channel_get_earthlock_enabled(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, false, [](ScopeChannel c) {
    // False can mean switched off or not present; the status set by the guard tells the two apart.
    return has_earthlock(c.channel) && c.channel.getEarthLockEnabled();
  });
}

bool zorvan_hw_oscilloscope_channel_set_earthlock_enabled(uint32_t handle, uint16_t ch,
                                                          bool value) {
  return with_channel(handle, ch, false, [value](ScopeChannel c) {
    if (!has_earthlock(c.channel))
      return false;
    // While the scope runs, the write is skipped, idle sets UNSUCCESSFUL and the present state is
    // returned. A write that does not take gives the same status.
    if (idle(c.scope)) {
      c.channel.setEarthLockEnabled(value);
      if (c.channel.getEarthLockEnabled() != value)
        set_status(ZORVAN_HW_STATUS_UNSUCCESSFUL);
    }
    return c.channel.getEarthLockEnabled();
  });
}

double zorvan_hw_oscilloscope_channel_get_earthlock_threshold_min(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, 0.0, [](ScopeChannel c) {
    // The 0.0 stands for a missing EarthLock, not for a real limit. The two getters that follow
    // work the same way.
    return has_earthlock(c.channel) ? c.channel.getEarthLockThresholdMin() : 0.0;
  });
}

double zorvan_hw_oscilloscope_channel_get_earthlock_threshold_max(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, 0.0, [](ScopeChannel c) {
    return has_earthlock(c.channel) ? c.channel.getEarthLockThresholdMax() : 0.0;
  });
}

double zorvan_hw_oscilloscope_channel_get_earthlock_threshold(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, 0.0, [](ScopeChannel c) {
    return has_earthlock(c.channel) ? c.channel.getEarthLockThreshold() : 0.0;
  });
}

double zorvan_hw_oscilloscope_channel_set_earthlock_threshold(uint32_t handle, uint16_t ch,
                                                              double value) {
  return with_channel(handle, ch, 0.0, [value](ScopeChannel c) {
    OscilloscopeChannel& channel = c.channel;
    if (!has_earthlock(channel))
      return 0.0;
    // The running check comes first, so during a measurement the value is not examined. Either
    // refusal leaves the threshold as it was and returns it.
    if (idle(c.scope) && positive_argument(value)) {
      channel.setEarthLockThreshold(value);
      set_value_status(channel.getEarthLockThreshold(), value, channel.getEarthLockThresholdMin(),
                       channel.getEarthLockThresholdMax());
    }
    return channel.getEarthLockThreshold();
  });
}

double zorvan_hw_oscilloscope_channel_verify_earthlock_threshold(uint32_t handle, uint16_t ch,
                                                                 double value) {
  return with_channel(handle, ch, 0.0, [value](ScopeChannel c) {
    // Nothing is written, so no idle check is needed and a threshold can be tried during a
    // measurement. The verified value is judged against the same limits as in the setter.
    const OscilloscopeChannel& channel = c.channel;
    if (!has_earthlock(channel))
      return 0.0;
    if (!positive_argument(value))
      return channel.getEarthLockThreshold();
    const double verified = channel.verifyEarthLockThreshold(value);
    set_value_status(verified, value, channel.getEarthLockThresholdMin(),
                     channel.getEarthLockThresholdMax());
    return verified;
  });
}
