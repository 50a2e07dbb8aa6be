#pragma once

// The rules that the oscilloscope exports share, each written once: the
// oscilloscope and channel call forms, single-bit arguments and answers,
// the measure-mode check of the _ex forms, channel sets, list copies, the
// status rules for integers and for values that may only be clipped or
// only be modified, and the time-out domain.

#include "api/bit_argument.h"
#include "api/call.h"
#include "api/device_resolution.h"
#include "api/output.h"
#include "core/status.h"
#include "devices/oscilloscope.h"
#include "devices/set_value_status.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <vector>

namespace Zorvan {

// Family sizes of the single-bit arguments.
namespace Family {
constexpr uint32_t MeasureModes = 2;
constexpr uint32_t AutoResolutionModes = 3;
constexpr uint32_t ClockSources = 2;
constexpr uint32_t ClockOutputs = 3;
constexpr uint32_t Couplings = 5;
constexpr uint32_t TriggerKinds = 15;
constexpr uint32_t LevelModes = 2;
constexpr uint32_t Conditions = 5;
}  // namespace Family

// Setters and actions get the oscilloscope, queries and verifiers the
// const one; both resolve alike.
template <typename Result, typename Body>
Result with_scope(uint32_t handle, Result fallback, Body&& body) noexcept {
  return with_resolved(handle, fallback, get_oscilloscope, body);
}

template <typename Result, typename Body>
Result with_const_scope(uint32_t handle, Result fallback, Body&& body) noexcept {
  return with_resolved(handle, fallback, get_const_oscilloscope, body);
}

// The body gets a ScopeChannel; nothing is called for a channel number not
// below the count.
template <typename Result, typename Body>
Result with_channel(uint32_t handle, uint16_t ch, Result fallback, Body&& body) noexcept {
  return with_resolved(
      handle, fallback,
      [ch](const std::shared_ptr<AbstractRefCountObject>& object) {
        return get_oscilloscope_channel(object, ch);
      },
      body);
}

template <typename Body>
void with_channel(uint32_t handle, uint16_t ch, Body&& body) noexcept {
  with_channel(handle, ch, false, [&](ScopeChannel target) {
    body(target);
    return false;
  });
}

// A feature test: NOT_SUPPORTED when the feature is missing.
bool supported(bool present) noexcept;

// The index a single-bit argument names; INVALID_VALUE for no bit, several
// bits or a bit not below the family's size.
std::optional<uint32_t> bit_argument(uint64_t mask, uint32_t familySize) noexcept;

// An index as the C interface's answer: 0 from 32 up.
constexpr uint64_t index_answer(uint32_t index) noexcept {
  return index < 32 ? uint64_t{1} << index : 0;
}

// A single-bit setter: applies a valid index, reports an index the object
// refused as INVALID_VALUE and answers the index read back.
template <typename Get, typename Set>
uint64_t apply_bit_argument(uint64_t mask, uint32_t familySize, Get get, Set set) {
  if (const std::optional<uint32_t> index = bit_argument(mask, familySize)) {
    set(*index);
    if (get() != *index)
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
  }
  return index_answer(get());
}

// The measure mode of an _ex argument: a single bit of a mode index and,
// with offered, one of the scope's modes; else INVALID_VALUE.
std::optional<uint32_t> measure_mode_argument(const Oscilloscope& scope, uint32_t mask,
                                              bool offered) noexcept;

// One flag per channel of the scope from a caller's array.
std::vector<bool> channel_flags(const Oscilloscope& scope, const bool* array, uint16_t length);

// Copies min(count, length) entries when there is a buffer; answers the
// count.
template <typename T>
uint32_t copy_list_out(const std::vector<T>& list, T* buffer, uint32_t length) noexcept {
  if (buffer != nullptr && length != 0)
    std::copy_n(list.begin(), std::min<size_t>(list.size(), length), buffer);
  return static_cast<uint32_t>(list.size());
}

// Integers compare exactly: a different value is clipped when the request
// lay above the maximum, else modified.
void report_integer(uint64_t actual, uint64_t requested, uint64_t max) noexcept;

// Values whose only change can be a clamp (or a rounding): any difference
// is reported with that one code.
void report_difference(double actual, double requested, StatusCode code) noexcept;

// Rule for quantities that must be positive: NaN and values up to 0 are
// refused with INVALID_VALUE.
bool positive_argument(double value) noexcept;

// A trigger time-out is not negative (infinity included) or it is -1, for
// waiting without limit, up to one rounding step. NaN is not valid.
bool is_valid_timeout(double timeout) noexcept;

}  // namespace Zorvan
