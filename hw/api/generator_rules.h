#pragma once

// The decisions that the generator exports share: decoding their single-bit
// arguments and turning what the Generator made of a request into a status.

#include "core/status.h"
#include "devices/generator.h"
#include "devices/set_value_status.h"

#include <cstdint>
#include <optional>
#include <utility>

namespace Zorvan {

// A signal type offered by the generator (index at most 6).
std::optional<uint32_t> signal_type_argument(const Generator& generator, uint32_t mask);
// A frequency mode (index at most 1) among those of the signal type.
std::optional<uint32_t> frequency_mode_argument(const Generator& generator, uint32_t signalType,
                                                uint32_t mask);
// A mode index below 12, whether or not the generator has it.
std::optional<uint32_t> mode_argument(uint64_t mask);

// Floating-point setters: a value read back equal to the request leaves
// the status; otherwise an instrument that is not controllable explains
// it, and only a controllable one is judged against the limits read after
// the set. Returns the value read once more.
template <typename Read, typename Limits>
double finish_generator_set(const Generator& generator, double requested, Read read,
                            Limits limits) {
  if (!is_equal_approx(read(), requested)) {
    if (!generator.isControllable()) {
      set_status(ZORVAN_HW_STATUS_NOT_CONTROLLABLE);
    } else {
      const std::pair<double, double> range = limits();
      set_value_status(read(), requested, range.first, range.second);
    }
  }
  return read();
}

// Verifiers of the current settings: as the setter rule, without asking
// for controllability.
void report_verified(double result, double requested, double min, double max) noexcept;

// Integers are compared exactly: a different value is clipped when the
// request lay outside [min, max] and the value inside, else modified.
void report_integer(uint64_t actual, uint64_t requested, uint64_t min, uint64_t max) noexcept;

// A state that did not take: refused by an instrument that is not
// controllable, or failed.
void report_not_taken(const Generator& generator) noexcept;

// Booleans: an unchanged request does nothing; a state that does not take
// is reported. Returns the state read back.
template <typename Get, typename Set>
bool apply_generator_bool(const Generator& generator, bool requested, Get get, Set set) {
  if (get() == requested)
    return requested;
  set(requested);
  if (get() != requested)
    report_not_taken(generator);
  return get();
}

}  // namespace Zorvan
