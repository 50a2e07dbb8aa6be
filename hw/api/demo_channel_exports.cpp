/*
 * C entry points that read and change the simulated signal of a demo oscilloscope's channel. Each
 * call resolves handle and channel to a DemoSignalGenerator, then runs through query, which only
 * reads, or change, which hands a mutable generator to a body. The double parameters share
 * set_double, driven by a constant record of accessors and limits per parameter. Setters read the
 * value back and return what the generator really holds.
 */
#include "api/call.h"
#include "api/device_resolution.h"
#include "demo/demo_signal_generator.h"
#include "demo/hardware_oscilloscope_demo.h"
#include "devices/oscilloscope.h"
#include "devices/set_value_status.h"

#include <zorvan/hw.h>

#include <cmath>
#include <memory>

using namespace Zorvan;

namespace {

// The signal generator of a demo oscilloscope's channel, after the channel
// resolution of every channel export; NOT_SUPPORTED for a scope driven by
// anything else, a driver wrapped around a demo included.
DemoSignalGenerator* demo_channel_generator(const std::shared_ptr<AbstractRefCountObject>& object,
                                            uint32_t ch) {
  const std::optional<ScopeChannel> target = get_oscilloscope_channel(object, ch);
  if (!target)
    return nullptr;
  // Casting the address instead of the reference gives null for another driver, where a reference
  // cast would throw.
  auto* demo = dynamic_cast<HardwareOscilloscopeDemo*>(&target->scope.getOscilloscopeHardware());
  if (demo == nullptr) {
    set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    return nullptr;
  }
  // The index is narrowed only after the channel resolution has accepted it. The pointer is
  // borrowed from the demo driver, so it is for use within the call that resolved the object.
  return &demo->getGenerator(static_cast<uint16_t>(ch));
}

// Adds const only, so that query can reach nothing but the generator's const members.
const DemoSignalGenerator* get_const_demo_channel_generator(
    const std::shared_ptr<AbstractRefCountObject>& object, uint32_t ch) {
  return demo_channel_generator(object, ch);
}

DemoSignalGenerator* get_demo_channel_generator(
    const std::shared_ptr<AbstractRefCountObject>& object, uint32_t ch) {
  return demo_channel_generator(object, ch);
}

// Queries write no status of their own, also for a parameter that does not
// apply to the current signal.
template <typename Result, typename Query>
Result query(uint32_t handle, uint32_t ch, Result fallback, Query query) {
  // The getter arrives as a member pointer and is called on the resolved generator; when
  // resolution fails, the fallback is returned and the getter never runs.
  return with_resolved(
      handle, fallback,
      [ch](const std::shared_ptr<AbstractRefCountObject>& object) {
        return get_const_demo_channel_generator(object, ch);
      },
      [query](const DemoSignalGenerator& generator) -> Result { return (generator.*query)(); });
}

// The body both changes the generator and decides the status and the returned value; it does not
// run when the channel cannot be resolved.
template <typename Result, typename Body>
Result change(uint32_t handle, uint32_t ch, Result fallback, Body&& body) {
  return with_resolved(
      handle, fallback,
      [ch](const std::shared_ptr<AbstractRefCountObject>& object) {
        return get_demo_channel_generator(object, ch);
      },
      body);
}

// Member pointers and limits of one parameter, which let set_double treat all five alike.
struct DemoDoubleParameter {
  bool (DemoSignalGenerator::*has)() const;
  double (DemoSignalGenerator::*get)() const;
  void (DemoSignalGenerator::*set)(double);
  double lowest;       // inclusive unless lowestOpen
  bool lowestOpen;
  double highest;      // inclusive
};

// As a limit it means unbounded; the value itself is still refused, because accepts tests for
// finite values first.
constexpr double kInf = HUGE_VAL;

constexpr DemoDoubleParameter kDemoAmplitude{&DemoSignalGenerator::hasAmplitude,
                                     &DemoSignalGenerator::getAmplitude,
                                     &DemoSignalGenerator::setAmplitude, 0.0, false, kInf};
// The open lower limit refuses a frequency of exactly 0.0 but takes any finite value above it,
// such as 0.001.
constexpr DemoDoubleParameter kDemoFrequency{&DemoSignalGenerator::hasFrequency,
                                     &DemoSignalGenerator::getFrequency,
                                     &DemoSignalGenerator::setFrequency, 0.0, true, kInf};
constexpr DemoDoubleParameter kDemoOffset{&DemoSignalGenerator::hasOffset, &DemoSignalGenerator::getOffset,
                                  &DemoSignalGenerator::setOffset, -kInf, false, kInf};
// Both ends belong to the range: 0.0 and 1.0 are accepted, 1.01 is not.
constexpr DemoDoubleParameter kDemoSymmetry{&DemoSignalGenerator::hasSymmetry,
                                    &DemoSignalGenerator::getSymmetry,
                                    &DemoSignalGenerator::setSymmetry, 0.0, false, 1.0};
constexpr DemoDoubleParameter kDemoPhase{&DemoSignalGenerator::hasPhase, &DemoSignalGenerator::getPhase,
                                 &DemoSignalGenerator::setPhase, 0.0, false, 1.0};

// Non-finite values are refused like values out of range: stored, they
// would reach the sample kernels and their integer conversions.
bool accepts(const DemoDoubleParameter& parameter, double value) {
  // The limits alone would not do: for the offset, minus infinity is not below -kInf and plus
  // infinity is not above kInf, so both would pass. NaN would fail only at the last comparison.
  if (!std::isfinite(value))
    return false;
  if (parameter.lowestOpen ? value <= parameter.lowest : value < parameter.lowest)
    return false;
  return value <= parameter.highest;
}

// Returns 0.0 when the value is refused before it is stored, otherwise the value read back from
// the generator.
double set_double(uint32_t handle, uint32_t ch, const DemoDoubleParameter& parameter, double value) {
  return change(handle, ch, 0.0, [&parameter, value](DemoSignalGenerator& generator) {
    // The range is tested before the parameter's presence, so a symmetry of 2.0 gives
    // INVALID_VALUE even when the current signal has no symmetry.
    if (!accepts(parameter, value)) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0.0;
    }
    if (!(generator.*parameter.has)()) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return 0.0;
    }
    (generator.*parameter.set)(value);
    // The setter may have stored something else. The comparison is approximate, so a rounding
    // difference is not reported, and the value really held is returned along with the status.
    if (!is_equal_approx((generator.*parameter.get)(), value))
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    return (generator.*parameter.get)();
  });
}

}  // namespace

// A scope with another driver is a plain false here, without the NOT_SUPPORTED that the channel
// functions set.
bool zorvan_hw_oscilloscope_is_demo(uint32_t handle) {
  return with_resolved(handle, false, get_const_oscilloscope, [](const Oscilloscope& scope) {
    return dynamic_cast<const HardwareOscilloscopeDemo*>(&scope.getOscilloscopeHardware()) !=
           nullptr;
  });
}

uint32_t zorvan_hw_oscilloscope_channel_demo_get_signal(uint32_t handle, uint32_t ch) {
  return query(handle, ch, uint32_t{0}, &DemoSignalGenerator::getSignalType);
}

uint32_t zorvan_hw_oscilloscope_channel_demo_set_signal(uint32_t handle, uint32_t ch,
                                                        uint32_t value) {
  return change(handle, ch, uint32_t{0}, [value](DemoSignalGenerator& generator) {
    // The generator decides which signal types it takes; a refusal shows only in the read-back,
    // and the caller then gets the type still in force.
    generator.setSignalType(value);
    if (generator.getSignalType() != value)
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    return generator.getSignalType();
  });
}

// Generates the has, get and set functions of one parameter. The lower-case name goes into the
// exported names, the capitalised one into the generator's members, and the record supplies the
// limits for the setter.
#define ZORVAN_DEMO_DOUBLE(name, Name, parameter)                                              \
  bool zorvan_hw_oscilloscope_channel_demo_has_##name(uint32_t handle, uint32_t ch) {          \
    return query(handle, ch, false, &DemoSignalGenerator::has##Name);                          \
  }                                                                                            \
  double zorvan_hw_oscilloscope_channel_demo_get_##name(uint32_t handle, uint32_t ch) {        \
    return query(handle, ch, 0.0, &DemoSignalGenerator::get##Name);                            \
  }                                                                                            \
  double zorvan_hw_oscilloscope_channel_demo_set_##name(uint32_t handle, uint32_t ch,          \
                                                        double value) {                        \
    return set_double(handle, ch, parameter, value);                                           \
  }

// Yields, for example, demo_has_amplitude on hasAmplitude, demo_get_amplitude on getAmplitude and
// demo_set_amplitude with the limits of kDemoAmplitude.
ZORVAN_DEMO_DOUBLE(amplitude, Amplitude, kDemoAmplitude)
ZORVAN_DEMO_DOUBLE(frequency, Frequency, kDemoFrequency)
ZORVAN_DEMO_DOUBLE(offset, Offset, kDemoOffset)
ZORVAN_DEMO_DOUBLE(symmetry, Symmetry, kDemoSymmetry)
ZORVAN_DEMO_DOUBLE(phase, Phase, kDemoPhase)

#undef ZORVAN_DEMO_DOUBLE

bool zorvan_hw_oscilloscope_channel_demo_has_noise_enabled(uint32_t handle, uint32_t ch) {
  return query(handle, ch, false, &DemoSignalGenerator::hasNoiseEnabled);
}

bool zorvan_hw_oscilloscope_channel_demo_get_noise_enabled(uint32_t handle, uint32_t ch) {
  return query(handle, ch, false, &DemoSignalGenerator::getNoiseEnabled);
}

bool zorvan_hw_oscilloscope_channel_demo_set_noise_enabled(uint32_t handle, uint32_t ch,
                                                           bool value) {
  return change(handle, ch, false, [value](DemoSignalGenerator& generator) {
    // Tested before storing, so a signal without a noise switch is left unchanged.
    if (!generator.hasNoiseEnabled()) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return false;
    }
    generator.setNoiseEnabled(value);
    // A different read-back counts as a modified value, not as an invalid one as in the double
    // setters.
    if (generator.getNoiseEnabled() != value)
      set_status(ZORVAN_HW_STATUS_VALUE_MODIFIED);
    return generator.getNoiseEnabled();
  });
}
