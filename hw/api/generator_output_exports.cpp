// Generator exports that describe the output and choose mode and signal
// type.

#include "api/bit_argument.h"
#include "api/call.h"
#include "api/generator_rules.h"
#include "api/output.h"
#include "devices/generator_numbering.h"

#include <zorvan/hw.h>

using namespace Zorvan;

namespace {

using Gen = Generator;
using ConstGen = const Generator;

}  // namespace

uint32_t zorvan_hw_generator_get_connector_type(uint32_t handle) {
  return with_object<ConstGen>(handle, uint32_t{0}, [](ConstGen& g) {
    // The capability holds an internal number that must be translated for the API. A translation
    // of 0 means there is no connector type to report, hence NOT_SUPPORTED.
    const uint32_t type =
        connector_type_to_api(static_cast<int32_t>(g.getCapabilities().connectorType));
    if (type == 0)
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    return type;
  });
}

bool zorvan_hw_generator_is_differential(uint32_t handle) {
  return with_object<ConstGen>(handle, false,
                               [](ConstGen& g) { return g.getCapabilities().isDifferential; });
}

double zorvan_hw_generator_get_impedance(uint32_t handle) {
  return with_object<ConstGen>(handle, 0.0, [](ConstGen& g) {
    const double impedance = g.getCapabilities().impedance;
    // Zero, negative values and NaN all count as no known impedance. The stored number is returned
    // even then, so a caller has to look at the status before calculating with it.
    if (!(impedance > 0))
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    return impedance;
  });
}

uint8_t zorvan_hw_generator_get_resolution(uint32_t handle) {
  return with_object<ConstGen>(handle, uint8_t{0}, [](ConstGen& g) {
    const uint8_t resolution = g.getCapabilities().resolution;
    // Zero bits cannot be a real resolution, so 0 serves as the mark for "not known".
    if (resolution == 0)
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    return resolution;
  });
}

double zorvan_hw_generator_get_output_value_min(uint32_t handle) {
  return with_object<ConstGen>(handle, 0.0,
                               [](ConstGen& g) { return g.getCapabilities().outputValueMin; });
}

double zorvan_hw_generator_get_output_value_max(uint32_t handle) {
  return with_object<ConstGen>(handle, 0.0,
                               [](ConstGen& g) { return g.getCapabilities().outputValueMax; });
}

void zorvan_hw_generator_get_output_value_min_max(uint32_t handle, double* min, double* max) {
  with_object<ConstGen>(handle, [&](ConstGen& g) {
    // Either pointer may be null. Both limits come from the capabilities, so they do not follow
    // the amplitude or offset in force.
    if (min != nullptr)
      *min = g.getCapabilities().outputValueMin;
    if (max != nullptr)
      *max = g.getCapabilities().outputValueMax;
  });
}

uint64_t zorvan_hw_generator_get_modes(uint32_t handle) {
  // The result is a mask with one bit per mode, the same form in which set_mode takes its single
  // mode.
  return with_object<ConstGen>(handle, uint64_t{0}, [](ConstGen& g) { return g.getModes(); });
}

uint64_t zorvan_hw_generator_get_modes_ex(uint32_t handle, uint32_t signal_type,
                                          uint32_t frequency_mode) {
  return with_object<ConstGen>(handle, uint64_t{0}, [&](ConstGen& g) -> uint64_t {
    // Must come first, because the type decides whether the frequency mode argument is looked at.
    const std::optional<uint32_t> type = signal_type_argument(g, signal_type);
    if (!type) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0;
    }
    // A type without frequency modes ignores the argument.
    uint32_t frequencyMode = FrequencyMode::None;
    // A type that has frequency modes needs a valid one, and a bad argument is INVALID_VALUE. For
    // other types None is what getModesForContext receives.
    if (g.getFrequencyModes(*type) != 0) {
      const std::optional<uint32_t> mode = frequency_mode_argument(g, *type, frequency_mode);
      if (!mode) {
        set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
        return 0;
      }
      frequencyMode = *mode;
    }
    return g.getModesForContext(*type, frequencyMode);
  });
}

uint64_t zorvan_hw_generator_get_modes_native(uint32_t handle) {
  // The burst count and burst sample count limits by mode accept only modes from this mask.
  return with_object<ConstGen>(handle, uint64_t{0},
                               [](ConstGen& g) { return g.getModesNative(); });
}

uint64_t zorvan_hw_generator_get_mode(uint32_t handle) {
  // The generator holds the mode as an index while the API speaks in bits, so index 3 is returned
  // as 8.
  return with_object<ConstGen>(handle, uint64_t{0},
                               [](ConstGen& g) { return index_to_bit(g.getMode()); });
}

uint64_t zorvan_hw_generator_set_mode(uint32_t handle, uint64_t mode) {
  return with_object<Gen>(handle, uint64_t{0}, [mode](Gen& g) {
    // Turns the one-bit mask into an index. More than a valid mask is needed for success: the
    // steps below also want at least one available mode and a generator that accepts this one.
    const std::optional<uint32_t> index = mode_argument(mode);
    if (!index)
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    else if (g.getModes() == 0)
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    else {
      // setMode gives no result that is checked here, so a refusal is found by reading the mode
      // back. If index 4 was asked for and index 1 is still in force, the status is INVALID_VALUE.
      g.setMode(*index);
      if (g.getMode() != *index)
        set_status(ZORVAN_HW_STATUS_INVALID_VALUE);  // not allowed now
    }
    // Each path ends here, so a refused call returns the mode still in force and not 0.
    return index_to_bit(g.getMode());
  });
}

uint32_t zorvan_hw_generator_get_signal_types(uint32_t handle) {
  return with_object<ConstGen>(handle, uint32_t{0},
                               [](ConstGen& g) { return g.getCapabilities().signalTypes; });
}

uint32_t zorvan_hw_generator_get_signal_type(uint32_t handle) {
  return with_object<ConstGen>(handle, uint32_t{0}, [](ConstGen& g) {
    // index_to_bit also serves the 64-bit mode masks, so its result is narrowed to the 32 bits of
    // a signal type mask.
    return static_cast<uint32_t>(index_to_bit(g.getSignalType()));
  });
}

uint32_t zorvan_hw_generator_set_signal_type(uint32_t handle, uint32_t signal_type) {
  return with_object<Gen>(handle, uint32_t{0}, [signal_type](Gen& g) {
    // The argument is judged before control, so an invalid type is INVALID_VALUE even on an
    // instrument that is not controllable. The type changes only when both tests pass.
    const std::optional<uint32_t> type = signal_type_argument(g, signal_type);
    if (!type)
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    else if (!g.isControllable())
      set_status(ZORVAN_HW_STATUS_NOT_CONTROLLABLE);
    else
      g.setSignalType(*type);
    // Read back from the generator on each path, so after a refusal the caller sees the type that
    // is still selected.
    return static_cast<uint32_t>(index_to_bit(g.getSignalType()));
  });
}
