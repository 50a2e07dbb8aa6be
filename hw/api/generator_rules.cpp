/*
 * Decodes one-bit mask arguments into indexes and reports how an instrument answered a request.
 * The argument functions return an empty optional without setting a status, so the calling export
 * chooses which one to set. The report functions set a status and return nothing, so the value
 * handed back stays the caller's business.
 */
#include "api/generator_rules.h"

#include "api/bit_argument.h"
#include "devices/generator_numbering.h"

namespace Zorvan {

namespace {

constexpr uint32_t kFrequencyModeCount = 2;
constexpr uint32_t kModeCount = 12;

}  // namespace

std::optional<uint32_t> signal_type_argument(const Generator& generator, uint32_t mask) {
  const std::optional<uint32_t> index = single_bit_index(mask, SignalType::Count);
  // The index is tested first because it then serves as the shift count.
  if (!index || ((generator.getCapabilities().signalTypes >> *index) & 1) == 0)
    return std::nullopt;
  return index;
}

std::optional<uint32_t> frequency_mode_argument(const Generator& generator, uint32_t signalType,
                                                uint32_t mask) {
  const std::optional<uint32_t> index = single_bit_index(mask, kFrequencyModeCount);
  if (!index || ((generator.getFrequencyModes(signalType) >> *index) & 1) == 0)
    return std::nullopt;
  return index;
}

std::optional<uint32_t> mode_argument(uint64_t mask) { return single_bit_index(mask, kModeCount); }

void report_verified(double result, double requested, double min, double max) noexcept {
  if (!is_equal_approx(result, requested))
    set_value_status(result, requested, min, max);
}

void report_integer(uint64_t actual, uint64_t requested, uint64_t min, uint64_t max) noexcept {
  if (actual == requested)
    return;
  const bool requestInside = min <= requested && requested <= max;
  const bool actualInside = min <= actual && actual <= max;
  // With limits 10 to 100, a request of 500 that became 100 is clipped. A request of 50 that
  // became 48 is modified, as is 500 that became 200.
  set_status(!requestInside && actualInside ? ZORVAN_HW_STATUS_VALUE_CLIPPED
                                            : ZORVAN_HW_STATUS_VALUE_MODIFIED);
}

void report_not_taken(const Generator& generator) noexcept {
  set_status(generator.isControllable() ? ZORVAN_HW_STATUS_UNSUCCESSFUL
                                        : ZORVAN_HW_STATUS_NOT_CONTROLLABLE);
}

}  // namespace Zorvan
