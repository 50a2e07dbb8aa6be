// Generator exports of the three burst families: burst count, burst sample
// count and burst segment count. Burst values are stored whatever the
// instrument's controllability; they reach it with the next start.

#include "api/bit_argument.h"
#include "api/call.h"
#include "api/generator_rules.h"
#include "core/bit_mask.h"
#include "devices/generator_numbering.h"

#include <zorvan/hw.h>

using namespace Zorvan;

namespace {

using Gen = Generator;
using ConstGen = const Generator;

// Gate for both burst-segment _ex exports: for any other mode they answer NOT_SUPPORTED, even when
// the rest of the context is valid.
bool isSegmentMode(uint32_t mode) { return mode == 10 || mode == 11; }

// A mode argument the instrument has natively.
std::optional<uint32_t> nativeModeArgument(ConstGen& g, uint64_t mask) {
  const std::optional<uint32_t> mode = mode_argument(mask);
  // An unreadable mask and a mode that is not native give the same empty result, which the callers
  // turn into INVALID_VALUE. The empty case must be tested first, because *mode needs a value.
  if (!mode || !hasBit(g.getModesNative(), *mode))
    return std::nullopt;
  return mode;
}

// A family's queries: NOT_SUPPORTED and 0 where it does not apply now.
template <typename Applies, typename Get>
uint64_t burstQuery(uint32_t handle, Applies&& applies, Get&& get) {
  return with_object<ConstGen>(handle, uint64_t{0}, [&](ConstGen& g) -> uint64_t {
    // The predicate looks at the generator's present settings, so the same query can succeed or be
    // refused as mode or signal type change.
    if (!applies(g)) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return 0;
    }
    return get(g);
  });
}

// A family's setter: a count of 0 is refused, the rest is stored and
// judged against the limits read after the set.
template <typename Applies, typename Set, typename Get, typename Min, typename Max>
uint64_t burstSet(uint32_t handle, uint64_t count, Applies&& applies, Set&& set, Get&& get,
                  Min&& min, Max&& max) {
  return with_object<Gen>(handle, uint64_t{0}, [&](Gen& g) -> uint64_t {
    if (!applies(g)) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return 0;
    }
    // A zero count leaves the stored count alone and returns it, unlike the case above, where the
    // family does not apply and 0 is returned.
    if (count == 0) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return get(g);
    }
    set(g);
    // Runs after the set because the limits have to match the state it left. If 500 is requested,
    // the maximum is 100 and 100 was stored, the arguments are 100, 500, the minimum and 100.
    report_integer(get(g), count, min(g), max(g));
    return get(g);
  });
}

// These three predicates ask about the current settings. The _ex exports use the For variants
// instead, which take the mode as an argument.
const auto hasCount = [](ConstGen& g) { return g.hasBurstCount(); };
const auto hasSampleCount = [](ConstGen& g) { return g.hasBurstSampleCount(); };
const auto hasSegmentCount = [](ConstGen& g) { return g.hasBurstSegmentCount(); };

// The context of the two burst-segment _ex exports.
struct SegmentContext {
  // The fields hold bit indexes, not the single-bit masks that callers pass in. Their order
  // matters too, since they are unpacked by position below.
  uint32_t mode;
  uint32_t signalType;
  // Stays FrequencyMode::None for a signal type that has no frequency modes.
  uint32_t frequencyMode;
};

// The context checks in their order; INVALID_VALUE at the first failure.
std::optional<SegmentContext> segmentContext(ConstGen& g, uint64_t modeMask, uint32_t signalTypeMask,
                                             uint32_t frequencyModeMask, uint64_t dataLength,
                                             double frequency) {
  const std::optional<uint32_t> mode = mode_argument(modeMask);
  // The type is read without consulting the generator; whether the mode goes with it is settled
  // below through getModesForContext.
  const std::optional<uint32_t> type = single_bit_index(signalTypeMask, SignalType::Count);
  if (!mode || !type)
    return std::nullopt;
  SegmentContext context{*mode, *type, FrequencyMode::None};
  const uint32_t frequencyModes = g.getFrequencyModes(*type);
  // Without frequency modes the caller's frequency mode mask is ignored, whatever it holds, and
  // None stays in the context.
  if (frequencyModes != 0) {
    const std::optional<uint32_t> frequencyMode =
        frequency_mode_argument(g, *type, frequencyModeMask);
    if (!frequencyMode)
      return std::nullopt;
    context.frequencyMode = *frequencyMode;
  }
  // Must follow the frequency mode step, because the allowed modes depend on the signal type and
  // the frequency mode together.
  if (!hasBit(g.getModesForContext(*type, context.frequencyMode), *mode))
    return std::nullopt;
  // The frequency counts only for a type that has frequency modes and is in the Frequency mask;
  // otherwise any value passes. Zero, negative values and NaN fail, and the maximum itself is
  // allowed. The limit table is indexed by frequency mode first, then by signal type.
  if (frequencyModes != 0 && hasBit(SignalTypeMask::Frequency, *type) &&
      !(frequency > 0 &&
        frequency <= g.getCapabilities().frequencyMax[context.frequencyMode][*type]))
    return std::nullopt;
  // The data length matters for arbitrary signals alone; other types ignore it, even when it is 0.
  // An arbitrary signal needs at least 1 and at most the maximum for that type.
  if (*type == SignalType::Arbitrary &&
      (dataLength == 0 || dataLength > g.getDataLengthMaxFor(SignalType::Arbitrary)))
    return std::nullopt;
  return context;
}

}  // namespace

bool zorvan_hw_generator_is_burst_active(uint32_t handle) {
  return with_object<ConstGen>(handle, false, [](ConstGen& g) {
    // Needs the burst count family. Without it, false comes with NOT_SUPPORTED, so it can be told
    // from a burst that is merely inactive.
    if (!g.hasBurstCount()) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return false;
    }
    return g.isBurstActive();
  });
}

uint64_t zorvan_hw_generator_get_burst_count(uint32_t handle) {
  return burstQuery(handle, hasCount, [](ConstGen& g) { return g.getBurstCount(); });
}

uint64_t zorvan_hw_generator_get_burst_count_max(uint32_t handle) {
  // The limit for the settings in force; the _ex form below takes a mode and reads the limit from
  // the capabilities.
  return burstQuery(handle, hasCount, [](ConstGen& g) { return g.getBurstCountMax(); });
}

uint64_t zorvan_hw_generator_get_burst_count_min(uint32_t handle) {
  return burstQuery(handle, hasCount, [](ConstGen& g) { return g.getBurstCountMin(); });
}

void zorvan_hw_generator_get_burst_count_min_max_ex(uint32_t handle, uint64_t mode, uint64_t* min,
                                                    uint64_t* max) {
  with_object<ConstGen>(handle, [&](ConstGen& g) {
    // The mode must be native to the instrument, or the call ends with INVALID_VALUE. A native
    // mode without burst count gives NOT_SUPPORTED instead.
    const std::optional<uint32_t> index = nativeModeArgument(g, mode);
    if (!index)
      return set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    if (!g.hasBurstCountFor(*index))
      return set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    // A burst has at least one period to count here, so the lower limit is a constant and only the
    // upper one comes from the instrument.
    if (min != nullptr)
      *min = 1;
    if (max != nullptr)
      *max = g.getCapabilities().burstCountMax;
  });
}

uint64_t zorvan_hw_generator_set_burst_count(uint32_t handle, uint64_t count) {
  // The lower limit of 1 matches burstSet, which refuses 0 before anything is stored. The maximum
  // is a callable so that it is read after the set.
  return burstSet(
      handle, count, hasCount, [count](Gen& g) { g.setBurstCount(count); },
      [](ConstGen& g) { return g.getBurstCount(); }, [](ConstGen&) { return uint64_t{1}; },
      [](ConstGen& g) { return g.getBurstCountMax(); });
}

uint64_t zorvan_hw_generator_get_burst_sample_count(uint32_t handle) {
  return burstQuery(handle, hasSampleCount, [](ConstGen& g) { return g.getBurstSampleCount(); });
}

uint64_t zorvan_hw_generator_get_burst_sample_count_max(uint32_t handle) {
  return burstQuery(handle, hasSampleCount,
                    [](ConstGen& g) { return g.getBurstSampleCountMax(); });
}

uint64_t zorvan_hw_generator_get_burst_sample_count_min(uint32_t handle) {
  return burstQuery(handle, hasSampleCount,
                    [](ConstGen& g) { return g.getBurstSampleCountMin(); });
}

void zorvan_hw_generator_get_burst_sample_count_min_max_ex(uint32_t handle, uint64_t mode,
                                                           uint64_t* min, uint64_t* max) {
  with_object<ConstGen>(handle, [&](ConstGen& g) {
    const std::optional<uint32_t> index = nativeModeArgument(g, mode);
    if (!index)
      return set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    // Asks about the mode passed in, so the answer does not depend on the mode that is currently
    // set.
    if (!g.hasBurstSampleCountFor(*index))
      return set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    // Unlike burst count, this family takes its lower limit from the instrument as well, and it
    // may be above 1.
    if (min != nullptr)
      *min = g.getCapabilities().burstSampleCountMin;
    if (max != nullptr)
      *max = g.getCapabilities().burstSampleCountMax;
  });
}

uint64_t zorvan_hw_generator_set_burst_sample_count(uint32_t handle, uint64_t count) {
  // Both limits are callables here, because the minimum is also a property of the generator and
  // must be read after the set. With a minimum of 16, a request of 4 is judged against 16, not
  // against 1.
  return burstSet(
      handle, count, hasSampleCount, [count](Gen& g) { g.setBurstSampleCount(count); },
      [](ConstGen& g) { return g.getBurstSampleCount(); },
      [](ConstGen& g) { return g.getBurstSampleCountMin(); },
      [](ConstGen& g) { return g.getBurstSampleCountMax(); });
}

uint64_t zorvan_hw_generator_get_burst_segment_count(uint32_t handle) {
  return burstQuery(handle, hasSegmentCount,
                    [](ConstGen& g) { return g.getBurstSegmentCount(); });
}

uint64_t zorvan_hw_generator_get_burst_segment_count_max(uint32_t handle) {
  return burstQuery(handle, hasSegmentCount,
                    [](ConstGen& g) { return g.getBurstSegmentCountMax(); });
}

uint64_t zorvan_hw_generator_get_burst_segment_count_min(uint32_t handle) {
  // The answer is a constant but still goes through burstQuery, so that it becomes 0 with
  // NOT_SUPPORTED where segment counts do not apply.
  return burstQuery(handle, hasSegmentCount, [](ConstGen&) { return uint64_t{1}; });
}

uint64_t zorvan_hw_generator_set_burst_segment_count(uint32_t handle, uint64_t count) {
  // The segment maximum is asked from the generator after the new count is in place, as burstSet
  // requires for its report.
  return burstSet(
      handle, count, hasSegmentCount, [count](Gen& g) { g.setBurstSegmentCount(count); },
      [](ConstGen& g) { return g.getBurstSegmentCount(); }, [](ConstGen&) { return uint64_t{1}; },
      [](ConstGen& g) { return g.getBurstSegmentCountMax(); });
}

uint64_t zorvan_hw_generator_verify_burst_segment_count(uint32_t handle, uint64_t count) {
  return with_object<ConstGen>(handle, uint64_t{0}, [count](ConstGen& g) -> uint64_t {
    // Zero is tested before support, the reverse of burstSet: here a count of 0 is INVALID_VALUE
    // even where segment counts do not apply.
    if (count == 0) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0;
    }
    if (!g.hasBurstSegmentCount()) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return 0;
    }
    // Works on a const generator, so the count in force stays as it is. The result is judged
    // against the same limits as in the setter.
    const uint64_t verified = g.verifyBurstSegmentCount(count);
    report_integer(verified, count, 1, g.getBurstSegmentCountMax());
    return verified;
  });
}

uint64_t zorvan_hw_generator_verify_burst_segment_count_ex(uint32_t handle, uint64_t count,
                                                           uint64_t mode, uint32_t signal_type,
                                                           uint32_t frequency_mode,
                                                           uint64_t data_length, double frequency) {
  return with_object<ConstGen>(handle, uint64_t{0}, [&](ConstGen& g) -> uint64_t {
    // A zero count skips the context checks and joins their failures, so both end in the single
    // INVALID_VALUE below.
    const std::optional<SegmentContext> context =
        count == 0 ? std::nullopt
                   : segmentContext(g, mode, signal_type, frequency_mode, data_length, frequency);
    if (!context) {
      set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
      return 0;
    }
    // Unpacks in declaration order: mode, signalType, frequencyMode. All three are uint32_t, so
    // reordering the fields of SegmentContext would still compile but mix up the arguments below.
    const auto [m, t, fm] = *context;
    // Reached with a valid context, so a refusal here means that the combination has no segment
    // count, not that an argument was wrong.
    if (!isSegmentMode(m) || !g.hasBurstSegmentCountFor(m, t, fm)) {
      set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
      return 0;
    }
    // The data length and frequency go into both the verification and the maximum below, so the
    // result is compared with the limit of that same context.
    const uint64_t verified = g.verifyBurstSegmentCountFor(count, m, t, fm, data_length, frequency);
    report_integer(verified, count, 1,
                   g.getBurstSegmentCountMaxFor(m, t, fm, data_length, frequency));
    return verified;
  });
}

void zorvan_hw_generator_get_burst_segment_count_min_max_ex(uint32_t handle, uint64_t mode,
                                                            uint32_t signal_type,
                                                            uint32_t frequency_mode,
                                                            uint64_t data_length, double frequency,
                                                            uint64_t* min, uint64_t* max) {
  with_object<ConstGen>(handle, [&](ConstGen& g) {
    // The same context checks as in the verify form, without a count to judge.
    const std::optional<SegmentContext> context =
        segmentContext(g, mode, signal_type, frequency_mode, data_length, frequency);
    if (!context)
      return set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    const auto [m, t, fm] = *context;
    if (!isSegmentMode(m) || !g.hasBurstSegmentCountFor(m, t, fm))
      return set_status(ZORVAN_HW_STATUS_NOT_SUPPORTED);
    // The minimum depends on the mode alone, while the maximum below needs the whole context.
    // Either pointer may be null.
    if (min != nullptr)
      *min = g.getBurstSegmentCountMinFor(m);
    if (max != nullptr)
      *max = g.getBurstSegmentCountMaxFor(m, t, fm, data_length, frequency);
  });
}
