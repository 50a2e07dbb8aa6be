// The demo's software trigger: levels in the channel's sample units, whether
// the present signal can fire the trigger at all, and the trigger object.
#include "demo/hardware_oscilloscope_demo.h"

#include "models/samples_from_time.h"

#include <algorithm>
#include <cmath>
#include <type_traits>

namespace Zorvan {

namespace {

// Kind 4 runs as the window entry of kind 5 with both levels equal, so a crossing of the one level
// from either side counts as entering.
constexpr uint32_t kAnyEdge = 4;

// Kinds whose second level is not the user's: they take the first twice.
bool isOneLevelKind(uint32_t kind) {
  switch (kind) {
    case 0: case 1: case 4: case 7: case 8: case 13: case 14:
      return true;
    default:
      return false;
  }
}

// Two levels, each with its value shifted up and down by its hysteresis. The field order is that
// of the array from getTriggerLevels, which named() copies by position; the two must change
// together.
struct Levels {
  double upper, upperPlus, upperMinus, lower, lowerPlus, lowerMinus;
};

Levels named(const std::array<double, 6>& levels) {
  return {levels[0], levels[1], levels[2], levels[3], levels[4], levels[5]};
}

// A level as a sample of type T. Integer levels saturate at the channel's
// raw codes: a level of 1.0 is one code above the top, and a stored
// fraction may lie outside 0 to 1.
template <typename T>
T toSample(double level, double rawMin, double rawMax) {
  // Floating-point samples can hold a level outside the range, so it is not clamped.
  if constexpr (std::is_floating_point_v<T>) {
    return static_cast<T>(level);
  } else {
    // Clamping would keep the NaN, and converting that to an integer is undefined.
    if (std::isnan(level))
      return static_cast<T>(rawMin);
    // For codes 0 to 255, a level of 256 becomes 255.
    return static_cast<T>(std::clamp(level, rawMin, rawMax));
  }
}

// Maps a trigger kind to its class. The argument order follows each constructor, so arming and
// trigger levels change places between kinds. Kinds without a case give null, and chunkedSearch
// then leaves the channel out.
template <typename T>
std::unique_ptr<Trigger::Trigger> makeTriggerOf(uint32_t kind, const Levels& levels,
                                                double rawMin, double rawMax, uint32_t condition,
                                                uint32_t time1, uint32_t time2) {
  const auto s = [rawMin, rawMax](double level) { return toSample<T>(level, rawMin, rawMax); };
  const Levels& l = levels;
  using namespace Trigger;
  switch (kind) {
    // The rising edge arms below its level, at level minus hysteresis, and the falling edge above
    // it, so noise smaller than the hysteresis does not fire again.
    case 0: return std::make_unique<RisingEdge<T>>(s(l.upperMinus), s(l.upper));
    case 1: return std::make_unique<FallingEdge<T>>(s(l.upperPlus), s(l.upper));
    case 2: return std::make_unique<InsideWindow<T>>(s(l.upper), s(l.lower));
    case 3: return std::make_unique<OutsideWindow<T>>(s(l.upper), s(l.lower));
    case 4:
    case 5:
      // Entering arms outside the window, above upperPlus or below lowerMinus; the exit below arms
      // inside it, between lowerPlus and upperMinus.
      return std::make_unique<EnterWindow<T>>(s(l.upperPlus), s(l.upper), s(l.lowerMinus),
                                              s(l.lower));
    case 6:
      return std::make_unique<ExitWindow<T>>(s(l.upperMinus), s(l.upper), s(l.lowerPlus),
                                             s(l.lower));
    case 7:
      return std::make_unique<PulseWidthPositive<T>>(s(l.upperPlus), s(l.upper), condition,
                                                     time1, time2);
    case 8:
      return std::make_unique<PulseWidthNegative<T>>(s(l.upper), s(l.upperMinus), condition,
                                                     time1, time2);
    case 10:
      return std::make_unique<RuntPulsePositive<T>>(s(l.upper), s(l.lower), condition, time1,
                                                    time2);
    case 11:
      return std::make_unique<RuntPulseNegative<T>>(s(l.upper), s(l.lower), condition, time1,
                                                    time2);
    case 12:
      return std::make_unique<RuntPulseEither<T>>(s(l.upper), s(l.lower), condition, time1,
                                                  time2);
    case 13:
      return std::make_unique<IntervalRising<T>>(s(l.upper), s(l.upperMinus), condition, time1,
                                                 time2);
    case 14:
      return std::make_unique<IntervalFalling<T>>(s(l.upperPlus), s(l.upper), condition, time1,
                                                  time2);
    default:
      return nullptr;
  }
}

}  // namespace

// Turns the stored fractions into levels in the channel's units: raw codes for integer types, or
// values within the range for floating-point types and when inVolts is set. The result has the
// higher level first, whichever of the two the user set higher.
std::array<double, 6> HardwareOscilloscopeDemo::getTriggerLevels(uint16_t channel,
                                                                 bool inVolts) const {
  const ChannelSettings& settings = m_settings.channels.at(channel);
  const double range = channelRange(channel);
  const DataRawType type = m_rawType[channel];
  const bool integer = !inVolts && type != DataRawType::Float32 && type != DataRawType::Float64;

  // Levels are fractions of the span; clamping keeps the shifted levels
  // within the values the channel can show.
  double base, span, bottom, top;
  if (integer) {
    bottom = static_cast<double>(m_rawMin[channel]);
    top = static_cast<double>(m_rawMax[channel]);
    base = bottom;
    // Counts the codes, not the steps between them: 0 to 255 gives a span of 256, so a fraction of
    // 0.5 is code 128.
    span = top - bottom + 1;
  } else {
    const bool resistance = settings.coupling == kUnipolarCoupling;
    // This coupling spans 0 to range, the others -range to range: with a range of 2, a fraction of
    // 0.75 is 1.5 in the first case and 1 in the second.
    base = resistance ? 0.0 : -range;
    span = resistance ? range : 2 * range;
    bottom = base;
    top = base + span;
  }
  const auto whole = [integer](double v) { return integer ? std::round(v) : v; };
  const double a = whole(settings.triggerLevels[0] * span + base);
  const double b = isOneLevelKind(settings.triggerKind)
                       ? a
                       : whole(settings.triggerLevels[1] * span + base);
  // A hysteresis is a distance, so the base is not added: 0.1 of 256 codes rounds to 26, and a
  // level of 128 gets 154 and 102 as its shifted levels.
  const double ha = whole(settings.triggerHysteresis[0] * span);
  const double hb = whole(settings.triggerHysteresis[1] * span);

  double upper = a, upperHysteresis = ha, lower = b, lowerHysteresis = hb;
  // The levels are swapped together with their hystereses, so each keeps its own.
  if (b > a) {
    upper = b;
    upperHysteresis = hb;
    lower = a;
    lowerHysteresis = ha;
  }
  // NaN is passed on explicitly, and toSample deals with it for integer types.
  const auto clamp = [bottom, top](double v) { return std::isnan(v) ? v : std::clamp(v, bottom, top); };
  return {upper,
          clamp(upper + upperHysteresis),
          clamp(upper - upperHysteresis),
          lower,
          clamp(lower + lowerHysteresis),
          clamp(lower - lowerHysteresis)};
}

// Compares the signal's lowest and highest value with the levels the trigger needs. measureBlock
// uses this to avoid searching a signal that can never fire.
bool HardwareOscilloscopeDemo::canChannelTrigger(uint16_t channel) const {
  const ChannelSettings& settings = m_settings.channels.at(channel);
  if (!settings.triggerEnabled)
    return false;
  // Asks for no samples, so nothing is written; only the returned value limits are used.
  const auto [low, high] = m_generators[channel]->fill(nullptr, 0);
  const Levels l = named(getTriggerLevels(channel, false));
  switch (settings.triggerKind) {
    case 0: case 8: case 13:
      // The signal must reach both the arming and the trigger level: with a level of 128 and a
      // hysteresis of 10, limits of 100 and 150 pass, while 120 and 150 never arm at 118.
      return low <= l.upperMinus && high >= l.upper;
    case 1: case 7: case 14:
      return low <= l.upper && high >= l.upperPlus;
    case 2:
      // The signal's span and the window need only overlap.
      return low <= l.upper && high >= l.lower;
    case 3:
      return high >= l.upper || low <= l.lower;
    case kAnyEdge: case 5:
      // Either side is enough: coming down through the upper level or up through the lower one.
      return (low <= l.upper && high >= l.upperPlus) || (low <= l.lowerMinus && high >= l.lower);
    case 6:
      return (low <= l.upperMinus && high >= l.upper) || (low <= l.lower && high >= l.lowerPlus);
    default:
      // Runt kinds and unknown kinds count as possible. Pulse widths and intervals are not judged
      // here either, so a true result does not promise a trigger.
      return true;
  }
}

// Builds a new trigger without search history, with levels and times fixed at this moment; later
// changes to the settings do not reach it.
std::unique_ptr<Trigger::Trigger> HardwareOscilloscopeDemo::makeTrigger(uint16_t channel) const {
  const ChannelSettings& settings = m_settings.channels.at(channel);
  const Levels levels = named(getTriggerLevels(channel, false));
  // The kernels count time in samples, so the times depend on the present sample rate.
  const uint32_t time1 = samplesFromTime(settings.triggerTimes[0], m_settings.sampleRate);
  const uint32_t time2 = samplesFromTime(settings.triggerTimes[1], m_settings.sampleRate);
  const auto rawMin = static_cast<double>(m_rawMin[channel]);
  const auto rawMax = static_cast<double>(m_rawMax[channel]);
  const uint32_t kind = settings.triggerKind;
  const uint32_t condition = settings.triggerCondition;
  // The sample type chosen here must match what the generator writes for the channel, as search()
  // reads the buffer as that type.
  switch (m_rawType[channel]) {
    case DataRawType::UInt8:
      return makeTriggerOf<unsigned char>(kind, levels, rawMin, rawMax, condition, time1, time2);
    case DataRawType::UInt16:
      return makeTriggerOf<unsigned short>(kind, levels, rawMin, rawMax, condition, time1, time2);
    case DataRawType::Float32:
      return makeTriggerOf<float>(kind, levels, rawMin, rawMax, condition, time1, time2);
    default:
      // Types without kernels, such as Float64, give no trigger, which chunkedSearch accepts by
      // skipping the channel.
      return nullptr;
  }
}

}  // namespace Zorvan
