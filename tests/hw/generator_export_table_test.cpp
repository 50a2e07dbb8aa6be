// Every generator function of the C interface on live generators: the demo
// generators of each model and their remote twins through the simulated
// instrument server. Each row answers as the model's capabilities say,
// unsupported quantities included.

#include "hw/export_table.h"
#include "hw/remote_scope_fixture.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace Zorvan::Test;

namespace {
namespace generator_table {

// The capabilities of a model's generator that the rows ask about.
struct GeneratorModel {
  const char* name;
  uint32_t productId;
  // Defaults to false, so the model constants leave it out and remoteTwin sets it. Rows consult it
  // where a remote generator answers differently from a local one, as with the raw values.
  bool remote = false;
  // Without it, the rows that set or read the inversion expect false with kNotSupported.
  bool hasOutputInvert;
  uint64_t burstCountMax;
  // Both are 0 for a model without the burst sample count mode. The rows use a maximum of 0 as the
  // sign that the quantity is unsupported, so a model that has the mode needs a maximum above 0.
  uint64_t burstSampleCountMin, burstSampleCountMax;
  // A bit set tested through hasMode. 0x3 holds continuous output and burst count, while 0xFFF
  // also holds the burst sample count (0x100) and burst segment count (0x400) modes.
  uint64_t nativeModes;
  // A bit set using the same bits as kSine, kArbitrary and kPulse. 0x3F stops at bit 5, so it
  // lacks the pulse, and 0x7F adds it as bit 6. The pulse flag below repeats that fact and has to
  // agree with it.
  uint32_t signalTypes;
  // The limits of the arbitrary type. A sine has no data, so the same queries are expected to be
  // unsupported until the signal type changes.
  uint64_t dataLengthMin, dataLengthMax;
  // Whether arbitrary waveforms are played in lengths of powers of two.
  bool powerOfTwoData;
  // The limits in signal frequency mode. The maximum is the sine's, so it must not be used in a
  // row that asks about another signal type.
  double signalFrequencyMin, sineFrequencyMax;
  // What a request of 1 kHz becomes.
  double kiloHertz;
  // Signal types with a phase; whether the model plays pulses.
  uint32_t phaseTypes;
  bool pulse;
  // Trigger inputs: how many, the first's id and kinds. Outputs: how many,
  // the first's events.
  uint16_t triggerInputs;
  // What the device rows expect of the input at index 0. Those rows have no answer for a model
  // without inputs, so triggerInputs must be at least 1.
  uint32_t firstInputId;
  uint64_t firstInputKinds;
  uint16_t triggerOutputs;
  // Checked only where triggerOutputs is not 0. A model without outputs refuses index 0 as an
  // invalid input instead of answering with no events.
  uint64_t firstOutputEvents;
  // Set by withBattery alone. The device rows also require a local generator before they expect
  // battery values.
  bool battery = false;
};

// The KXA makes 1 kHz from a 5 MHz clock (the fastest whose step of clock /
// 2^23 is at most a thousandth of it) in 1678 steps.
constexpr double kKxaKiloHertz = 5e6 * 1678 / 8388608.0;

// A step of 5 MHz / 2^23 is about 0.596 Hz, so 1 kHz needs 1677.7 steps and is rounded to 1678,
// about 1000.17 Hz. That is why verifying 1 kHz is expected to answer kModified here. The fields
// left out, remote and battery, keep their defaults of false.
constexpr GeneratorModel kKxa{
    .name = "KXA", .productId = 13, .hasOutputInvert = false,
    .burstCountMax = 65535, .burstSampleCountMin = 0, .burstSampleCountMax = 0,
    .nativeModes = 0x3, .signalTypes = 0x3F,
    .dataLengthMin = 2, .dataLengthMax = 262144, .powerOfTwoData = true,
    .signalFrequencyMin = 0.001, .sineFrequencyMax = 2e6, .kiloHertz = kKxaKiloHertz,
    .phaseTypes = 0, .pulse = false,
    .triggerInputs = 1, .firstInputId = 0x300200, .firstInputKinds = 2,
    .triggerOutputs = 0, .firstOutputEvents = 0};
// The phase mask 0x67 has bits 0, 1, 2, 5 and 6, so the sine, the arbitrary type and the pulse
// have a phase and bits 3 and 4 do not. A request of 1 kHz is met exactly, so verifying it answers
// kSuccess.
constexpr GeneratorModel kKxc{
    .name = "KXC", .productId = 22, .hasOutputInvert = true,
    .burstCountMax = 4294967295u, .burstSampleCountMin = 2, .burstSampleCountMax = 67108863,
    .nativeModes = 0xFFF, .signalTypes = 0x7F,
    .dataLengthMin = 1, .dataLengthMax = 67108864, .powerOfTwoData = false,
    .signalFrequencyMin = 1e-6, .sineFrequencyMax = 4e7, .kiloHertz = 1000,
    .phaseTypes = 0x67, .pulse = true,
    .triggerInputs = 3, .firstInputId = 0x300100, .firstInputKinds = 3,
    .triggerOutputs = 3, .firstOutputEvents = 7};

// Takes the model by value and returns the altered copy, so the local model stays as it was. Apart
// from the flag, the twin is held to the same capabilities.
GeneratorModel remoteTwin(GeneratorModel model) {
  model.remote = true;
  return model;
}

// The AVC: a KXC with a battery.
GeneratorModel withBattery(GeneratorModel model, const char* name, uint32_t productId) {
  // Changes the copy passed in, so whatever is not set here is expected to match the model it was
  // made from, including burst limits and trigger lines.
  model.name = name;
  model.productId = productId;
  model.battery = true;
  return model;
}

// The AVC is listed only as a local generator, so the battery rows expect a battery on one of
// these five models. A model added here runs through the four tables and needs each field to be
// right.
const GeneratorModel kModels[] = {kKxa, kKxc, withBattery(kKxc, "AVC", 35), remoteTwin(kKxa),
                                  remoteTwin(kKxc)};

// Signal types are single bits, so one constant serves both as the type to select and as a mask
// for signalTypes and phaseTypes.
constexpr uint32_t kSine = 1u << 0;
constexpr uint32_t kArbitrary = 1u << 5;
constexpr uint32_t kPulse = 1u << 6;
// These are bits too. The arbitrary type offers both, which the interface reports as 1 | 2 = 3,
// while the sine reports 1 alone.
constexpr uint32_t kSignalFrequency = 1;
constexpr uint32_t kSampleFrequency = 2;
// Mode bits as found in nativeModes. The KXA's 0x3 contains the first two and neither of the last
// two, which is what splits the expected answers between the models.
constexpr uint64_t kContinuous = 1u << 0;
constexpr uint64_t kBurstCount = 1u << 1;
constexpr uint64_t kBurstSampleCount = 1u << 8;
constexpr uint64_t kBurstSegmentCount = 1u << 10;

// True when the model has at least one of the bits given. The rows pass a single mode, for which
// that means having it.
bool hasMode(const GeneratorModel& m, uint64_t mode) { return (m.nativeModes & mode) != 0; }

using Row = ExportRow<GeneratorModel>;

// Has the form of an expectation so it can stand in a row directly. Other expectations call it as
// none(m) for models without the quantity, which keeps the value 0 and the status together in one
// place.
Answer none(const GeneratorModel&) { return answer(0, kNotSupported); }

// Four raw samples for a signal type: the status of the set and, after a
// set that was taken, the data length stored.
auto setRawData(uint32_t signalType) {
  // Captures the signal type by value, because the row runs after setRawData has returned.
  return [=](uint32_t handle, const GeneratorModel&) {
    // Four samples are a power of two and lie within the limits of both model families, so the
    // length comes back as 4 even from a model that plays powers of two.
    const uint16_t samples[] = {1, 32768, 65535, 32768};
    zorvan_hw_generator_set_data_raw_ex(handle, samples, 4, signalType);
    // Read before the length is asked for, so it is the status of the set and not that of the
    // query after it.
    const int32_t set = status();
    // After a refusal the value is 0 and no length is asked for, so a refused row can be compared
    // with none or with answer(0, kInvalidValue).
    const double length = set == kSuccess ? double(zorvan_hw_generator_get_data_length(handle)) : 0;
    return answer(length, set);
  };
}

// The KXC plays a 1 kHz sine from 240,000 samples (the most its clock allows
// below 262,144): at most 120,000 segments, each count a divisor of it.
constexpr uint64_t kSineSegmentsMax = 120000;

// Rows in order on one generator in its initial state: a sine in signal
// frequency mode, continuous output, output off, amplitude 1 V on auto
// ranging over the three ranges up to 12 V.
std::vector<Row> amplitudeBurstRows() {
  using namespace std::string_literals;
  // The rows share one generator, so their order is part of the test. It goes from continuous
  // output to burst count, then segment count, then the arbitrary type with sample counts. Where a
  // model refuses a mode, it stays in burst count mode and the following rows count on that. A new
  // row that changes a setting must put it back or suit all rows below it.
  return {
      {"signal type", ask<zorvan_hw_generator_get_signal_type>(),
       [](auto&) { return answer(kSine); }},
      {"mode", ask<zorvan_hw_generator_get_mode>(), [](auto&) { return answer(kContinuous); }},
      {"frequency modes of the sine", ask<zorvan_hw_generator_get_frequency_modes>(),
       [](auto&) { return answer(kSignalFrequency); }},
      {"frequency limits of the sine",
       askPair<double, zorvan_hw_generator_get_frequency_min_max>(kSignalFrequency),
       [](auto& m) { return answer(m.signalFrequencyMin, kSuccess, m.sineFrequencyMax); }},
      {"frequency limits in a mode the sine lacks",
       askPair<double, zorvan_hw_generator_get_frequency_min_max>(kSampleFrequency), none},
      {"amplitude minimum", ask<zorvan_hw_generator_get_amplitude_min>(),
       [](auto&) { return answer(0); }},
      {"amplitude maximum: the largest range", ask<zorvan_hw_generator_get_amplitude_max>(),
       [](auto&) { return answer(12); }},
      {"auto ranging off", ask<zorvan_hw_generator_set_amplitude_auto_ranging>(false),
       [](auto&) { return answer(false); }},
      {"auto ranging read back", ask<zorvan_hw_generator_get_amplitude_auto_ranging>(),
       [](auto&) { return answer(false); }},
      {"auto ranging on", ask<zorvan_hw_generator_set_amplitude_auto_ranging>(true),
       [](auto&) { return answer(true); }},
      {"output value minimum", ask<zorvan_hw_generator_get_output_value_min>(),
       [](auto&) { return answer(-12); }},
      {"output value maximum", ask<zorvan_hw_generator_get_output_value_max>(),
       [](auto&) { return answer(12); }},
      // A remote description carries no raw values: they stay 0 there.
      {"raw value minimum", ask<zorvan_hw_generator_get_data_raw_value_min>(),
       [](auto& m) { return answer(m.remote ? 0 : 1); }},
      {"raw value zero", ask<zorvan_hw_generator_get_data_raw_value_zero>(),
       [](auto& m) { return answer(m.remote ? 0 : 32768); }},
      {"raw value maximum", ask<zorvan_hw_generator_get_data_raw_value_max>(),
       [](auto& m) { return answer(m.remote ? 0 : 65535); }},
      {"output enable", ask<zorvan_hw_generator_get_output_enable>(),
       [](auto&) { return answer(false); }},
      {"output invert on", ask<zorvan_hw_generator_set_output_invert>(true),
       [](auto& m) { return m.hasOutputInvert ? answer(true) : answer(false, kNotSupported); }},
      {"output invert off", ask<zorvan_hw_generator_set_output_invert>(false),
       [](auto& m) { return m.hasOutputInvert ? answer(false) : answer(false, kNotSupported); }},
      {"a sine has no data", ask<zorvan_hw_generator_has_data>(),
       [](auto&) { return answer(false); }},
      {"data length minimum of a sine", ask<zorvan_hw_generator_get_data_length_min>(), none},
      {"data length maximum of a sine", ask<zorvan_hw_generator_get_data_length_max>(), none},
      {"data length limits of the arbitrary type",
       askPair<uint64_t, zorvan_hw_generator_get_data_length_min_max_ex>(kArbitrary),
       [](auto& m) { return answer(m.dataLengthMin, kSuccess, m.dataLengthMax); }},
      {"data length limits of the sine",
       askPair<uint64_t, zorvan_hw_generator_get_data_length_min_max_ex>(kSine), none},
      {"raw data for a sine", setRawData(kSine), none},
      // Continuous output has no bursts.
      {"burst active, continuous", ask<zorvan_hw_generator_is_burst_active>(), none},
      {"burst count, continuous", ask<zorvan_hw_generator_get_burst_count>(), none},
      {"burst count minimum, continuous", ask<zorvan_hw_generator_get_burst_count_min>(), none},
      {"burst count maximum, continuous", ask<zorvan_hw_generator_get_burst_count_max>(), none},
      {"burst sample count, continuous", ask<zorvan_hw_generator_get_burst_sample_count>(), none},
      {"burst sample count minimum, continuous",
       ask<zorvan_hw_generator_get_burst_sample_count_min>(), none},
      {"burst sample count maximum, continuous",
       ask<zorvan_hw_generator_get_burst_sample_count_max>(), none},
      {"burst sample count set, continuous",
       ask<zorvan_hw_generator_set_burst_sample_count>(uint64_t{5}), none},
      {"burst segment count, continuous", ask<zorvan_hw_generator_get_burst_segment_count>(),
       none},
      {"burst segment count minimum, continuous",
       ask<zorvan_hw_generator_get_burst_segment_count_min>(), none},
      {"burst segment count maximum, continuous",
       ask<zorvan_hw_generator_get_burst_segment_count_max>(), none},
      {"burst segment count set, continuous",
       ask<zorvan_hw_generator_set_burst_segment_count>(uint64_t{2}), none},
      {"burst segment count verified, continuous",
       ask<zorvan_hw_generator_verify_burst_segment_count>(uint64_t{2}), none},
      // The limits of a mode asked for, whatever the present mode.
      {"burst count limits of the burst count mode",
       askPair<uint64_t, zorvan_hw_generator_get_burst_count_min_max_ex>(kBurstCount),
       [](auto& m) { return answer(1, kSuccess, m.burstCountMax); }},
      {"burst count limits of continuous output",
       askPair<uint64_t, zorvan_hw_generator_get_burst_count_min_max_ex>(kContinuous), none},
      {"burst sample count limits",
       askPair<uint64_t, zorvan_hw_generator_get_burst_sample_count_min_max_ex>(kBurstSampleCount),
       [](auto& m) {
         // A mode the model lacks is an invalid value. That differs from continuous output, which
         // the model has but which has no bursts, and which therefore answers kNotSupported.
         return hasMode(m, kBurstSampleCount)
                    ? answer(m.burstSampleCountMin, kSuccess, m.burstSampleCountMax)
                    : answer(0, kInvalidValue);
       }},
      {"burst segment count limits of a 1 kHz sine",
       askPair<uint64_t, zorvan_hw_generator_get_burst_segment_count_min_max_ex>(
           kBurstSegmentCount, kSine, kSignalFrequency, uint64_t{0}, 1000.0),
       [](auto& m) {
         // The mode is passed in the call, so the KXC gives its limits although the generator is
         // still on continuous output. The KXA refuses the mode itself.
         return hasMode(m, kBurstSegmentCount) ? answer(1, kSuccess, kSineSegmentsMax)
                                               : answer(0, kInvalidValue);
       }},
      {"burst segment count of a 1 kHz sine verified",
       ask<zorvan_hw_generator_verify_burst_segment_count_ex>(
           uint64_t{7}, kBurstSegmentCount, kSine, kSignalFrequency, uint64_t{0}, 1000.0),
       [](auto& m) {
         // The count must divide 240,000. 7 does not, while 6 gives 40,000 samples a segment. 8
         // would divide it as well and is just as near, so this also fixes that the lower
         // neighbour is taken.
         return hasMode(m, kBurstSegmentCount) ? answer(6, kModified) : answer(0, kInvalidValue);
       }},
      // Burst count mode, which every model has.
      {"burst count mode", ask<zorvan_hw_generator_set_mode>(kBurstCount),
       [](auto&) { return answer(kBurstCount); }},
      {"burst count", ask<zorvan_hw_generator_get_burst_count>(), [](auto&) { return answer(1); }},
      {"burst count minimum", ask<zorvan_hw_generator_get_burst_count_min>(),
       [](auto&) { return answer(1); }},
      {"burst count maximum", ask<zorvan_hw_generator_get_burst_count_max>(),
       [](auto& m) { return answer(m.burstCountMax); }},
      {"burst not active while stopped", ask<zorvan_hw_generator_is_burst_active>(),
       [](auto&) { return answer(false); }},
      // Burst segment count mode: a sine in signal-frequency mode allows it
      // where the model has it.
      {"burst segment count mode", ask<zorvan_hw_generator_set_mode>(kBurstSegmentCount),
       [](auto& m) {
         // The row before left the generator in burst count mode, and a refused mode changes
         // nothing. The KXA therefore still reports kBurstCount, now with kInvalidValue.
         return hasMode(m, kBurstSegmentCount) ? answer(kBurstSegmentCount)
                                               : answer(kBurstCount, kInvalidValue);
       }},
      {"burst segment count minimum", ask<zorvan_hw_generator_get_burst_segment_count_min>(),
       [](auto& m) { return hasMode(m, kBurstSegmentCount) ? answer(1) : none(m); }},
      {"burst segment count maximum", ask<zorvan_hw_generator_get_burst_segment_count_max>(),
       [](auto& m) { return hasMode(m, kBurstSegmentCount) ? answer(kSineSegmentsMax) : none(m); }},
      {"burst segment count verified: a divisor",
       ask<zorvan_hw_generator_verify_burst_segment_count>(uint64_t{7}),
       [](auto& m) { return hasMode(m, kBurstSegmentCount) ? answer(6, kModified) : none(m); }},
      {"burst segment count verified: above the largest",
       ask<zorvan_hw_generator_verify_burst_segment_count>(uint64_t{200000}),
       [](auto& m) {
         // 200,000 lies above the largest count, so it is cut to 120,000 and reported as clipped,
         // not modified. At that count a segment has 240,000 / 120,000 = 2 samples.
         return hasMode(m, kBurstSegmentCount) ? answer(kSineSegmentsMax, kClipped) : none(m);
       }},
      {"burst segment count set: a divisor",
       ask<zorvan_hw_generator_set_burst_segment_count>(uint64_t{7}),
       [](auto& m) { return hasMode(m, kBurstSegmentCount) ? answer(6, kModified) : none(m); }},
      {"burst segment count read back", ask<zorvan_hw_generator_get_burst_segment_count>(),
       [](auto& m) { return hasMode(m, kBurstSegmentCount) ? answer(6) : none(m); }},
      // The arbitrary type in sample-frequency mode, where the burst sample
      // count modes live.
      {"arbitrary type", ask<zorvan_hw_generator_set_signal_type>(kArbitrary),
       [](auto&) { return answer(kArbitrary); }},
      {"sample-frequency mode", ask<zorvan_hw_generator_set_frequency_mode>(kSampleFrequency),
       [](auto&) { return answer(kSampleFrequency); }},
      {"burst sample count mode", ask<zorvan_hw_generator_set_mode>(kBurstSampleCount),
       [](auto& m) {
         // The KXC moves here from its segment count mode. The KXA refuses, still in burst count
         // mode, which is why the sample count rows that follow expect none for it.
         if (hasMode(m, kBurstSampleCount))
           return answer(kBurstSampleCount);
         return answer(kBurstCount, kInvalidValue);
       }},
      {"burst sample count minimum", ask<zorvan_hw_generator_get_burst_sample_count_min>(),
       [](auto& m) { return m.burstSampleCountMax ? answer(m.burstSampleCountMin) : none(m); }},
      {"burst sample count maximum", ask<zorvan_hw_generator_get_burst_sample_count_max>(),
       [](auto& m) { return m.burstSampleCountMax ? answer(m.burstSampleCountMax) : none(m); }},
      {"burst sample count set", ask<zorvan_hw_generator_set_burst_sample_count>(uint64_t{5}),
       [](auto& m) { return m.burstSampleCountMax ? answer(5) : none(m); }},
      {"burst sample count set below the minimum",
       ask<zorvan_hw_generator_set_burst_sample_count>(uint64_t{1}),
       [](auto& m) {
         // 1 is below the KXC's minimum of 2, so 2 is stored and reported as clipped. It replaces
         // the 5 set by the row before, and the read-back row expects the minimum for that reason.
         return m.burstSampleCountMax ? answer(m.burstSampleCountMin, kClipped) : none(m);
       }},
      {"burst sample count read back", ask<zorvan_hw_generator_get_burst_sample_count>(),
       [](auto& m) { return m.burstSampleCountMax ? answer(m.burstSampleCountMin) : none(m); }},
      {"the arbitrary type has data", ask<zorvan_hw_generator_has_data>(),
       [](auto&) { return answer(true); }},
      {"data length minimum", ask<zorvan_hw_generator_get_data_length_min>(),
       [](auto& m) { return answer(m.dataLengthMin); }},
      {"data length maximum", ask<zorvan_hw_generator_get_data_length_max>(),
       [](auto& m) { return answer(m.dataLengthMax); }},
      {"raw data for the arbitrary type", setRawData(kArbitrary),
       [](auto&) { return answer(4); }},
      {"raw data with no signal type", setRawData(0), [](auto&) { return answer(0, kInvalidValue); }},
  };
}

// The length an arbitrary waveform of n samples is played in.
uint64_t playedLength(const GeneratorModel& m, uint64_t n) {
  // A model without the power-of-two rule plays the count as given. Limits are not applied here,
  // so n has to lie within the model's data lengths.
  if (!m.powerOfTwoData)
    return n;
  // Starts at the KXA's shortest length and doubles until the samples fit: 5 goes through 2 and 4
  // to 8, while 4 stays 4. The row past the maximum length expects dataLengthMax directly and does
  // not come through here.
  uint64_t length = 2;
  while (length < n)
    length *= 2;
  return length;
}

// The answer to n samples: their played length, modified when it differs.
Answer lengthOf(const GeneratorModel& m, uint64_t n) {
  // For 5 samples the KXA is expected to answer 8 with kModified and the KXC 5 with kSuccess.
  // Comparing the two lengths picks the status, so the rows need not ask which model they run on.
  const uint64_t length = playedLength(m, n);
  return answer(double(length), length == n ? kSuccess : kModified);
}

// Asks about one signal type, since a model may have a phase for some of its types and not for
// others. With a mask of 0, as on the KXA, the answer is no for whatever type is passed.
bool hasPhase(const GeneratorModel& m, uint32_t type) { return (m.phaseTypes & type) != 0; }

// Signal timing and shape, in order on a generator in its initial state (a
// 1 kHz sine of symmetry 0.5 without offset), then as a pulse where the
// model plays one.
std::vector<Row> shapeRows() {
  // Builds the expectation for a row on the sine's phase. The value is captured by copy because
  // the returned function outlives this one. On a model without a phase, setting, reading and
  // verifying are alike expected to give 0 and kNotSupported.
  const auto phase = [](double value) {
    return [=](const GeneratorModel& m) {
      return hasPhase(m, kSine) ? answer(value) : answer(0, kNotSupported);
    };
  };
  // Takes a whole answer and not just a value, so a row can also expect kModified or kClipped. For
  // example, a width of 2.0004 us is 2000.4 steps of 1 ns, so it becomes 2 us with kModified. A
  // model without pulses is still on its sine at that point, where a width is unsupported.
  const auto pulse = [](Answer played) {
    return [=](const GeneratorModel& m) { return m.pulse ? played : answer(0, kNotSupported); };
  };
  // A model without pulses refuses a pulse context as a signal type it lacks.
  const auto pulseContext = [](Answer played) {
    return [=](const GeneratorModel& m) { return m.pulse ? played : answer(0, kInvalidValue); };
  };
  // Offset and symmetry are put back to 0 and 0.5 before later rows use the generator. The verify
  // rows change nothing, so a later maximum depends on the last set. With a width of 3 us, a
  // leading edge of 20 ns and a trailing edge clipped to 8 ns, the edge maxima are 4800 - 8 = 4792
  // ns and 4800 - 20 = 4780 ns. The width may reach 1 ms - 20 ns.
  return {
      {"a sine has a frequency", ask<zorvan_hw_generator_has_frequency>(),
       [](auto&) { return answer(true); }},
      {"a sine has an offset", ask<zorvan_hw_generator_has_offset>(),
       [](auto&) { return answer(true); }},
      {"a sine's phase", ask<zorvan_hw_generator_has_phase>(),
       [](auto& m) { return answer(hasPhase(m, kSine)); }},
      {"a sine has a symmetry", ask<zorvan_hw_generator_has_symmetry>(),
       [](auto&) { return answer(true); }},
      {"a sine has no width", ask<zorvan_hw_generator_has_width>(),
       [](auto&) { return answer(false); }},
      {"a sine has no edges", ask<zorvan_hw_generator_has_edge_time>(),
       [](auto&) { return answer(false); }},
      {"frequency of a sine", ask<zorvan_hw_generator_has_frequency_ex>(kSignalFrequency, kSine),
       [](auto&) { return answer(true); }},
      {"offset of a sine", ask<zorvan_hw_generator_has_offset_ex>(kSine),
       [](auto&) { return answer(true); }},
      {"phase of an arbitrary signal", ask<zorvan_hw_generator_has_phase_ex>(kArbitrary),
       [](auto& m) { return answer(hasPhase(m, kArbitrary)); }},
      {"symmetry of a sine", ask<zorvan_hw_generator_has_symmetry_ex>(kSine),
       [](auto&) { return answer(true); }},
      {"width of a pulse", ask<zorvan_hw_generator_has_width_ex>(kPulse),
       [](auto& m) { return m.pulse ? answer(true) : answer(false, kInvalidValue); }},
      {"edges of a pulse", ask<zorvan_hw_generator_has_edge_time_ex>(kPulse),
       [](auto& m) { return m.pulse ? answer(true) : answer(false, kInvalidValue); }},
      {"frequency", ask<zorvan_hw_generator_get_frequency>(),
       [](auto& m) { return answer(m.kiloHertz); }},
      {"frequency minimum", ask<zorvan_hw_generator_get_frequency_min>(),
       [](auto& m) { return answer(m.signalFrequencyMin); }},
      {"frequency maximum", ask<zorvan_hw_generator_get_frequency_max>(),
       [](auto& m) { return answer(m.sineFrequencyMax); }},
      {"frequency mode", ask<zorvan_hw_generator_get_frequency_mode>(),
       [](auto&) { return answer(kSignalFrequency); }},
      {"frequency modes of the arbitrary type",
       ask<zorvan_hw_generator_get_frequency_modes_ex>(kArbitrary),
       [](auto&) { return answer(kSignalFrequency | kSampleFrequency); }},
      {"frequency limits of a sine",
       askPair<double, zorvan_hw_generator_get_frequency_min_max_ex>(kSignalFrequency, kSine),
       [](auto& m) { return answer(m.signalFrequencyMin, kSuccess, m.sineFrequencyMax); }},
      {"frequency of nothing", ask<zorvan_hw_generator_set_frequency>(0.0),
       [](auto& m) { return answer(m.kiloHertz, kInvalidValue); }},
      {"frequency verified", ask<zorvan_hw_generator_verify_frequency>(1000.0),
       [](auto& m) { return answer(m.kiloHertz, m.kiloHertz == 1000 ? kSuccess : kModified); }},
      {"offset", ask<zorvan_hw_generator_get_offset>(), [](auto&) { return answer(0); }},
      {"offset minimum", ask<zorvan_hw_generator_get_offset_min>(),
       [](auto&) { return answer(-12); }},
      {"offset maximum", ask<zorvan_hw_generator_get_offset_max>(),
       [](auto&) { return answer(12); }},
      {"offset limits of a sine", askPair<double, zorvan_hw_generator_get_offset_min_max_ex>(kSine),
       [](auto&) { return answer(-12, kSuccess, 12); }},
      {"offset of 1 V", ask<zorvan_hw_generator_set_offset>(1.0), [](auto&) { return answer(1); }},
      {"offset verified", ask<zorvan_hw_generator_verify_offset>(2.0),
       [](auto&) { return answer(2); }},
      {"offset verified for a context",
       ask<zorvan_hw_generator_verify_offset_ex>(2.0, kSine, false, 1.0),
       [](auto&) { return answer(2); }},
      {"offset back to 0", ask<zorvan_hw_generator_set_offset>(0.0),
       [](auto&) { return answer(0); }},
      {"phase", ask<zorvan_hw_generator_get_phase>(), phase(0)},
      {"phase minimum", ask<zorvan_hw_generator_get_phase_min>(), phase(0)},
      {"phase maximum", ask<zorvan_hw_generator_get_phase_max>(), phase(1)},
      {"phase of a quarter", ask<zorvan_hw_generator_set_phase>(0.25), phase(0.25)},
      {"phase verified", ask<zorvan_hw_generator_verify_phase>(0.5), phase(0.5)},
      {"phase verified for a sine", ask<zorvan_hw_generator_verify_phase_ex>(0.5, kSine),
       phase(0.5)},
      {"phase limits of a sine", askPair<double, zorvan_hw_generator_get_phase_min_max_ex>(kSine),
       [](auto& m) {
         // The phase helper carries a single value, while a limits row also compares the maximum
         // as a second one, so this row spells out its own case.
         return hasPhase(m, kSine) ? answer(0, kSuccess, 1) : answer(0, kNotSupported);
       }},
      {"symmetry", ask<zorvan_hw_generator_get_symmetry>(), [](auto&) { return answer(0.5); }},
      {"symmetry minimum", ask<zorvan_hw_generator_get_symmetry_min>(),
       [](auto&) { return answer(0); }},
      {"symmetry maximum", ask<zorvan_hw_generator_get_symmetry_max>(),
       [](auto&) { return answer(1); }},
      {"symmetry limits of a sine",
       askPair<double, zorvan_hw_generator_get_symmetry_min_max_ex>(kSine),
       [](auto&) { return answer(0, kSuccess, 1); }},
      {"symmetry of 0.3", ask<zorvan_hw_generator_set_symmetry>(0.3),
       [](auto&) { return answer(0.3); }},
      {"symmetry past the maximum", ask<zorvan_hw_generator_set_symmetry>(1.5),
       [](auto&) { return answer(1, kClipped); }},
      {"symmetry verified", ask<zorvan_hw_generator_verify_symmetry>(0.7),
       [](auto&) { return answer(0.7); }},
      {"symmetry verified for a sine", ask<zorvan_hw_generator_verify_symmetry_ex>(0.7, kSine),
       [](auto&) { return answer(0.7); }},
      {"symmetry back to a half", ask<zorvan_hw_generator_set_symmetry>(0.5),
       [](auto&) { return answer(0.5); }},
      {"width of a sine", ask<zorvan_hw_generator_get_width>(),
       [](auto&) { return answer(0, kNotSupported); }},
      {"width set on a sine", ask<zorvan_hw_generator_set_width>(1e-6),
       [](auto&) { return answer(0, kNotSupported); }},
      {"leading edge of a sine", ask<zorvan_hw_generator_get_leading_edge_time>(),
       [](auto&) { return answer(0, kNotSupported); }},
      {"trailing edge set on a sine", ask<zorvan_hw_generator_set_trailing_edge_time>(1e-8),
       [](auto&) { return answer(0, kNotSupported); }},
      // A 1 kHz pulse: its width on steps of 1 ns, its edges on 10 fs.
      {"pulse", ask<zorvan_hw_generator_set_signal_type>(kPulse),
       [](auto& m) { return m.pulse ? answer(kPulse) : answer(kSine, kInvalidValue); }},
      {"width", ask<zorvan_hw_generator_get_width>(), pulse(answer(1e-6))},
      {"width minimum", ask<zorvan_hw_generator_get_width_min>(), pulse(answer(2e-8))},
      {"width of 3 us", ask<zorvan_hw_generator_set_width>(3e-6), pulse(answer(3e-6))},
      {"width verified", ask<zorvan_hw_generator_verify_width>(2.0004e-6), pulse(answer(2e-6, kModified))},
      {"leading edge", ask<zorvan_hw_generator_get_leading_edge_time>(), pulse(answer(8e-9))},
      {"leading edge minimum", ask<zorvan_hw_generator_get_leading_edge_time_min>(),
       pulse(answer(8e-9))},
      {"leading edge of 20 ns", ask<zorvan_hw_generator_set_leading_edge_time>(2e-8),
       pulse(answer(2e-8))},
      {"trailing edge minimum", ask<zorvan_hw_generator_get_trailing_edge_time_min>(),
       pulse(answer(8e-9))},
      {"trailing edge of 30 ns", ask<zorvan_hw_generator_set_trailing_edge_time>(3e-8),
       pulse(answer(3e-8))},
      {"trailing edge below the minimum", ask<zorvan_hw_generator_set_trailing_edge_time>(1e-9),
       pulse(answer(8e-9, kClipped))},
      {"trailing edge read back", ask<zorvan_hw_generator_get_trailing_edge_time>(),
       pulse(answer(8e-9))},
      // Now 3 us wide with edges of 20 ns and 8 ns: the width leaves the
      // least width to the period; an edge takes at most 1.6 times the
      // width less the other edge.
      {"width maximum", ask<zorvan_hw_generator_get_width_max>(), pulse(answer(1e-3 - 2e-8))},
      {"width limits of a 1 kHz pulse",
       askPair<double, zorvan_hw_generator_get_width_min_max_ex>(kPulse, 1000.0),
       pulseContext(answer(2e-8, kSuccess, 1e-3 - 2e-8))},
      {"width verified for a 1 kHz pulse",
       ask<zorvan_hw_generator_verify_width_ex>(2.0004e-6, kPulse, 1000.0),
       pulseContext(answer(2e-6, kModified))},
      {"leading edge maximum", ask<zorvan_hw_generator_get_leading_edge_time_max>(),
       pulse(answer(3e-6 * 1.6 - 8e-9))},
      {"trailing edge maximum", ask<zorvan_hw_generator_get_trailing_edge_time_max>(),
       pulse(answer(3e-6 * 1.6 - 2e-8))},
      {"leading edge verified past the maximum",
       ask<zorvan_hw_generator_verify_leading_edge_time>(1.0),
       pulse(answer(3e-6 * 1.6 - 8e-9, kClipped))},
      {"trailing edge verified", ask<zorvan_hw_generator_verify_trailing_edge_time>(1e-8),
       pulse(answer(1e-8))},
      {"leading edge limits of a context",
       askPair<double, zorvan_hw_generator_get_leading_edge_time_min_max_ex>(kPulse, 1000.0, 0.5,
                                                                             3e-6, 8e-9),
       pulseContext(answer(8e-9, kSuccess, 3e-6 * 1.6 - 8e-9))},
      {"trailing edge limits of a context",
       askPair<double, zorvan_hw_generator_get_trailing_edge_time_min_max_ex>(kPulse, 1000.0, 0.5,
                                                                              3e-6, 2e-8),
       pulseContext(answer(8e-9, kSuccess, 3e-6 * 1.6 - 2e-8))},
      {"leading edge verified for a context",
       ask<zorvan_hw_generator_verify_leading_edge_time_ex>(1e-8, kPulse, 1000.0, 0.5, 3e-6, 8e-9),
       pulseContext(answer(1e-8))},
      {"trailing edge verified for a context",
       ask<zorvan_hw_generator_verify_trailing_edge_time_ex>(1e-8, kPulse, 1000.0, 0.5, 3e-6,
                                                             2e-8),
       pulseContext(answer(1e-8))},
      {"frequency verified for a sine context",
       ask<zorvan_hw_generator_verify_frequency_ex>(1000.0, kSignalFrequency, kSine, uint64_t{0},
                                                    0.0),
       [](auto& m) { return answer(m.kiloHertz, m.kiloHertz == 1000 ? kSuccess : kModified); }},
  };
}

// Samples of the arbitrary waveform as floats in -1 to 1, for a given signal
// type (the status alone) or for the present one (with the length stored).
auto setData(uint32_t signalType, bool typed) {
  // With typed false the signal type is not passed on, and the generator's present type decides.
  // The same upload is thus refused while the generator is on a sine and taken once it is on the
  // arbitrary type.
  return [=](uint32_t handle, const GeneratorModel&) {
    const float samples[] = {-1, 0, 1, 0.5f};
    if (typed) {
      // The row using this path runs while the generator is on another signal type, so no stored
      // length is asked for and the value is a fixed 0. The later rows on the arbitrary type check
      // lengths.
      zorvan_hw_generator_set_data_ex(handle, samples, 4, signalType);
      return answer(0, status());
    }
    zorvan_hw_generator_set_data(handle, samples, 4);
    const int32_t set = status();
    // Tests for a status of at least 0 and not for kSuccess alone, so an upload taken with a
    // changed length would still report what was stored.
    const double length = set >= 0 ? double(zorvan_hw_generator_get_data_length(handle)) : 0;
    return answer(length, set);
  };
}

// Takes no signal type, so it must come after the row that selects the arbitrary type.
auto setRawDataOfTheSignal() {
  return [](uint32_t handle, const GeneratorModel&) {
    // Six samples are not a power of two. The KXA is expected to store 8 and report kModified, the
    // KXC to store 6 unchanged.
    const uint16_t samples[] = {1, 65535, 32768, 1, 65535, 32768};
    zorvan_hw_generator_set_data_raw(handle, samples, 6);
    // kModified counts as taken here. If only kSuccess did, the KXA's row would get 0 where it
    // expects a length of 8.
    const int32_t set = status();
    const double length = set >= 0 ? double(zorvan_hw_generator_get_data_length(handle)) : 0;
    return answer(length, set);
  };
}

// Output, modes and signal types, amplitude, control and data, in order on a
// generator in its initial state.
std::vector<Row> outputRows() {
  // Where the inversion is missing, the value is false and the status kNotSupported, whatever the
  // row would otherwise expect.
  const auto invert = [](Answer offered) {
    return [=](const GeneratorModel& m) {
      return m.hasOutputInvert ? offered : answer(false, kNotSupported);
    };
  };
  // The mask 0xCFF takes bits 8 and 9 out of the modes of a sine. Bit 8 is the burst sample count
  // mode, which needs the sample frequency mode. The KXC's 0xFFF thus becomes 0xCFF, and the KXA's
  // 0x3 is unaffected. Refused settings must leave the old value: -1 V keeps 1 V, a range of 0
  // keeps 12 V and a count of 0 keeps five bursts. The untyped uploads at the end depend on the
  // arbitrary type being selected between them.
  return {
      {"connector", ask<zorvan_hw_generator_get_connector_type>(), [](auto&) { return answer(1); }},
      {"not differential", ask<zorvan_hw_generator_is_differential>(),
       [](auto&) { return answer(false); }},
      {"impedance", ask<zorvan_hw_generator_get_impedance>(), [](auto&) { return answer(50); }},
      {"resolution", ask<zorvan_hw_generator_get_resolution>(), [](auto&) { return answer(14); }},
      {"output window", askPair<double, zorvan_hw_generator_get_output_value_min_max>(),
       [](auto&) { return answer(-12, kSuccess, 12); }},
      {"modes of a sine", ask<zorvan_hw_generator_get_modes>(),
       [](auto& m) { return answer(double(m.nativeModes & 0xCFF)); }},
      {"modes of a sine asked for", ask<zorvan_hw_generator_get_modes_ex>(kSine, kSignalFrequency),
       [](auto& m) { return answer(double(m.nativeModes & 0xCFF)); }},
      {"modes of the arbitrary type at its sample rate",
       ask<zorvan_hw_generator_get_modes_ex>(kArbitrary, kSampleFrequency),
       [](auto& m) { return answer(double(m.nativeModes)); }},
      {"native modes", ask<zorvan_hw_generator_get_modes_native>(),
       [](auto& m) { return answer(double(m.nativeModes)); }},
      {"signal types", ask<zorvan_hw_generator_get_signal_types>(),
       [](auto& m) { return answer(m.signalTypes); }},
      {"output invert offered", ask<zorvan_hw_generator_has_output_invert>(),
       [](auto& m) { return answer(m.hasOutputInvert); }},
      {"output invert", ask<zorvan_hw_generator_get_output_invert>(), invert(answer(false))},
      // Amplitude: 1 V on auto ranging over 0.12, 1.2 and 12 V.
      {"a sine has an amplitude", ask<zorvan_hw_generator_has_amplitude>(),
       [](auto&) { return answer(true); }},
      {"DC has no amplitude", ask<zorvan_hw_generator_has_amplitude_ex>(1u << 3),
       [](auto&) { return answer(false); }},
      {"amplitude of no signal type", ask<zorvan_hw_generator_has_amplitude_ex>(0u),
       [](auto&) { return answer(false, kInvalidValue); }},
      {"amplitude", ask<zorvan_hw_generator_get_amplitude>(), [](auto&) { return answer(1); }},
      {"amplitude limits of a sine",
       askPair<double, zorvan_hw_generator_get_amplitude_min_max_ex>(kSine),
       [](auto&) { return answer(0, kSuccess, 12); }},
      {"amplitude ranges",
       [](uint32_t h, const GeneratorModel&) {
         // There is room for one range only, yet the expected result is 3. The returned count is
         // therefore how many ranges there are, not how many were written.
         double first = 0;
         // The call stands in its own statement because the order in which function arguments are
         // evaluated is unspecified. Inside answer(), the status or the first range could be read
         // before the call was made.
         const double count = zorvan_hw_generator_get_amplitude_ranges(h, &first, 1);
         return answer(count, status(), first);
       },
       [](auto&) { return answer(3, kSuccess, 0.12); }},
      {"amplitude verified", ask<zorvan_hw_generator_verify_amplitude>(2.0),
       [](auto&) { return answer(2); }},
      {"amplitude verified below 0", ask<zorvan_hw_generator_verify_amplitude>(-1.0),
       [](auto&) { return answer(0, kInvalidValue); }},
      {"amplitude verified for a context on auto ranging",
       ask<zorvan_hw_generator_verify_amplitude_ex>(2.0, kSine, 0xFFFFFFFFu, false, 0.0),
       [](auto&) { return answer(2); }},
      {"amplitude below 0", ask<zorvan_hw_generator_set_amplitude>(-1.0),
       [](auto&) { return answer(1, kInvalidValue); }},
      {"amplitude past the maximum", ask<zorvan_hw_generator_set_amplitude>(15.0),
       [](auto&) { return answer(12, kClipped); }},
      {"amplitude of 1 V", ask<zorvan_hw_generator_set_amplitude>(1.0),
       [](auto&) { return answer(1); }},
      {"range between two ranges", ask<zorvan_hw_generator_set_amplitude_range>(1.0),
       [](auto&) { return answer(1.2, kModified); }},
      {"range read back", ask<zorvan_hw_generator_get_amplitude_range>(),
       [](auto&) { return answer(1.2); }},
      {"range past the largest", ask<zorvan_hw_generator_set_amplitude_range>(20.0),
       [](auto&) { return answer(12, kClipped); }},
      {"range of nothing", ask<zorvan_hw_generator_set_amplitude_range>(0.0),
       [](auto&) { return answer(12, kInvalidValue); }},
      // Control.
      {"controllable", ask<zorvan_hw_generator_is_controllable>(),
       [](auto&) { return answer(true); }},
      {"stopped", ask<zorvan_hw_generator_get_status>(), [](auto&) { return answer(1); }},
      {"output on", ask<zorvan_hw_generator_set_output_enable>(true),
       [](auto&) { return answer(true); }},
      {"start", ask<zorvan_hw_generator_start>(), [](auto&) { return answer(true); }},
      {"running", ask<zorvan_hw_generator_is_running>(), [](auto&) { return answer(true); }},
      {"stop", ask<zorvan_hw_generator_stop>(), [](auto&) { return answer(true); }},
      {"not running", ask<zorvan_hw_generator_is_running>(), [](auto&) { return answer(false); }},
      {"output off", ask<zorvan_hw_generator_set_output_enable>(false),
       [](auto&) { return answer(false); }},
      // Bursts of a count.
      {"burst count mode", ask<zorvan_hw_generator_set_mode>(kBurstCount),
       [](auto&) { return answer(kBurstCount); }},
      {"five bursts", ask<zorvan_hw_generator_set_burst_count>(uint64_t{5}),
       [](auto&) { return answer(5); }},
      {"no bursts", ask<zorvan_hw_generator_set_burst_count>(uint64_t{0}),
       [](auto&) { return answer(5, kInvalidValue); }},
      {"bursts past the maximum",
       ask<zorvan_hw_generator_set_burst_count>(uint64_t{1} << 40),
       [](auto& m) { return answer(double(m.burstCountMax), kClipped); }},
      // Data of the arbitrary type.
      {"data type", ask<zorvan_hw_generator_get_data_raw_type>(), [](auto&) { return answer(32); }},
      {"raw value limits",
       [](uint32_t h, const GeneratorModel&) {
         // The zero value is left out with a null pointer, and the next row asks for it alone, so
         // both rows also show that the outputs are optional. On a remote generator the limits are
         // expected as 0 with success, not as unsupported.
         uint64_t min = 0, max = 0;
         zorvan_hw_generator_get_data_raw_value_range(h, &min, nullptr, &max);
         return answer(double(min), status(), double(max));
       },
       [](auto& m) { return m.remote ? answer(0) : answer(1, kSuccess, 65535); }},
      {"raw value zero",
       [](uint32_t h, const GeneratorModel&) {
         // Starts at 0, which is also the answer expected of a remote generator. A local one has
         // to write 32768.
         uint64_t zero = 0;
         zorvan_hw_generator_get_data_raw_value_range(h, nullptr, &zero, nullptr);
         return answer(double(zero), status());
       },
       [](auto& m) { return answer(m.remote ? 0 : 32768); }},
      {"arbitrary data", ask<zorvan_hw_generator_has_data_ex>(kArbitrary),
       [](auto&) { return answer(true); }},
      {"no data of a sine", ask<zorvan_hw_generator_has_data_ex>(kSine),
       [](auto&) { return answer(false); }},
      {"data of no signal type", ask<zorvan_hw_generator_has_data_ex>(0u),
       [](auto&) { return answer(false, kInvalidValue); }},
      {"float data for a sine", setData(kSine, false), none},
      {"data length verified for a sine", ask<zorvan_hw_generator_verify_data_length>(uint64_t{5}),
       none},
      {"float data for the arbitrary type", setData(kArbitrary, true),
       [](auto&) { return answer(0); }},
      {"data length of the arbitrary type verified",
       ask<zorvan_hw_generator_verify_data_length_ex>(uint64_t{5}, kArbitrary),
       [](auto& m) { return lengthOf(m, 5); }},
      {"data length of nothing verified",
       ask<zorvan_hw_generator_verify_data_length_ex>(uint64_t{0}, kArbitrary),
       [](auto&) { return answer(0, kInvalidValue); }},
      {"arbitrary type", ask<zorvan_hw_generator_set_signal_type>(kArbitrary),
       [](auto&) { return answer(kArbitrary); }},
      {"float data of the signal", setData(0, false), [](auto&) { return answer(4); }},
      {"raw data of the signal", setRawDataOfTheSignal(),
       [](auto& m) { return lengthOf(m, 6); }},
      {"data length verified", ask<zorvan_hw_generator_verify_data_length>(uint64_t{6}),
       [](auto& m) { return lengthOf(m, 6); }},
      {"data length verified past the maximum",
       ask<zorvan_hw_generator_verify_data_length>(uint64_t{1} << 40),
       [](auto& m) { return answer(double(m.dataLengthMax), kClipped); }},
  };
}

// The device functions on a generator: its type and product, the battery
// the AVC simulates (charge 75, 30 to full, charging on a charger) and the
// trigger inputs and outputs (a demo KXA has its generator trigger input).
std::vector<Row> deviceRows() {
  // The absent answer is given by the row because it varies. Asking whether there is a battery
  // succeeds with false, while the charge and the time to full give -1 with kNotSupported.
  const auto battery = [](Answer present, Answer absent) {
    return [=](const GeneratorModel& m) { return m.battery && !m.remote ? present : absent; };
  };
  // Every output row asks about index 0, which does not exist on a model with no outputs. That
  // makes the index invalid, where a missing battery is an unsupported quantity.
  const auto output = [](Answer offered) {
    return [=](const GeneratorModel& m) {
      return m.triggerOutputs ? offered : answer(0, ZORVAN_HW_STATUS_INVALID_INPUT);
    };
  };
  // The input rows need no such helper, as the models listed have at least one input. The input is
  // enabled and then disabled again, so it ends switched off. The events row calls output inside
  // its own function because the events it offers depend on the model, which is known only when
  // the row runs.
  return {
      {"a generator", ask<zorvan_hw_device_get_type>(), [](auto&) { return answer(2); }},
      {"product id", ask<zorvan_hw_device_get_product_id>(),
       [](auto& m) { return answer(m.productId); }},
      {"battery", ask<zorvan_hw_device_has_battery>(),
       battery(answer(true), answer(false))},
      {"charge", ask<zorvan_hw_device_get_battery_charge>(),
       battery(answer(75), answer(-1, kNotSupported))},
      {"time to full", ask<zorvan_hw_device_get_battery_time_to_full>(),
       battery(answer(30), answer(-1, kNotSupported))},
      {"charger", ask<zorvan_hw_device_is_battery_charger_connected>(),
       battery(answer(true), answer(false, kNotSupported))},
      {"trigger inputs", ask<zorvan_hw_device_trigger_get_input_count>(),
       [](auto& m) { return answer(m.triggerInputs); }},
      {"first input id", ask<zorvan_hw_device_trigger_input_get_id>(uint16_t{0}),
       [](auto& m) { return answer(m.firstInputId); }},
      {"first input kinds", ask<zorvan_hw_device_trigger_input_get_kinds>(uint16_t{0}),
       [](auto& m) { return answer(double(m.firstInputKinds)); }},
      {"first input enabled", ask<zorvan_hw_device_trigger_input_set_enabled>(uint16_t{0}, true),
       [](auto&) { return answer(true); }},
      {"first input disabled", ask<zorvan_hw_device_trigger_input_set_enabled>(uint16_t{0}, false),
       [](auto&) { return answer(false); }},
      {"trigger outputs", ask<zorvan_hw_device_trigger_get_output_count>(),
       [](auto& m) { return answer(m.triggerOutputs); }},
      {"first output events", ask<zorvan_hw_device_trigger_output_get_events>(uint16_t{0}),
       [=](auto& m) { return output(answer(double(m.firstOutputEvents)))(m); }},
      {"first output id", ask<zorvan_hw_device_trigger_output_get_id>(uint16_t{0}),
       output(answer(0x300100))},
  };
}

// Opens the model's generator: a local demo or its remote twin.
class GeneratorExportTable : public RemoteScopeFixture,
                             public testing::WithParamInterface<GeneratorModel> {
protected:
  // Runs before each test, so every table starts on a newly opened generator and can count on the
  // initial state its rows describe.
  void SetUp() override {
    RemoteScopeFixture::SetUp();
    // A skip in the base class ends only that function, not this one. Without the check, a
    // generator would be opened on a fixture that was not set up.
    if (IsSkipped())
      return;
    const GeneratorModel& model = GetParam();
    // Both branches give a device list item, so opening and everything after it is the same for a
    // local generator and its remote twin.
    const uint32_t item = model.remote ? shareRemote(model.productId) : localDemo(model.productId);
    generator = remember(zorvan_hw_devicelistitem_open_generator(item));
    // A handle of 0 means that nothing was opened. A fatal failure in SetUp keeps the test body
    // from running, so the rows are not tried on an invalid handle.
    ASSERT_NE(generator, 0u);
  }

  // Stays 0 until SetUp has opened the model's generator.
  uint32_t generator = 0;
};

// The table is built when the test runs and the model is passed along with it. One list of rows
// serves every model, and the expectations work out the differences.
TEST_P(GeneratorExportTable, AmplitudeBurstAndDataFunctionsAnswerAsTheModelsCapabilities) {
  runRows(generator, GetParam(), amplitudeBurstRows());
}

// Relies on the untouched 1 kHz sine for its first rows, so it could not follow another table on
// the same generator.
TEST_P(GeneratorExportTable, TimingAndShapeFunctionsAnswerAsTheModelsCapabilities) {
  runRows(generator, GetParam(), shapeRows());
}

// Leaves the generator on the arbitrary type with data stored. This does not reach the other
// tests, as each has its own fixture object and opens a generator itself.
TEST_P(GeneratorExportTable, OutputControlAndDataFunctionsAnswerAsTheModelsCapabilities) {
  runRows(generator, GetParam(), outputRows());
}

// The same generator handle is passed to the device functions, which are expected to report the
// type as 2.
TEST_P(GeneratorExportTable, DeviceFunctionsAnswerAsTheModelsCapabilities) {
  runRows(generator, GetParam(), deviceRows());
}

// Pairs the four tests above with the five models, which makes 20 tests. A model or a table added
// later joins without a change here.
INSTANTIATE_TEST_SUITE_P(Models, GeneratorExportTable, testing::ValuesIn(kModels),
                         modelTestName<GeneratorModel>);

}  // namespace generator_table
}  // namespace
