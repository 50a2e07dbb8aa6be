/*
 * Holds the argument checks and status reports that the exported functions share. The checks set a
 * status only when they fail and hand back the verdict, so callers can simply return;
 * is_valid_timeout alone leaves the status to its caller.
 */
#include "api/oscilloscope_rules.h"

#include <cfloat>
#include <cmath>

namespace Zorvan {

bool supported(bool present) noexcept {
  if (!present)
    set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
  return present;
}

std::optional<uint32_t> bit_argument(uint64_t mask, uint32_t familySize) noexcept {
  const std::optional<uint32_t> index = single_bit_index(mask, familySize);
  if (!index)
    set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
  return index;
}

std::optional<uint32_t> measure_mode_argument(const Oscilloscope& scope, uint32_t mask,
                                              bool offered) noexcept {
  const std::optional<uint32_t> mode = bit_argument(mask, Family::MeasureModes);
  // With offered set, the mode's bit must also be among the scope's modes: index 1 passes if they
  // contain 1 << 1 = 2.
  if (mode && offered && (scope.getMeasureModes() & (1u << *mode)) == 0) {
    set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    return std::nullopt;
  }
  return mode;
}

std::vector<bool> channel_flags(const Oscilloscope& scope, const bool* array, uint16_t length) {
  return bool_array_to_vector(scope.getChannelCount(), array, length);
}

void report_integer(uint64_t actual, uint64_t requested, uint64_t max) noexcept {
  // With a max of 100, asking for 150 and getting 100 is CLIPPED; asking for 33 and getting 32 is
  // MODIFIED.
  if (actual != requested)
    set_status(requested > max ? ZORVAN_HW_STATUS_VALUE_CLIPPED : ZORVAN_HW_STATUS_VALUE_MODIFIED);
}

void report_difference(double actual, double requested, StatusCode code) noexcept {
  if (!is_equal_approx(actual, requested))
    set_status(code);
}

bool positive_argument(double value) noexcept {
  // NaN fails this comparison too and is rejected.
  if (value > 0)
    return true;
  set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
  return false;
}

// Accepts zero, positive values including infinity, and about -1; -0.5 and NaN fail.
bool is_valid_timeout(double timeout) noexcept {
  // -inf is not "about -1": the tolerance would grow with it.
  return timeout >= 0 || (std::isfinite(timeout) &&
                          std::fabs(timeout + 1) <= std::max(1.0, std::fabs(timeout)) * DBL_EPSILON);
}

}  // namespace Zorvan
