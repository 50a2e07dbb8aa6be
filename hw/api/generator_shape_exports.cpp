// Generator exports of signal timing and shape: frequency, offset, phase,
// symmetry, pulse width and edge times. Every property answers the same
// questions (applies, limits, value, set, verify, and each for a caller's
// context); one description per property says what differs.

#include "api/bit_argument.h"
#include "api/call.h"
#include "api/generator_rules.h"
#include "core/bit_mask.h"
#include "devices/generator_numbering.h"

#include <zorvan/hw.h>

#include <cfloat>
#include <cmath>

using namespace Zorvan;

namespace {

using Gen = Generator;
using ConstGen = const Generator;

// Which requests a setter refuses before applying (all fail NaN).
enum class SetCheck { NotNaN, Positive, NotNegative };
// Which requests a verifier refuses; these are failures to find, so NaN
// passes on to the verification.
enum class VerifyCheck { None, NotAboveZero, BelowZero };

// One row of member pointers per property lets has, query, set and verify run the same steps for
// all seven. The rows are filled by position, and get, min and max share one pointer type, so two
// of them swapped would still compile.
struct ShapeProperty {
  bool (*applies)(ConstGen&, uint32_t signalType);
  // Handed to with_object as the fallback result, and returned by query, set and verify when the
  // property does not apply. A refused value in set returns the current reading instead.
  double fallback;
  double (Generator::*get)() const;
  double (Generator::*min)() const;
  double (Generator::*max)() const;
  void (Generator::*set)(double);
  double (Generator::*verify)(double) const;
  SetCheck setCheck;
  VerifyCheck verifyCheck;
  // Decides which status wins when the value is bad and the property does not apply either. When
  // true, the value is judged first and INVALID_VALUE is set; when false, the result is
  // NOT_SUPPORTED.
  bool valueCheckFirst;  // for the verifier
};

bool frequencyApplies(ConstGen&, uint32_t t) { return hasBit(SignalTypeMask::Frequency, t); }
// Relies on the order of the SignalType indexes: a type numbered at or after None has no offset.
bool offsetApplies(ConstGen&, uint32_t t) { return t < SignalType::None; }
// Two conditions meet here: the type must be one that has a phase at all, and this instrument must
// list it among its phase signal types.
bool phaseApplies(ConstGen& g, uint32_t t) {
  return hasBit(SignalTypeMask::Phase & g.getCapabilities().phaseSignalTypes, t);
}
bool symmetryApplies(ConstGen&, uint32_t t) { return hasBit(SignalTypeMask::Symmetry, t); }
bool widthApplies(ConstGen&, uint32_t t) { return t == SignalType::Pulse; }
// The capability mask alone is not enough. Even if an instrument lists another type there, edge
// times are offered for pulses only.
bool edgeTimeApplies(ConstGen& g, uint32_t t) {
  return t == SignalType::Pulse && hasBit(g.getCapabilities().edgeTimeSignalTypes, t);
}

constexpr ShapeProperty kFrequency{frequencyApplies,          0.0,
                                   &Generator::getFrequency,  &Generator::getFrequencyMin,
                                   &Generator::getFrequencyMax, &Generator::setFrequency,
                                   &Generator::verifyFrequency, SetCheck::Positive,
                                   VerifyCheck::NotAboveZero, false};
constexpr ShapeProperty kOffset{offsetApplies,           0.0,
                                &Generator::getOffset,   &Generator::getOffsetMin,
                                &Generator::getOffsetMax, &Generator::setOffset,
                                &Generator::verifyOffset, SetCheck::NotNaN,
                                VerifyCheck::None,       false};
constexpr ShapeProperty kPhase{phaseApplies,           0.0,
                               &Generator::getPhase,   &Generator::getPhaseMin,
                               &Generator::getPhaseMax, &Generator::setPhase,
                               &Generator::verifyPhase, SetCheck::NotNaN,
                               VerifyCheck::None,      false};
// The only row whose fallback is not zero; the symmetry verifier for a caller's context repeats
// the same 0.5.
constexpr ShapeProperty kSymmetry{symmetryApplies,           0.5,
                                  &Generator::getSymmetry,   &Generator::getSymmetryMin,
                                  &Generator::getSymmetryMax, &Generator::setSymmetry,
                                  &Generator::verifySymmetry, SetCheck::NotNaN,
                                  VerifyCheck::None,         false};
constexpr ShapeProperty kWidth{widthApplies,           0.0,
                               &Generator::getWidth,   &Generator::getWidthMin,
                               &Generator::getWidthMax, &Generator::setWidth,
                               &Generator::verifyWidth, SetCheck::NotNegative,
                               VerifyCheck::BelowZero, true};
constexpr ShapeProperty kLeadingEdgeTime{edgeTimeApplies,
                                         0.0,
                                         &Generator::getLeadingEdgeTime,
                                         &Generator::getLeadingEdgeTimeMin,
                                         &Generator::getLeadingEdgeTimeMax,
                                         &Generator::setLeadingEdgeTime,
                                         &Generator::verifyLeadingEdgeTime,
                                         SetCheck::NotNegative,
                                         VerifyCheck::BelowZero,
                                         true};
constexpr ShapeProperty kTrailingEdgeTime{edgeTimeApplies,
                                          0.0,
                                          &Generator::getTrailingEdgeTime,
                                          &Generator::getTrailingEdgeTimeMin,
                                          &Generator::getTrailingEdgeTimeMax,
                                          &Generator::setTrailingEdgeTime,
                                          &Generator::verifyTrailingEdgeTime,
                                          SetCheck::NotNegative,
                                          VerifyCheck::BelowZero,
                                          true};

// Each test is written so that NaN fails it, since comparisons with NaN are false. Zero is refused
// for Positive and accepted for NotNegative, while positive infinity passes all three and is left
// to the instrument.
bool setterAccepts(SetCheck check, double value) {
  switch (check) {
    case SetCheck::Positive:
      return value > 0;
    case SetCheck::NotNegative:
      return value >= 0;
    default:
      return !std::isnan(value);
  }
}

// Not the inverse of setterAccepts: NaN <= 0 and NaN < 0 are both false, so NaN is not refused
// here. Rewriting the tests as a negated value > 0 would start to refuse it.
bool verifierRefuses(VerifyCheck check, double value) {
  switch (check) {
    case VerifyCheck::NotAboveZero:
      return value <= 0;
    case VerifyCheck::BelowZero:
      return value < 0;
    default:
      return false;
  }
}

// A property that does not apply is an ordinary answer here, so false is returned without a
// status, unlike in query.
bool has(uint32_t handle, const ShapeProperty& property) {
  return with_object<ConstGen>(handle, false, [&](ConstGen& g) {
    return property.applies(g, g.getSignalType());
  });
}

// The getter comes as a parameter so that the value, its minimum and its maximum share one
// applicability check. The property row supplies only that check and the fallback.
double query(uint32_t handle, const ShapeProperty& property,
             double (Generator::*read)() const) {
  return with_object<ConstGen>(handle, property.fallback, [&](ConstGen& g) {
    if (!property.applies(g, g.getSignalType())) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return property.fallback;
    }
    return (g.*read)();
  });
}

// Applicability is checked before the value, so a negative width on a type without width gives
// NOT_SUPPORTED, where verify gives INVALID_VALUE for the same input.
double set(uint32_t handle, const ShapeProperty& property, double value) {
  return with_object<Gen>(handle, property.fallback, [&](Gen& g) {
    if (!property.applies(g, g.getSignalType())) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return property.fallback;
    }
    if (!setterAccepts(property.setCheck, value)) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      // The property applies, so there is a real setting to return; the caller gets the value
      // still in force, not the fallback.
      return (g.*property.get)();
    }
    (g.*property.set)(value);
    // The reading and the limits are passed as callables so that they are evaluated after the set.
    // Plain values computed earlier would describe the state before it. The limits are fetched
    // only if the value differs and the instrument is controllable.
    return finish_generator_set(
        g, value, [&] { return (g.*property.get)(); },
        [&] { return std::pair{(g.*property.min)(), (g.*property.max)()}; });
  });
}

// Works on a const Generator and calls only const members, so a request is tried out without going
// through the property's setter.
double verify(uint32_t handle, const ShapeProperty& property, double value) {
  return with_object<ConstGen>(handle, property.fallback, [&](ConstGen& g) {
    const bool applies = property.applies(g, g.getSignalType());
    const bool refused = verifierRefuses(property.verifyCheck, value);
    // Traced for a value of -1 on a type the property does not apply to: width has valueCheckFirst
    // true, so refused alone decides and INVALID_VALUE is set. Frequency has it false, so applies
    // && refused is false and the next test sets NOT_SUPPORTED.
    if (property.valueCheckFirst ? refused : applies && refused) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return property.fallback;
    }
    if (!applies) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return property.fallback;
    }
    const double verified = (g.*property.verify)(value);
    // Both limits are read on each call, even when the result equals the request, because they are
    // plain arguments here and not callables as in the setter path.
    report_verified(verified, value, (g.*property.min)(), (g.*property.max)());
    return verified;
  });
}

// ---- Context checks of the _ex exports ------------------------------------------------

// B: a frequency mode among the signal type's.
std::optional<uint32_t> checkB(ConstGen& g, uint32_t signalType, uint32_t mask) {
  return frequency_mode_argument(g, signalType, mask);
}

// C: a frequency the type can have in signal frequency.
bool checkC(ConstGen& g, uint32_t signalType, double frequency) {
  // Measured against the limit of the Signal mode whatever mode the generator is in. The limit
  // itself is allowed, and NaN fails the first comparison.
  return frequency > 0 &&
         frequency <= g.getFrequencyMaxFor(FrequencyMode::Signal, signalType);
}

// D: a pulse fits its period.
bool checkD(uint32_t signalType, double width, double frequency) {
  // Needs a frequency above zero, which the callers test first, since the period is computed by
  // division. At 1000 the period is 0.001, so a width of 0.001 passes and 0.0011 fails. The small
  // addend keeps rounding in the division from refusing a width equal to the period. Types other
  // than Pulse ignore the width altogether.
  return signalType != SignalType::Pulse || (width >= 0 && width <= 1 / frequency + 1e-12);
}

// E: a square wave's symmetry is a fraction of its period.
bool checkE(uint32_t signalType, double symmetry) {
  // Types other than Square pass with any symmetry, so a caller may hand over an arbitrary value
  // for them.
  return signalType != SignalType::Square || (symmetry >= 0 && symmetry <= 1);
}

// F: the other edge leaves this one room.
bool checkF(double otherEdgeTime, double otherEdgeTimeMax) {
  return otherEdgeTime >= 0 && otherEdgeTime <= otherEdgeTimeMax;
}

// G: the amplitude lies within the type's range.
bool checkG(ConstGen& g, uint32_t signalType, double amplitude) {
  // A type outside the Amplitude mask passes with any amplitude, and the maximum is not asked for
  // in that case.
  return !hasBit(SignalTypeMask::Amplitude, signalType) ||
         (amplitude >= 0 && amplitude <= g.getAmplitudeMaxFor(signalType));
}

// H: the value to verify is not negative.
bool checkH(double value) { return value >= 0; }

// The signal type of an _ex export after check A and the further checks;
// INVALID_VALUE when one fails, NOT_SUPPORTED when the property does not
// apply to it.
template <typename Checks>
std::optional<uint32_t> exContext(ConstGen& g, const ShapeProperty& property, uint32_t signalType,
                                  Checks&& checks) {
  // From here on the decoded index is used, not the caller's mask. The checks receive that index,
  // so they run only after decoding succeeded.
  const std::optional<uint32_t> type = signal_type_argument(g, signalType);
  if (!type || !checks(*type)) {
    set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    return std::nullopt;
  }
  // Comes after the checks, so a bad context is reported first: an offered type without width
  // combined with a frequency of -1 gives INVALID_VALUE, and only a sound frequency leads to
  // NOT_SUPPORTED.
  if (!property.applies(g, *type)) {
    set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    return std::nullopt;
  }
  return type;
}

// For properties whose context is the signal type alone; exContext still decodes the type and
// tests whether the property applies.
const auto noChecks = [](uint32_t) { return true; };

// Either pointer may be null, so a caller can ask for just one limit. The exports call this only
// once their checks have passed, which leaves the caller's variables untouched on a refused
// request.
void writeRange(double min, double max, double* minOut, double* maxOut) {
  if (minOut != nullptr)
    *minOut = min;
  if (maxOut != nullptr)
    *maxOut = max;
}

// False has two meanings that only the status tells apart: a mask that names no offered type sets
// INVALID_VALUE, while an offered type without the property sets nothing.
bool hasEx(uint32_t handle, const ShapeProperty& property, uint32_t signalType) {
  return with_object<ConstGen>(handle, false, [&](ConstGen& g) {
    const std::optional<uint32_t> type = signal_type_argument(g, signalType);
    if (!type) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return false;
    }
    return property.applies(g, *type);
  });
}

// The edge-time _ex exports: both edges with their context.
using EdgeVerify = double (Generator::*)(uint32_t, double, double, double, double, double) const;

// Lets one implementation serve both edges. The time being asked about goes to verify, and the
// fixed time of the opposite edge is judged through verifyOther.
struct Edge {
  const ShapeProperty& property;
  // Arguments in order: signal type, time to verify, frequency, symmetry, width, time of the
  // opposite edge. The last five are all doubles, so a swapped pair compiles unnoticed.
  EdgeVerify verify;
  EdgeVerify verifyOther;
};

const Edge kLeading{kLeadingEdgeTime, &Generator::verifyLeadingEdgeTimeFor,
                    &Generator::verifyTrailingEdgeTimeFor};
// Mirrors kLeading with the two verifiers exchanged. They have the same type, so the compiler
// would accept the wrong order and each edge would be measured by the other's rules.
const Edge kTrailing{kTrailingEdgeTime, &Generator::verifyTrailingEdgeTimeFor,
                     &Generator::verifyLeadingEdgeTimeFor};

// Validates everything around the edge time, but not the time itself, which edgeVerifyEx checks
// separately.
std::optional<uint32_t> edgeContext(ConstGen& g, const Edge& edge, uint32_t signalType,
                                    double frequency, double symmetry, double width,
                                    double otherEdgeTime) {
  // The order of the checks matters. checkC must prove the frequency positive before checkD
  // divides by it, and the opposite edge's verifier is called only with a frequency, width and
  // symmetry already accepted. It is asked for DBL_MAX with this edge at 0, and its answer is
  // taken as the longest time the opposite edge may have: if it returns 4e-6, a given 3e-6 passes
  // and 5e-6 is refused.
  return exContext(g, edge.property, signalType, [&](uint32_t t) {
    return checkC(g, t, frequency) && checkD(t, width, frequency) && checkE(t, symmetry) &&
           checkF(otherEdgeTime, (g.*edge.verifyOther)(t, DBL_MAX, frequency, symmetry, width, 0));
  });
}

// The limits are found by verification: requests of 0 and DBL_MAX are put to the edge's verifier,
// and the values it gives back are reported as minimum and maximum. Both calls keep the same
// opposite edge time, so the range holds for that context only.
void edgeMinMaxEx(uint32_t handle, const Edge& edge, uint32_t signalType, double frequency,
                  double symmetry, double width, double otherEdgeTime, double* min, double* max) {
  with_object<ConstGen>(handle, [&](ConstGen& g) {
    // An empty result means exContext has already set the status, so nothing more is reported.
    const std::optional<uint32_t> t =
        edgeContext(g, edge, signalType, frequency, symmetry, width, otherEdgeTime);
    if (t)
      writeRange((g.*edge.verify)(*t, 0.0, frequency, symmetry, width, otherEdgeTime),
                 (g.*edge.verify)(*t, DBL_MAX, frequency, symmetry, width, otherEdgeTime), min,
                 max);
  });
}

double edgeVerifyEx(uint32_t handle, const Edge& edge, double time, uint32_t signalType,
                    double frequency, double symmetry, double width, double otherEdgeTime) {
  return with_object<ConstGen>(handle, 0.0, [&](ConstGen& g) {
    // NaN fails this test too and yields INVALID_VALUE, unlike in verify, where NaN goes on to the
    // generator. It is done first, so a negative time is refused before any of the context is
    // looked at.
    if (!checkH(time)) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0.0;
    }
    const std::optional<uint32_t> t =
        edgeContext(g, edge, signalType, frequency, symmetry, width, otherEdgeTime);
    if (!t)
      return 0.0;
    // Fixes the context once, so that the result and both limits below are computed for exactly
    // the same signal and differ only in the requested time.
    const auto verifyAt = [&](double value) {
      return (g.*edge.verify)(*t, value, frequency, symmetry, width, otherEdgeTime);
    };
    const double verified = verifyAt(time);
    set_value_status(verified, time, verifyAt(0.0), verifyAt(DBL_MAX));
    return verified;
  });
}

}  // namespace

// ---- Applicability ------------------------------------------------------------------------

bool zorvan_hw_generator_has_frequency(uint32_t handle) { return has(handle, kFrequency); }
bool zorvan_hw_generator_has_offset(uint32_t handle) { return has(handle, kOffset); }
bool zorvan_hw_generator_has_phase(uint32_t handle) { return has(handle, kPhase); }
bool zorvan_hw_generator_has_symmetry(uint32_t handle) { return has(handle, kSymmetry); }
bool zorvan_hw_generator_has_width(uint32_t handle) { return has(handle, kWidth); }
// The leading edge answers for both, because the two edge rows share edgeTimeApplies. If their
// conditions ever part, this export and its _ex form need a second look-up.
bool zorvan_hw_generator_has_edge_time(uint32_t handle) { return has(handle, kLeadingEdgeTime); }

bool zorvan_hw_generator_has_frequency_ex(uint32_t handle, uint32_t frequency_mode,
                                          uint32_t signal_type) {
  return with_object<ConstGen>(handle, false, [&](ConstGen& g) {
    const std::optional<uint32_t> type = signal_type_argument(g, signal_type);
    // The type has to be decoded first, since the allowed modes depend on it; the short circuit
    // keeps an empty type from being dereferenced. Only the validity of the mode matters here, so
    // its index is dropped.
    if (!type || !checkB(g, *type, frequency_mode)) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return false;
    }
    return kFrequency.applies(g, *type);
  });
}

bool zorvan_hw_generator_has_offset_ex(uint32_t handle, uint32_t signal_type) {
  return hasEx(handle, kOffset, signal_type);
}
bool zorvan_hw_generator_has_phase_ex(uint32_t handle, uint32_t signal_type) {
  return hasEx(handle, kPhase, signal_type);
}
bool zorvan_hw_generator_has_symmetry_ex(uint32_t handle, uint32_t signal_type) {
  return hasEx(handle, kSymmetry, signal_type);
}
bool zorvan_hw_generator_has_width_ex(uint32_t handle, uint32_t signal_type) {
  return hasEx(handle, kWidth, signal_type);
}
bool zorvan_hw_generator_has_edge_time_ex(uint32_t handle, uint32_t signal_type) {
  return hasEx(handle, kLeadingEdgeTime, signal_type);
}

// ---- Values and ranges of the current settings ---------------------------------------------

#define ZORVAN_SHAPE_QUERIES(name, property, Name)                                           \
  double zorvan_hw_generator_get_##name(uint32_t handle) {                                   \
    return query(handle, property, &Generator::get##Name);                                   \
  }                                                                                          \
  double zorvan_hw_generator_get_##name##_min(uint32_t handle) {                             \
    return query(handle, property, &Generator::get##Name##Min);                              \
  }                                                                                          \
  double zorvan_hw_generator_get_##name##_max(uint32_t handle) {                             \
    return query(handle, property, &Generator::get##Name##Max);                              \
  }                                                                                          \
  double zorvan_hw_generator_set_##name(uint32_t handle, double value) {                     \
    return set(handle, property, value);                                                     \
  }                                                                                          \
  double zorvan_hw_generator_verify_##name(uint32_t handle, double value) {                  \
    return verify(handle, property, value);                                                  \
  }

// Each use defines five exports: get, get_min, get_max, set and verify. The first argument becomes
// part of the exported name and the third part of the Generator getter names, so leading_edge_time
// with LeadingEdgeTime yields zorvan_hw_generator_get_leading_edge_time_min calling
// getLeadingEdgeTimeMin. The second must be the row of the same property, as set and verify take
// their member pointers from it.
ZORVAN_SHAPE_QUERIES(frequency, kFrequency, Frequency)
ZORVAN_SHAPE_QUERIES(offset, kOffset, Offset)
ZORVAN_SHAPE_QUERIES(phase, kPhase, Phase)
ZORVAN_SHAPE_QUERIES(symmetry, kSymmetry, Symmetry)
ZORVAN_SHAPE_QUERIES(width, kWidth, Width)
ZORVAN_SHAPE_QUERIES(leading_edge_time, kLeadingEdgeTime, LeadingEdgeTime)
ZORVAN_SHAPE_QUERIES(trailing_edge_time, kTrailingEdgeTime, TrailingEdgeTime)

#undef ZORVAN_SHAPE_QUERIES

// ---- Ranges and verification for a context ---------------------------------------------------

void zorvan_hw_generator_get_frequency_min_max(uint32_t handle, uint32_t frequency_mode,
                                               double* min, double* max) {
  // Takes the mode from the caller but the signal type from the generator's current setting, so
  // the answer can change when that type does.
  with_object<ConstGen>(handle, [&](ConstGen& g) {
    const std::optional<uint32_t> mode = single_bit_index(frequency_mode, 2);
    if (!mode)
      return set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    const uint32_t t = g.getSignalType();
    // A well-formed mode that the generator does not offer gives NOT_SUPPORTED here, whereas the
    // _ex form below refuses it through checkB with INVALID_VALUE.
    if (!hasBit(g.getFrequencyModes(), *mode) || !kFrequency.applies(g, t))
      return set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    writeRange(g.getFrequencyMinFor(*mode, t), g.getFrequencyMaxFor(*mode, t), min, max);
  });
}

void zorvan_hw_generator_get_frequency_min_max_ex(uint32_t handle, uint32_t frequency_mode,
                                                  uint32_t signal_type, double* min, double* max) {
  with_object<ConstGen>(handle, [&](ConstGen& g) {
    std::optional<uint32_t> mode;
    // exContext returns only the signal type, so the check stores the decoded mode in the outer
    // variable as it goes. A non-empty t implies that the check succeeded, hence mode holds a
    // value when it is dereferenced below.
    const std::optional<uint32_t> t = exContext(g, kFrequency, signal_type, [&](uint32_t type) {
      mode = checkB(g, type, frequency_mode);
      return mode.has_value();
    });
    if (t)
      writeRange(g.getFrequencyMinFor(*mode, *t), g.getFrequencyMaxFor(*mode, *t), min, max);
  });
}

void zorvan_hw_generator_get_offset_min_max_ex(uint32_t handle, uint32_t signal_type, double* min,
                                               double* max) {
  with_object<ConstGen>(handle, [&](ConstGen& g) {
    if (const auto t = exContext(g, kOffset, signal_type, noChecks))
      writeRange(g.getOffsetMinFor(*t), g.getOffsetMaxFor(*t), min, max);
  });
}

void zorvan_hw_generator_get_phase_min_max_ex(uint32_t handle, uint32_t signal_type, double* min,
                                              double* max) {
  with_object<ConstGen>(handle, [&](ConstGen& g) {
    if (const auto t = exContext(g, kPhase, signal_type, noChecks))
      writeRange(g.getPhaseMinFor(*t), g.getPhaseMaxFor(*t), min, max);
  });
}

void zorvan_hw_generator_get_symmetry_min_max_ex(uint32_t handle, uint32_t signal_type,
                                                 double* min, double* max) {
  with_object<ConstGen>(handle, [&](ConstGen& g) {
    if (const auto t = exContext(g, kSymmetry, signal_type, noChecks))
      writeRange(g.getSymmetryMinFor(*t), g.getSymmetryMaxFor(*t), min, max);
  });
}

void zorvan_hw_generator_get_width_min_max_ex(uint32_t handle, uint32_t signal_type,
                                              double frequency, double* min, double* max) {
  with_object<ConstGen>(handle, [&](ConstGen& g) {
    // The frequency is checked first because both width limits are computed from it; a zero,
    // negative, NaN or too high frequency never reaches them.
    const auto t =
        exContext(g, kWidth, signal_type, [&](uint32_t type) { return checkC(g, type, frequency); });
    if (t)
      writeRange(g.getWidthMinFor(*t, frequency), g.getWidthMaxFor(*t, frequency), min, max);
  });
}

void zorvan_hw_generator_get_leading_edge_time_min_max_ex(uint32_t handle, uint32_t signal_type,
                                                          double frequency, double symmetry,
                                                          double width, double trailing_edge_time,
                                                          double* min, double* max) {
  // The trailing edge time takes the place of the opposite edge, and the range written is that of
  // the leading edge. The trailing export does the reverse.
  edgeMinMaxEx(handle, kLeading, signal_type, frequency, symmetry, width, trailing_edge_time, min,
               max);
}

void zorvan_hw_generator_get_trailing_edge_time_min_max_ex(uint32_t handle, uint32_t signal_type,
                                                           double frequency, double symmetry,
                                                           double width, double leading_edge_time,
                                                           double* min, double* max) {
  edgeMinMaxEx(handle, kTrailing, signal_type, frequency, symmetry, width, leading_edge_time, min,
               max);
}

double zorvan_hw_generator_verify_frequency_ex(uint32_t handle, double frequency,
                                               uint32_t frequency_mode, uint32_t signal_type,
                                               uint64_t data_length, double width) {
  return with_object<ConstGen>(handle, 0.0, [&](ConstGen& g) {
    std::optional<uint32_t> mode;
    const std::optional<uint32_t> t = exContext(g, kFrequency, signal_type, [&](uint32_t type) {
      mode = checkB(g, type, frequency_mode);
      // Only frequency > 0 is required, not checkC, because the frequency is the value under test:
      // one above the maximum must reach verifyFrequencyFor and be compared with the limits. The
      // test also guards the division in checkD. For a pulse of width 0.002, a frequency of 1000
      // is refused since its period is 0.001, while 400 passes with a period of 0.0025.
      return mode && frequency > 0 && checkD(type, width, frequency);
    });
    if (!t)
      return 0.0;
    const double verified = g.verifyFrequencyFor(*mode, *t, data_length, frequency, width);
    // The limits depend on mode and type alone, whereas the verified value also takes the data
    // length and width into account.
    set_value_status(verified, frequency, g.getFrequencyMinFor(*mode, *t),
                     g.getFrequencyMaxFor(*mode, *t));
    return verified;
  });
}

double zorvan_hw_generator_verify_offset_ex(uint32_t handle, double offset, uint32_t signal_type,
                                            bool output_invert, double amplitude) {
  return with_object<ConstGen>(handle, 0.0, [&](ConstGen& g) {
    // The amplitude is context and must be in range, or the request ends in INVALID_VALUE. The
    // offset is the value under test and goes on unchecked, NaN included.
    const auto t = exContext(g, kOffset, signal_type,
                             [&](uint32_t type) { return checkG(g, type, amplitude); });
    if (!t)
      return 0.0;
    const double verified = g.verifyOffsetFor(*t, output_invert, offset, amplitude);
    // These limits follow from the type only; amplitude and output inversion influence just the
    // verified value.
    set_value_status(verified, offset, g.getOffsetMinFor(*t), g.getOffsetMaxFor(*t));
    return verified;
  });
}

double zorvan_hw_generator_verify_phase_ex(uint32_t handle, double phase, uint32_t signal_type) {
  return with_object<ConstGen>(handle, 0.0, [&](ConstGen& g) {
    // No value check precedes the verification, so any phase, negative or NaN, is passed to
    // verifyPhaseFor.
    const auto t = exContext(g, kPhase, signal_type, noChecks);
    if (!t)
      return 0.0;
    const double verified = g.verifyPhaseFor(*t, phase);
    set_value_status(verified, phase, g.getPhaseMinFor(*t), g.getPhaseMaxFor(*t));
    return verified;
  });
}

double zorvan_hw_generator_verify_symmetry_ex(uint32_t handle, double symmetry,
                                              uint32_t signal_type) {
  // 0.5 equals the fallback of kSymmetry, so both symmetry verifiers return the same number on
  // refusal. The two literals here must change together with that row.
  return with_object<ConstGen>(handle, 0.5, [&](ConstGen& g) {
    const auto t = exContext(g, kSymmetry, signal_type, noChecks);
    if (!t)
      return 0.5;
    const double verified = g.verifySymmetryFor(*t, symmetry);
    set_value_status(verified, symmetry, g.getSymmetryMinFor(*t), g.getSymmetryMaxFor(*t));
    return verified;
  });
}

double zorvan_hw_generator_verify_width_ex(uint32_t handle, double width, uint32_t signal_type,
                                           double frequency) {
  return with_object<ConstGen>(handle, 0.0, [&](ConstGen& g) {
    const auto t = exContext(g, kWidth, signal_type, [&](uint32_t type) {
      // The width is tested for its sign only. One longer than the period, such as 0.002 at a
      // frequency of 1000, is left to verifyWidthFor instead of being refused as checkD would do.
      return checkC(g, type, frequency) && checkH(width);
    });
    if (!t)
      return 0.0;
    const double verified = g.verifyWidthFor(*t, width, frequency);
    // The limits are taken at the same frequency as the verification; those of another frequency
    // would judge the result by the wrong range.
    set_value_status(verified, width, g.getWidthMinFor(*t, frequency),
                     g.getWidthMaxFor(*t, frequency));
    return verified;
  });
}

double zorvan_hw_generator_verify_leading_edge_time_ex(uint32_t handle, double leading_edge_time,
                                                       uint32_t signal_type, double frequency,
                                                       double symmetry, double width,
                                                       double trailing_edge_time) {
  // The time moves from behind the handle to behind the edge, and the opposite edge's time stays
  // last. Both are doubles, so only the order keeps them apart.
  return edgeVerifyEx(handle, kLeading, leading_edge_time, signal_type, frequency, symmetry, width,
                      trailing_edge_time);
}

double zorvan_hw_generator_verify_trailing_edge_time_ex(uint32_t handle, double trailing_edge_time,
                                                        uint32_t signal_type, double frequency,
                                                        double symmetry, double width,
                                                        double leading_edge_time) {
  return edgeVerifyEx(handle, kTrailing, trailing_edge_time, signal_type, frequency, symmetry,
                      width, leading_edge_time);
}

// ---- Frequency modes --------------------------------------------------------------------------

uint32_t zorvan_hw_generator_get_frequency_modes(uint32_t handle) {
  return with_object<ConstGen>(handle, uint32_t{0}, [](ConstGen& g) {
    const uint32_t modes = g.getFrequencyModes();
    // Zero modes for the current signal type counts as an unsupported request, but zero is still
    // what the caller receives.
    if (modes == 0)
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    return modes;
  });
}

uint32_t zorvan_hw_generator_get_frequency_modes_ex(uint32_t handle, uint32_t signal_type) {
  // The return type is spelled out because the literal 0 is an int and the other return is
  // unsigned, which would make deduction fail. For an offered type an empty mode mask is returned
  // without a status, unlike in the export above.
  return with_object<ConstGen>(handle, uint32_t{0}, [signal_type](ConstGen& g) -> uint32_t {
    const std::optional<uint32_t> type = signal_type_argument(g, signal_type);
    if (!type) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0;
    }
    return g.getFrequencyModes(*type);
  });
}

namespace {

// Turns the mode index back into the mask form that callers pass in, so index 1 is returned as 2.
// With no modes for the current type the result is 0, which cannot be mistaken for index 0,
// returned as 1.
uint32_t frequencyModeBit(ConstGen& g) {
  return g.getFrequencyModes() == 0 ? 0 : static_cast<uint32_t>(index_to_bit(g.getFrequencyMode()));
}

}  // namespace

uint32_t zorvan_hw_generator_get_frequency_mode(uint32_t handle) {
  return with_object<ConstGen>(handle, uint32_t{0}, [](ConstGen& g) {
    if (g.getFrequencyModes() == 0)
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    return frequencyModeBit(g);
  });
}

uint32_t zorvan_hw_generator_set_frequency_mode(uint32_t handle, uint32_t frequency_mode) {
  return with_object<Gen>(handle, uint32_t{0}, [frequency_mode](Gen& g) {
    // The argument is judged before the generator's support, so a malformed mask gives
    // INVALID_VALUE even where no frequency mode exists. A request equal to the current mode falls
    // through all branches and touches neither the instrument nor the status.
    const std::optional<uint32_t> mode = single_bit_index(frequency_mode, 2);
    if (!mode) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    } else if (g.getFrequencyModes() == 0) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    } else if (*mode != g.getFrequencyMode()) {
      // Whether the mode is among the offered ones is not tested beforehand; it shows in the
      // reading afterwards. If the mode did not change as asked, a controllable instrument yields
      // INVALID_VALUE, not the UNSUCCESSFUL that report_not_taken would set.
      g.setFrequencyMode(*mode);
      if (g.getFrequencyMode() != *mode)
        set_status(g.isControllable() ? ZORVAN_HW_STATUS_INVALID_VALUE
                                      : ZORVAN_HW_STATUS_NOT_CONTROLLABLE);
    }
    // Read after all branches, so the caller learns the mode in force even when the request was
    // refused or did not take.
    return frequencyModeBit(g);
  });
}
