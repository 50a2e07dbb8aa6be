/*
 * Reads and changes the trigger settings of one oscilloscope channel. Functions for the present
 * settings mostly check first that the channel has a trigger, while the _ex forms skip that check
 * and answer for a measure mode, and in some cases a kind and condition, given by the caller.
 * Levels, hysteresis and times are addressed by an index that is checked against a count before
 * use. Setters write, read back and report the difference through the status. Kinds, level modes
 * and conditions are passed in as bit values and converted to the indices the channel works with.
 */
#include "api/oscilloscope_rules.h"

#include <zorvan/hw.h>

#include <cmath>

using namespace Zorvan;

namespace {

// Guard with a side effect: a false result has already set NOT_SUPPORTED, so callers return their
// zero value directly.
bool has_trigger(const OscilloscopeChannel& channel) { return supported(channel.hasTrigger()); }

// The indexed trigger values (levels, hysteresis, times): NOT_SUPPORTED
// without a trigger or values, INVALID_INDEX beyond the count.
bool valid_index(const OscilloscopeChannel& channel, uint32_t index, uint32_t count) {
  // The order decides the status. With a count of 2, index 1 passes and index 2 gives
  // INVALID_INDEX; with a count of 0, index 0 gives NOT_SUPPORTED, because there is nothing to
  // index.
  if (!has_trigger(channel) || !supported(count != 0))
    return false;
  if (index < count)
    return true;
  set_status(ZORVAN_HW_STATUS_INVALID_INDEX);
  return false;
}

// A level or hysteresis value: NaN is refused with INVALID_VALUE (no clamp
// can make a number of it, and a stored NaN would never trigger); a request
// equal to the present value changes nothing and writes no status;
// otherwise report judges the value read back.
template <typename Get, typename Set, typename Report>
double set_indexed(const OscilloscopeChannel& channel, uint32_t index, uint32_t count,
                   double value, Get get, Set set, Report report) {
  // Must come before the first get(), which reads the channel at this index. A bad index returns
  // 0.0 without calling any of the callbacks.
  if (!valid_index(channel, index, count))
    return 0.0;
  if (std::isnan(value)) {
    set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    return get();
  }
  // NaN has to be gone by this point, since it compares unequal to everything and would be
  // written. The value is read again after set(), so both the report and the answer show what the
  // channel kept and not what was asked.
  if (!is_equal_approx(get(), value)) {
    set();
    report(get());
  }
  return get();
}

// The three context indices of the _ex forms.
struct TriggerContext {
  // The fields hold bit positions, not the bit values the caller passed, so they can go straight
  // to the channel's Ex methods but need a shift before being tested against a mask.
  uint32_t mode;
  uint32_t kind;
  uint32_t condition;
};

std::optional<TriggerContext> trigger_context(uint32_t measureMode, uint64_t kind,
                                              uint32_t condition) {
  // Each argument is converted only if the one before it was accepted, so the first refused one
  // ends the chain. A filled c therefore proves that m and k are filled too, which makes the
  // single test below enough. Whether the channel offers the combination is not checked here.
  const auto m = bit_argument(measureMode, Family::MeasureModes);
  const auto k = m ? bit_argument(kind, Family::TriggerKinds) : std::nullopt;
  const auto c = k ? bit_argument(condition, Family::Conditions) : std::nullopt;
  if (!c)
    return std::nullopt;
  return TriggerContext{*m, *k, *c};
}

}  // namespace

bool zorvan_hw_oscilloscope_channel_has_trigger(uint32_t handle, uint16_t ch) {
  // A missing trigger is an ordinary answer here, so the channel is asked directly and the
  // has_trigger guard with its status is not used.
  return with_channel(handle, ch, false, [](ScopeChannel c) { return c.channel.hasTrigger(); });
}

bool zorvan_hw_oscilloscope_channel_has_trigger_ex(uint32_t handle, uint16_t ch,
                                                   uint32_t measure_mode) {
  return with_channel(handle, ch, false, [measure_mode](ScopeChannel c) {
    // A refused mode ends in false before *mode is read, which would be undefined on an empty
    // optional.
    const auto mode = measure_mode_argument(c.scope, measure_mode, false);
    return mode && c.channel.hasTriggerEx(*mode);
  });
}

bool zorvan_hw_oscilloscope_channel_trigger_is_available(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, false,
                      [](ScopeChannel c) { return c.channel.isTriggerAvailable(); });
}

bool zorvan_hw_oscilloscope_channel_trigger_is_available_ex(
    uint32_t handle, uint16_t ch, uint32_t measure_mode, uint8_t resolution,
    const bool* channel_enabled, const bool* channel_trigger_enabled, uint16_t channel_count,
    double sample_rate) {
  return with_channel(handle, ch, false, [=](ScopeChannel c) {
    // channel_count applies to both flag arrays, so they must have the same length. The arrays are
    // turned into flags only once the mode has been accepted.
    const auto mode = measure_mode_argument(c.scope, measure_mode, false);
    return mode && c.channel.isTriggerAvailableEx(
                       *mode, resolution, channel_flags(c.scope, channel_enabled, channel_count),
                       channel_flags(c.scope, channel_trigger_enabled, channel_count),
                       sample_rate);
  });
}

bool zorvan_hw_oscilloscope_channel_trigger_is_triggered(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, false, [](ScopeChannel c) { return c.channel.isTriggered(); });
}

bool zorvan_hw_oscilloscope_channel_trigger_get_enabled(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, false, [](ScopeChannel c) {
    // False means either disabled or no trigger at all; only the second sets NOT_SUPPORTED.
    return has_trigger(c.channel) && c.channel.getTriggerEnabled();
  });
}

bool zorvan_hw_oscilloscope_channel_trigger_set_enabled(uint32_t handle, uint16_t ch, bool value) {
  return with_channel(handle, ch, false, [value](ScopeChannel c) {
    if (!has_trigger(c.channel))
      return false;
    // Availability matters only for switching on. Switching off goes to the channel even if the
    // trigger is not available now, so an enabled trigger can be turned off in that state. When
    // refused, the present state is returned.
    if (value && !c.channel.isTriggerAvailable())
      set_status(ZORVAN_HW_STATUS_NOT_AVAILABLE);
    else
      c.channel.setTriggerEnabled(value);
    return c.channel.getTriggerEnabled();
  });
}

uint64_t zorvan_hw_oscilloscope_channel_trigger_get_kinds(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, uint64_t{0}, [](ScopeChannel c) -> uint64_t {
    return has_trigger(c.channel) ? c.channel.getTriggerKinds() : 0;
  });
}

uint64_t zorvan_hw_oscilloscope_channel_trigger_get_kinds_ex(uint32_t handle, uint16_t ch,
                                                             uint32_t measure_mode) {
  return with_channel(handle, ch, uint64_t{0}, [measure_mode](ScopeChannel c) -> uint64_t {
    const auto mode = measure_mode_argument(c.scope, measure_mode, false);
    if (!mode)
      return 0;
    const uint64_t kinds = c.channel.getTriggerKindsEx(*mode);
    // Tells two zeros apart: a valid mode without trigger kinds sets NOT_SUPPORTED here, while a
    // refused mode has already returned above.
    supported(kinds != 0);
    return kinds;
  });
}

uint64_t zorvan_hw_oscilloscope_channel_trigger_get_kind(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, uint64_t{0}, [](ScopeChannel c) -> uint64_t {
    // Without a trigger the plain 0 bypasses index_answer, so it is not converted as if it were
    // index 0.
    return has_trigger(c.channel) ? index_answer(c.channel.getTriggerKind()) : 0;
  });
}

uint64_t zorvan_hw_oscilloscope_channel_trigger_set_kind(uint32_t handle, uint16_t ch,
                                                         uint64_t value) {
  return with_channel(handle, ch, uint64_t{0}, [value](ScopeChannel c) -> uint64_t {
    if (!has_trigger(c.channel))
      return 0;
    // The reader and writer both deal in indices, while value is still the caller's bit value;
    // apply_bit_argument stands between the two forms.
    return apply_bit_argument(
        value, Family::TriggerKinds, [&] { return c.channel.getTriggerKind(); },
        [&](uint32_t kind) { c.channel.setTriggerKind(kind); });
  });
}

uint32_t zorvan_hw_oscilloscope_channel_trigger_get_level_modes(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, 0u, [](ScopeChannel c) -> uint32_t {
    return has_trigger(c.channel) ? c.channel.getTriggerLevelModes() : 0;
  });
}

uint32_t zorvan_hw_oscilloscope_channel_trigger_get_level_mode(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, 0u, [](ScopeChannel c) -> uint32_t {
    // The cast narrows the answer to the 32 bits used for level modes in this interface; kinds
    // keep 64 bits.
    return has_trigger(c.channel)
               ? static_cast<uint32_t>(index_answer(c.channel.getTriggerLevelMode()))
               : 0;
  });
}

uint32_t zorvan_hw_oscilloscope_channel_trigger_set_level_mode(uint32_t handle, uint16_t ch,
                                                               uint32_t value) {
  return with_channel(handle, ch, 0u, [value](ScopeChannel c) -> uint32_t {
    // Since a switch converts the stored levels, levels read before it are out of date afterwards.
    // Set the mode first, then write levels meant for it.
    if (!has_trigger(c.channel))
      return 0;
    return static_cast<uint32_t>(apply_bit_argument(
        value, Family::LevelModes, [&] { return c.channel.getTriggerLevelMode(); },
        [&](uint32_t mode) {
          // A switch converts the stored levels; the same mode again must not.
          if (mode != c.channel.getTriggerLevelMode())
            c.channel.setTriggerLevelMode(mode);
        }));
  });
}

uint32_t zorvan_hw_oscilloscope_channel_trigger_get_level_count(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, 0u, [](ScopeChannel c) -> uint32_t {
    return has_trigger(c.channel) ? c.channel.getTriggerLevelCount() : 0;
  });
}

double zorvan_hw_oscilloscope_channel_trigger_get_level(uint32_t handle, uint16_t ch,
                                                        uint32_t index) {
  return with_channel(handle, ch, 0.0, [index](ScopeChannel c) {
    // The count is an argument, so it is fetched before valid_index looks for a trigger. The level
    // itself is read only after the index has passed.
    return valid_index(c.channel, index, c.channel.getTriggerLevelCount())
               ? c.channel.getTriggerLevel(index)
               : 0.0;
  });
}

double zorvan_hw_oscilloscope_channel_trigger_set_level(uint32_t handle, uint16_t ch,
                                                        uint32_t index, double value) {
  return with_channel(handle, ch, 0.0, [=](ScopeChannel c) {
    OscilloscopeChannel& channel = c.channel;
    // The callbacks hold references to the lambda's own copies of index and value. That works
    // because set_indexed calls them before it returns and does not keep them.
    return set_indexed(
        channel, index, channel.getTriggerLevelCount(), value,
        [&] { return channel.getTriggerLevel(index); },
        [&] { channel.setTriggerLevel(index, value); },
        [&](double level) {
          // The limits are read inside the callback, after the level has been written, so they
          // match the channel's state at that moment. They are not read at all if the level was
          // already equal to the request.
          set_value_status(level, value, channel.getTriggerLevelMin(),
                           channel.getTriggerLevelMax());
        });
  });
}

uint32_t zorvan_hw_oscilloscope_channel_trigger_get_hysteresis_count(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, 0u, [](ScopeChannel c) -> uint32_t {
    return has_trigger(c.channel) ? c.channel.getTriggerHysteresisCount() : 0;
  });
}

double zorvan_hw_oscilloscope_channel_trigger_get_hysteresis(uint32_t handle, uint16_t ch,
                                                             uint32_t index) {
  return with_channel(handle, ch, 0.0, [index](ScopeChannel c) {
    return valid_index(c.channel, index, c.channel.getTriggerHysteresisCount())
               ? c.channel.getTriggerHysteresis(index)
               : 0.0;
  });
}

double zorvan_hw_oscilloscope_channel_trigger_set_hysteresis(uint32_t handle, uint16_t ch,
                                                             uint32_t index, double value) {
  return with_channel(handle, ch, 0.0, [=](ScopeChannel c) {
    OscilloscopeChannel& channel = c.channel;
    // Hysteresis is only ever clamped into 0 to 1.
    return set_indexed(
        channel, index, channel.getTriggerHysteresisCount(), value,
        [&] { return channel.getTriggerHysteresis(index); },
        [&] { channel.setTriggerHysteresis(index, value); },
        [&](double hysteresis) {
          // One fixed status is enough because clamping is the only change possible: a request of
          // 1.5 is kept as 1 and reported as clipped. No limits need to be read, unlike for
          // levels.
          report_difference(hysteresis, value, ZORVAN_HW_STATUS_VALUE_CLIPPED);
        });
  });
}

uint32_t zorvan_hw_oscilloscope_channel_trigger_get_conditions(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, 0u, [](ScopeChannel c) -> uint32_t {
    return has_trigger(c.channel) ? c.channel.getTriggerConditions() : 0;
  });
}

uint32_t zorvan_hw_oscilloscope_channel_trigger_get_conditions_ex(uint32_t handle, uint16_t ch,
                                                                  uint32_t measure_mode,
                                                                  uint64_t trigger_kind) {
  return with_channel(handle, ch, 0u, [=](ScopeChannel c) -> uint32_t {
    const auto mode = bit_argument(measure_mode, Family::MeasureModes);
    // The kind is converted only after the mode was accepted, so the one test on kind covers both
    // arguments.
    const auto kind = mode ? bit_argument(trigger_kind, Family::TriggerKinds) : std::nullopt;
    if (!kind)
      return 0;
    // The index is shifted back into a bit to test it against the kinds of this mode. With a mask
    // of 10 (bits 1 and 3), index 3 gives 8 and passes, while index 2 gives 4 and is
    // NOT_SUPPORTED. The 1 must be 64 bits wide, as shifting a 32-bit one by 32 or more is
    // undefined.
    if (!supported((c.channel.getTriggerKindsEx(*mode) & (uint64_t{1} << *kind)) != 0))
      return 0;
    return c.channel.getTriggerConditionsEx(*mode, *kind);
  });
}

uint32_t zorvan_hw_oscilloscope_channel_trigger_get_condition(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, 0u, [](ScopeChannel c) -> uint32_t {
    // A trigger can exist without any conditions. That case is reported here, so the channel is
    // not asked for a condition that would have no meaning.
    if (!has_trigger(c.channel) || !supported(c.channel.getTriggerConditions() != 0))
      return 0;
    return static_cast<uint32_t>(index_answer(c.channel.getTriggerCondition()));
  });
}

uint32_t zorvan_hw_oscilloscope_channel_trigger_set_condition(uint32_t handle, uint16_t ch,
                                                              uint32_t value) {
  return with_channel(handle, ch, 0u, [value](ScopeChannel c) -> uint32_t {
    // The same guard as in the getter, placed ahead of the conversion: without conditions the
    // value is not examined and nothing is written.
    if (!has_trigger(c.channel) || !supported(c.channel.getTriggerConditions() != 0))
      return 0;
    return static_cast<uint32_t>(apply_bit_argument(
        value, Family::Conditions, [&] { return c.channel.getTriggerCondition(); },
        [&](uint32_t condition) { c.channel.setTriggerCondition(condition); }));
  });
}

uint32_t zorvan_hw_oscilloscope_channel_trigger_get_time_count(uint32_t handle, uint16_t ch) {
  return with_channel(handle, ch, 0u, [](ScopeChannel c) -> uint32_t {
    return has_trigger(c.channel) ? c.channel.getTriggerTimeCount() : 0;
  });
}

double zorvan_hw_oscilloscope_channel_trigger_get_time(uint32_t handle, uint16_t ch,
                                                       uint32_t index) {
  return with_channel(handle, ch, 0.0, [index](ScopeChannel c) {
    return valid_index(c.channel, index, c.channel.getTriggerTimeCount())
               ? c.channel.getTriggerTime(index)
               : 0.0;
  });
}

double zorvan_hw_oscilloscope_channel_trigger_set_time(uint32_t handle, uint16_t ch,
                                                       uint32_t index, double value) {
  return with_channel(handle, ch, 0.0, [=](ScopeChannel c) {
    OscilloscopeChannel& channel = c.channel;
    // The index is judged before the value, so if both are bad the index decides the status and
    // the answer is 0.0. A bad value with a good index returns the present time instead.
    if (!valid_index(channel, index, channel.getTriggerTimeCount()))
      return 0.0;
    if (positive_argument(value)) {
      // Unlike set_indexed, this writes even if the time is already equal to the request. A time
      // that reads back differently is reported as modified, with no separate status for a limit.
      channel.setTriggerTime(index, value);
      report_difference(channel.getTriggerTime(index), value, ZORVAN_HW_STATUS_VALUE_MODIFIED);
    }
    return channel.getTriggerTime(index);
  });
}

double zorvan_hw_oscilloscope_channel_trigger_verify_time(uint32_t handle, uint16_t ch,
                                                          uint32_t index, double value) {
  return with_channel(handle, ch, 0.0, [=](ScopeChannel c) {
    const OscilloscopeChannel& channel = c.channel;
    if (!valid_index(channel, index, channel.getTriggerTimeCount()))
      return 0.0;
    if (!positive_argument(value))
      return channel.getTriggerTime(index);
    // Asks what the channel would make of the value without storing it; a result that differs gets
    // the same status as in set_time.
    const double verified = channel.verifyTriggerTime(index, value);
    report_difference(verified, value, ZORVAN_HW_STATUS_VALUE_MODIFIED);
    return verified;
  });
}

double zorvan_hw_oscilloscope_channel_trigger_verify_time_ex(
    uint32_t handle, uint16_t ch, uint32_t index, uint32_t measure_mode, uint64_t trigger_kind,
    uint32_t trigger_condition, double value, double sample_rate) {
  return with_channel(handle, ch, 0.0, [=](ScopeChannel c) {
    const OscilloscopeChannel& channel = c.channel;
    const auto context = trigger_context(measure_mode, trigger_kind, trigger_condition);
    if (!context)
      return 0.0;
    // The count belongs to the given mode, kind and condition and not to the present settings.
    // This is why valid_index, which insists on a present trigger, is not used.
    const uint32_t count =
        channel.getTriggerTimeCountEx(context->mode, context->kind, context->condition);
    // Has to come before the index comparison: with a count of 0 every index would be too large,
    // and a context without times would be reported as INVALID_INDEX instead of NOT_SUPPORTED.
    if (!supported(count != 0))
      return 0.0;
    if (index >= count) {
      set_status(ZORVAN_HW_STATUS_INVALID_INDEX);
      return 0.0;
    }
    // A refused request is answered for the present settings, not the
    // context given.
    if (!positive_argument(value))
      return channel.getTriggerTime(index);
    // The sample rate is passed on as the caller gave it, so the result belongs to the described
    // setup. Neither the trigger time nor the scope's settings are written here.
    const double verified = channel.verifyTriggerTimeEx(index, context->mode, context->kind,
                                                        context->condition, value, sample_rate);
    report_difference(verified, value, ZORVAN_HW_STATUS_VALUE_MODIFIED);
    return verified;
  });
}
