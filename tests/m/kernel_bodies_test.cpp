// Every CPU-specific body against the generic body on the same random input:
// bit-exact, or exactly the single-rounding result for the fused bodies, over
// many lengths (around every block size), with aligned and shifted pointers,
// in place and out of place. A body runs only where the processor has its
// instruction set.
#include "kernels/clip.h"
#include "kernels/convert.h"
#include "kernels/cosine.h"
#include "kernels/deinterleave.h"
#include "kernels/kernel_table.h"
#include "kernels/mt19937.h"
#include "kernels/mulc_addc.h"
#include "kernels/noise.h"
#include "kernels/piecewise_waves.h"
#include "kernels/shift_clip.h"
#include "options.h"

#include <zorvan/core.h>
#include <zorvan/m.h>

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

using namespace Zorvan::M;

namespace {

// One way of calling a body. Besides sizing the buffers, the length also selects the parameters:
// the cases take it modulo small numbers to choose scales, shifts, bounds and special values, so
// changing the list of lengths changes which combinations are tested.
struct Layout {
  uint64_t length;
  // Elements from the start of the allocation; de-interleave destinations
  // take offset k for channel k when it is 2, so that they differ in
  // alignment.
  int offset;
  // Set only for cases whose hasInPlace is true; the source and destination are then the same
  // buffer.
  bool inPlace;
};

std::string describe(const Layout& layout) {
  return "length " + std::to_string(layout.length) + ", offset " + std::to_string(layout.offset) +
         (layout.inPlace ? ", in place" : "");
}

// Every length from 0 to 300 covers the empty call and the remainders after whole vectors. Around
// 512, 1024 and 4096 one element less and one more are tried as well, and 131071 is one below
// 2^17.
std::vector<uint64_t> lengthsAroundBlockSizes() {
  std::vector<uint64_t> result;
  for (uint64_t n = 0; n <= 300; ++n)
    result.push_back(n);
  for (uint64_t block : {512, 1024, 4096})
    for (uint64_t n = block - 1; n <= block + 1; ++n)
      result.push_back(n);
  result.push_back(131071);
  return result;
}


template <class T>
T randomValue(std::mt19937_64& random) {
  if constexpr (std::is_integral_v<T>) {
    // The cast keeps the low bits of the 64-bit draw, so every value of the type can occur.
    return static_cast<T>(random());
  } else {
    // Mostly ordinary values, with the special ones sprinkled in.
    static const T specials[] = {std::numeric_limits<T>::quiet_NaN(),
                                 -std::numeric_limits<T>::quiet_NaN(),
                                 std::numeric_limits<T>::infinity(),
                                 -std::numeric_limits<T>::infinity(),
                                 T(-0.0),
                                 std::numeric_limits<T>::denorm_min(),
                                 std::numeric_limits<T>::max(),
                                 std::numeric_limits<T>::lowest()};
    // One value in sixteen is special on average, often enough that most longer inputs contain
    // some, while the ordinary values still exercise the arithmetic.
    if (random() % 16 == 0)
      return specials[random() % std::size(specials)];
    return std::uniform_real_distribution<T>(-1000, 1000)(random);
  }
}

template <class T>
std::vector<T> randomVector(std::mt19937_64& random, uint64_t size) {
  std::vector<T> values(size);
  if constexpr (std::is_integral_v<T>) {
    // One draw fills eight bytes, and the minimum keeps the last copy inside the vector. For 21
    // elements of uint16_t the steps are 4 elements wide, and the last one, at 20, copies only 2
    // bytes.
    for (uint64_t i = 0; i < size; i += 8 / sizeof(T)) {
      const uint64_t bits = random();
      std::memcpy(&values[i], &bits, std::min<uint64_t>(8, (size - i) * sizeof(T)));
    }
  } else {
    for (T& value : values)
      value = randomValue<T>(random);
  }
  // The type's limits at both ends of the vector part and the remainder.
  if constexpr (std::is_integral_v<T>) {
    // The step is odd, so the limits alternate: the minimum at 0, the maximum at 37, the minimum
    // at 74. It also shares no factor with vector widths, so the limits move through the lanes.
    for (uint64_t i = 0; i < size; i += 37)
      values[i] = i % 2 ? std::numeric_limits<T>::max() : std::numeric_limits<T>::min();
  }
  return values;
}

// The same bits, where any NaN equals any NaN.
template <class T>
bool sameBitsOrBothNaN(T a, T b) {
  if constexpr (std::is_floating_point_v<T>) {
    if (std::isnan(a) && std::isnan(b))
      return true;
    using Bits = std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>;
    // Comparing bits tells -0.0 from 0.0, which == would call equal. NaN has to be handled before
    // this, since its sign and payload may differ between bodies.
    return std::bit_cast<Bits>(a) == std::bit_cast<Bits>(b);
  } else {
    return a == b;
  }
}

// Compares whole buffers, including the elements around the written range,
// which must keep their sentinel.
template <class T>
void expectSameBuffers(const std::vector<T>& actual, const std::vector<T>& expected,
                       const std::string& where) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) {
    if (!sameBitsOrBothNaN(actual[i], expected[i])) {
      // The unary plus promotes uint8_t to int, so that it prints as a number and not as a
      // character. Only the first difference is reported, as one wrong body could otherwise print
      // thousands.
      ADD_FAILURE() << where << ": element " << i << " is " << +actual[i] << ", expected " << +expected[i];
      return;
    }
  }
}

constexpr int padding = 16;  // sentinel elements after the written range

// A body with its reference and its parameters, hidden behind one function type so that cases for
// different element types fit in one list. The factories below build check as a lambda that makes
// its own input, runs the body and the reference, and compares the buffers.
struct BodyCase {
  std::string name;
  Isa isa;
  // False where the source and destination types differ, where a body has only one buffer, or
  // where it writes several destinations.
  bool hasInPlace;
  std::function<void(const Layout&, std::mt19937_64&)> check;
  // Lengths beyond the common ones, where a body changes its method.
  std::vector<uint64_t> extraLengths = {};
};

// Large enough for the de-interleave bodies' streaming stores (8 MiB of
// source), and not a whole number of blocks.
template <class T>
constexpr uint64_t streamingLength = (uint64_t(8) << 20) / sizeof(T) + 101;

// The flag fused selects the reference. A fused body rounds once for the multiplication and
// addition together, so it is held to std::fma, while the others must equal the generic body, bit
// for bit.
template <class Source, class Destination>
BodyCase convertCase(std::string name, Isa isa, ConvertBody<Source, Destination> body, bool fused) {
  auto check = [body, fused](const Layout& layout, std::mt19937_64& random) {
    const uint64_t size = layout.offset + layout.length + padding;
    const std::vector<Source> src = randomVector<Source>(random, size);
    const Destination scales[][2] = {{0.5, -1}, {1, 0}, {-3.1415926535897931, 0.1},
                                     {Destination(1) / 3, Destination(-7) / 9}};
    // The length picks one of the four fixed pairs, so length 7 takes 1/3 and -7/9. When the
    // length leaves 4 on division by 5, as 9 does, a random pair replaces it.
    Destination scale = scales[layout.length % 4][0], offset = scales[layout.length % 4][1];
    if (layout.length % 5 == 4) {  // an arbitrary pair, where fusing shows
      scale = std::uniform_real_distribution<Destination>(-2, 2)(random);
      offset = std::uniform_real_distribution<Destination>(-100, 100)(random);
    }
    // Both buffers start with the same sentinel, so a write before the offset or after the length
    // appears as a difference.
    std::vector<Destination> actual(size, Destination(-12345)), expected(size, Destination(-12345));
    body(src.data() + layout.offset, actual.data() + layout.offset, layout.length, scale, offset);
    if (fused) {
      // The reference fuses each element, so a fused body has to use a fused operation for its
      // remainder too, not only in its vector loop.
      for (uint64_t i = 0; i < layout.length; ++i)
        expected[layout.offset + i] = std::fma(static_cast<Destination>(src[layout.offset + i]), scale, offset);
    } else {
      convertGeneric(src.data() + layout.offset, expected.data() + layout.offset, layout.length, scale, offset);
    }
    expectSameBuffers(actual, expected, describe(layout));
  };
  return {std::move(name), isa, false, check};
}

template <class T>
BodyCase shiftClipCase(std::string name, Isa isa, ShiftClipBody<T> body) {
  auto check = [body](const Layout& layout, std::mt19937_64& random) {
    const uint64_t size = layout.offset + layout.length + padding;
    const std::vector<T> src = randomVector<T>(random, size);
    // The list includes shifts equal to the width of the type and far beyond it. A plain C++ shift
    // by 32 or more on a 32-bit value is undefined, so bodies have to treat such counts
    // separately.
    static const uint32_t shifts[] = {0, 1, 3, 4, 7, 8, 9, 15, 16, 17, 31, 32, 1000};
    const uint32_t shift = shifts[layout.length % std::size(shifts)];
    T bounds[2] = {randomValue<T>(random), randomValue<T>(random)};
    // The bounds are put in order here; reversed bounds are covered by the clip cases.
    if (bounds[0] > bounds[1])
      std::swap(bounds[0], bounds[1]);
    if (layout.length % 3 == 0)  // wide bounds let unclamped values through
      bounds[0] /= 16, bounds[1] = std::numeric_limits<T>::max() - bounds[0];
    // In place, the output buffer starts as a copy of the source and is read and written at once.
    // The untouched src stays available for the generic body.
    std::vector<T> expected(size, T(0x5A)), actual = layout.inPlace ? src : expected;
    const T* input = layout.inPlace ? actual.data() : src.data();
    body(input + layout.offset, actual.data() + layout.offset, layout.length, shift, bounds[0], bounds[1]);
    if (layout.inPlace)
      expected = src;
    shrClipGeneric(src.data() + layout.offset, expected.data() + layout.offset, layout.length, shift,
                   bounds[0], bounds[1]);
    expectSameBuffers(actual, expected,
                      describe(layout) + ", shift " + std::to_string(shift) + ", bounds " +
                          std::to_string(bounds[0]) + ".." + std::to_string(bounds[1]));
  };
  return {std::move(name), isa, true, check};
}

template <class T>
BodyCase clipCase(std::string name, Isa isa, ClipBody<T> body) {
  auto check = [body](const Layout& layout, std::mt19937_64& random) {
    const uint64_t size = layout.offset + layout.length + padding;
    const std::vector<T> src = randomVector<T>(random, size);
    T bounds[2] = {randomValue<T>(random), randomValue<T>(random)};
    // Lengths divisible by 4 use the full range of the type. A remainder of 1 forces the lower
    // bound to be no smaller than the upper one, and the other lengths take the random bounds in
    // whatever order they come.
    if (layout.length % 4 == 0)  // the type's limits let every value through
      bounds[0] = std::numeric_limits<T>::min(), bounds[1] = std::numeric_limits<T>::max();
    else if (layout.length % 4 == 1 && bounds[0] < bounds[1])  // min above max: max everywhere
      std::swap(bounds[0], bounds[1]);
    std::vector<T> expected(size, T(0x5A)), actual = layout.inPlace ? src : expected;
    const T* input = layout.inPlace ? actual.data() : src.data();
    body(input + layout.offset, actual.data() + layout.offset, layout.length, bounds[0], bounds[1]);
    if (layout.inPlace)
      expected = src;
    clipGeneric(src.data() + layout.offset, expected.data() + layout.offset, layout.length,
                bounds[0], bounds[1]);
    expectSameBuffers(actual, expected,
                      describe(layout) + ", bounds " + std::to_string(bounds[0]) + ".." +
                          std::to_string(bounds[1]));
  };
  return {std::move(name), isa, true, check};
}

// The factory takes plain function pointers because a body and its generic version share one
// signature. The source can contain NaN, infinities and subnormals, so the way a body passes these
// on is compared as well.
template <class T>
BodyCase mulcAddcCase(std::string name, Isa isa, void (*body)(const T*, T*, uint64_t, T, T),
                      void (*generic)(const T*, T*, uint64_t, T, T), bool fused) {
  auto check = [body, generic, fused](const Layout& layout, std::mt19937_64& random) {
    const uint64_t size = layout.offset + layout.length + padding;
    const std::vector<T> src = randomVector<T>(random, size);
    // Every seventh length uses the factor 2 and the summand 1; the other lengths draw random
    // constants, whose products usually need rounding and so separate fused from unfused results.
    const T mul = layout.length % 7 == 0 ? T(2) : std::uniform_real_distribution<T>(-4, 4)(random);
    const T add = layout.length % 7 == 0 ? T(1) : std::uniform_real_distribution<T>(-50, 50)(random);
    std::vector<T> expected(size, T(-1.5)), actual = layout.inPlace ? src : expected;
    const T* input = layout.inPlace ? actual.data() : src.data();
    body(input + layout.offset, actual.data() + layout.offset, layout.length, mul, add);
    if (layout.inPlace)
      expected = src;
    // As in the conversions, the single-rounding result is computed element by element, so the
    // remainder of a fused body is held to it too.
    if (fused) {
      for (uint64_t i = 0; i < layout.length; ++i)
        expected[layout.offset + i] = std::fma(src[layout.offset + i], mul, add);
    } else {
      generic(src.data() + layout.offset, expected.data() + layout.offset, layout.length, mul, add);
    }
    expectSameBuffers(actual, expected, describe(layout));
  };
  return {std::move(name), isa, true, check};
}

// Splits an interleaved source into Channels buffers with the body and with the generic template,
// then compares every channel in full, including its sentinels.
template <int Channels, class T>
BodyCase deinterleaveCase(std::string name, Isa isa, void (*body)(const T*, int, T* const*)) {
  auto check = [body](const Layout& layout, std::mt19937_64& random) {
    // Room for the whole frames, one more element for a partial frame, the sentinels, and the
    // largest channel offset, which stays below Channels. Three channels and length 10 give 3 + 3
    // + 1 + 16 = 23 elements.
    const uint64_t channelSize = Channels + layout.length / Channels + 1 + padding;
    const std::vector<T> src = randomVector<T>(random, layout.offset + layout.length + padding);
    std::vector<std::vector<T>> actual(Channels, std::vector<T>(channelSize, T(0xA5)));
    std::vector<std::vector<T>> expected = actual;
    T* actualPointers[Channels];
    T* expectedPointers[Channels];
    for (int k = 0; k < Channels; ++k) {
      // For layout offset 2, channel 0 starts at element 0, channel 1 at element 1 and so on,
      // while the source still starts at element 2. A body may therefore not assume that one
      // aligned destination means all are aligned.
      const int offset = layout.offset == 2 ? k : layout.offset;
      actualPointers[k] = actual[k].data() + offset;
      expectedPointers[k] = expected[k].data() + offset;
    }
    // The count is the number of source elements, not of frames, so many lengths end in the middle
    // of a frame.
    const int count = static_cast<int>(layout.length);
    body(src.data() + layout.offset, count, actualPointers);
    deinterleaveGeneric<Channels>(src.data() + layout.offset, count, expectedPointers);
    for (int k = 0; k < Channels; ++k)
      expectSameBuffers(actual[k], expected[k], describe(layout) + ", channel " + std::to_string(k + 1));
  };
  // The extra length is beyond every common one. For u8 it is 8388608 + 101 = 8388709 elements and
  // for u16 4194304 + 101 = 4194405.
  return {std::move(name), isa, false, check, {streamingLength<T>}};
}

// length outputs from a fresh seed, written block by block at the layout's
// offset, against std::mt19937 itself: the lengths cross block boundaries
// and most are no whole number of blocks.
BodyCase mtBlockCase(std::string name, Isa isa, MtBlockBody body) {
  auto check = [body](const Layout& layout, std::mt19937_64& random) {
    const auto seed = static_cast<uint32_t>(random());
    // Rounds up to whole blocks, since a body writes kMtWords values per call: a length of
    // kMtWords + 1 makes 2 blocks, and length 0 makes none.
    const uint64_t blocks = (layout.length + kMtWords - 1) / kMtWords;
    std::vector<uint32_t> actual(layout.offset + blocks * kMtWords + padding, 0xA5A5A5A5u);
    std::vector<uint32_t> state(layout.offset + kMtWords);
    mtSeed(state.data() + layout.offset, seed);
    for (uint64_t b = 0; b < blocks; ++b)
      body(state.data() + layout.offset, actual.data() + layout.offset + b * kMtWords);
    std::vector<uint32_t> expected = actual;
    std::mt19937 engine(seed);
    // The standard engine returns finished outputs rather than raw state words, so the body has to
    // deliver its values in that form and order.
    for (uint64_t i = 0; i < blocks * kMtWords; ++i)
      expected[layout.offset + i] = static_cast<uint32_t>(engine());
    expectSameBuffers(actual, expected, describe(layout) + ", seed " + std::to_string(seed));
  };
  return {std::move(name), isa, false, check};
}

// Bounds of a noise case: the type's whole range, a narrower one, or
// reversed, by length.
template <class T>
std::pair<T, T> noiseBounds(const Layout& layout) {
  // The function lowest() is needed here because min() of a floating-point type is its smallest
  // positive normal value.
  const T lowest = std::numeric_limits<T>::lowest();
  const T highest = std::numeric_limits<T>::max();
  switch (layout.length % 3) {
    case 0:
      return {lowest, highest};
    case 1:
      // For u8 this gives 63 to 190, and for i16 -8193 to 24574. Halving and quartering before
      // adding keeps the floating-point sums from overflowing.
      return {static_cast<T>(lowest / 2 + highest / 4), static_cast<T>(highest / 2 + highest / 4)};
    default:
      // For u8 these are 127 and 31, a minimum above the maximum, which the bodies must handle
      // just as the generic one does.
      return {static_cast<T>(highest / 2), static_cast<T>(lowest / 2 + highest / 8)};
  }
}

// Noise is added to the data where it stands, so the two runs need separate copies of the same
// input. Both get the same seed, and each output must then agree exactly.
template <class T>
BodyCase addNoiseCase(std::string name, Isa isa, AddNoiseBody<T> body, AddNoiseBody<T> generic) {
  auto check = [body, generic](const Layout& layout, std::mt19937_64& random) {
    const uint64_t size = layout.offset + layout.length + padding;
    const auto seed = static_cast<uint32_t>(random());
    std::vector<T> actual = randomVector<T>(random, size);
    if constexpr (std::is_floating_point_v<T>) {
      for (T& v : actual)  // NaN data stays NaN in every body; finite values say more
        v = std::isfinite(v) ? v : T(3);
    }
    std::vector<T> expected = actual;
    const auto [min, max] = noiseBounds<T>(layout);
    // For integers the amplitude follows from the upper bound. The full u8 range gives 255 / 3 + 5
    // = 90, while the reversed i16 bounds give a negative one, -12289 / 3 + 5 = -4091.
    const T amplitude = std::is_floating_point_v<T> ? T(7.5) : static_cast<T>(max / 3 + 5);
    body(actual.data() + layout.offset, layout.length, amplitude, min, max, seed);
    generic(expected.data() + layout.offset, layout.length, amplitude, min, max, seed);
    expectSameBuffers(actual, expected, describe(layout) + ", seed " + std::to_string(seed));
  };
  return {std::move(name), isa, false, check};
}

// Unlike the added noise, this overwrites its buffer, so both buffers start from a sentinel
// instead of random data.
template <class T>
BodyCase noiseCase(std::string name, Isa isa, NoiseBody<T> body, NoiseBody<T> generic) {
  auto check = [body, generic](const Layout& layout, std::mt19937_64& random) {
    const uint64_t size = layout.offset + layout.length + padding;
    const auto seed = static_cast<uint32_t>(random());
    const T sentinel = static_cast<T>(std::is_integral_v<T> ? 90.0 : -1.5);
    std::vector<T> actual(size, sentinel), expected = actual;
    T min, max;
    if constexpr (std::is_integral_v<T>) {
      std::tie(min, max) = noiseBounds<T>(layout);
      // 2^32 mod 65175 is 65146: about one output in 2^16 is dropped.
      if (sizeof(T) == 2 && layout.length % 4 == 3)
        min = std::numeric_limits<T>::lowest(), max = static_cast<T>(min + 65174);
    } else {
      // Odd lengths use the ordered range from -2.5 to 4, even ones the reversed range from 1e6 to
      // -3.
      min = layout.length % 2 ? T(-2.5) : T(1e6);
      max = layout.length % 2 ? T(4) : T(-3);
    }
    body(actual.data() + layout.offset, layout.length, min, max, seed);
    generic(expected.data() + layout.offset, layout.length, min, max, seed);
    expectSameBuffers(actual, expected, describe(layout) + ", seed " + std::to_string(seed));
  };
  return {std::move(name), isa, false, check};
}

// A run body of a waveform against the generic one: samples from the
// layout's offset, with the run the case makes for the layout; the
// sentinels after the run must stay.
template <class T, class Run, class MakeRun>
BodyCase runBodyCase(std::string name, Isa isa, void (*body)(T*, uint64_t, uint64_t, const Run&),
                     void (*generic)(T*, uint64_t, uint64_t, const Run&), MakeRun makeRun) {
  auto check = [body, generic, makeRun](const Layout& layout, std::mt19937_64& random) {
    const uint64_t size = layout.offset + layout.length + padding;
    const T sentinel = static_cast<T>(std::is_integral_v<T> ? 90.0 : -1.5);
    std::vector<T> actual(size, sentinel), expected = actual;
    // The run is made once and given to both bodies. It is drawn after the buffers are set up,
    // from the generator shared by the whole test.
    const Run run = makeRun(layout, random);
    const uint64_t first = layout.offset, end = layout.offset + layout.length;
    // Run bodies take the start of the buffer and absolute sample indexes, not a shifted pointer
    // and a length. The index takes part in the phase, so moving the pointer instead would change
    // the waveform.
    body(actual.data(), first, end, run);
    generic(expected.data(), first, end, run);
    expectSameBuffers(actual, expected, describe(layout) + ", phase " + std::to_string(run.p));
  };
  return {std::move(name), isa, false, check};
}

// Runs starting at the layout's offset, at phases from 0 to 2^40 turns,
// with bounds that clip, a NaN amplitude now and then, and now and then a
// flat run on a rounding tie or right beside one.
template <class T>
BodyCase cosineCase(std::string name, Isa isa, CosineRunBody<T> body, CosineRunBody<T> generic) {
  return runBodyCase(std::move(name), isa, body, generic, [](const Layout& layout, std::mt19937_64& random) {
    CosineRun<T> run;
    run.c = 1.0 / std::uniform_real_distribution<double>(2.0, 5000.0)(random);
    // The exponent cycles with the length from 0 to 40, so length 40 scales the phase by 2^40 and
    // length 41 starts again at 1. At large phases few bits remain for the fraction of a turn.
    run.p = std::ldexp(std::uniform_real_distribution<double>(-1.0, 1.0)(random),
                       static_cast<int>(layout.length % 41));
    run.amplitude = layout.length % 7 == 6 ? std::numeric_limits<double>::quiet_NaN()
                                           : std::uniform_real_distribution<double>(0, 40000)(random);
    run.offset = std::uniform_real_distribution<double>(-100, 30000)(random);
    // A flat run on a value at or next to a rounding tie.
    constexpr double kTies[] = {0.5, 0.49999999999999994, 1.5, 2.5, 0x1.3ffffffffffffp+1,
                                3.5, 0x1.bffffffffffffp+1, 100.5, 127.5, 254.5, 255.5, 32767.5,
                                65534.5, -0.5, -2.5, -3.5};
    if (layout.length % 7 == 5) {
      // With amplitude 0 each sample is the offset alone, so the exact tie reaches the rounding
      // step. Length 5 at offset 0 takes the first entry, and length 12 the second.
      run.amplitude = 0;
      run.offset = kTies[(layout.length / 7 + layout.offset) % std::size(kTies)];
    }
    std::tie(run.min, run.max) = noiseBounds<T>(layout);
    return run;
  });
}

// The turns per sample and starting phase of a run: any speed from a few
// samples to thousands a cycle, phases up to 2^40 turns either side, and
// now and then a run from a negative phase that crosses zero.
std::pair<double, double> runPhase(const Layout& layout, std::mt19937_64& random) {
  const double c = 1.0 / std::uniform_real_distribution<double>(2.0, 5000.0)(random);
  if (layout.length % 5 == 4)
    return {c, -c * static_cast<double>(layout.offset + layout.length / 2)};
  return {c, std::ldexp(std::uniform_real_distribution<double>(-1.0, 1.0)(random),
                        static_cast<int>(layout.length % 41))};
}

// Duties and symmetries in and at the ends of [0, 1], and beyond them.
double runShare(const Layout& layout, std::mt19937_64& random) {
  constexpr double kEdges[] = {0.0, 1.0, 0.5, -0.25, 1.5};
  // Every fourth length takes an edge value, shifted by the offset: length 3 at offset 0 gives
  // 0.0, and length 7 at offset 2 gives -0.25.
  if (layout.length % 4 == 3)
    return kEdges[(layout.length / 4 + layout.offset) % std::size(kEdges)];
  return std::uniform_real_distribution<double>(0.0, 1.0)(random);
}

// The two levels of a square run, which every body copies bit for bit: a
// NaN with a payload and a negative zero among them.
template <class T>
std::pair<T, T> squareLevels(const Layout& layout, std::mt19937_64& random) {
  if constexpr (std::is_floating_point_v<T>) {
    if (layout.length % 3 == 2) {
      const auto bits = std::bit_cast<std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>(
          std::numeric_limits<T>::quiet_NaN());
      return {std::bit_cast<T>(bits | 5), T(-0.0)};
    }
  }
  const auto [min, max] = noiseBounds<T>(layout);
  // The low level is moved up by 0 to 6, so the integer cases do not always sit on the same bound.
  return {static_cast<T>(min + static_cast<T>(random() % 7)), max};
}

// The lambda draws phase, duty and levels in a fixed order from the shared generator; changing the
// order changes the data of every later layout.
template <class T>
BodyCase squareCase(std::string name, Isa isa, SquareRunBody<T> body, SquareRunBody<T> generic) {
  return runBodyCase(std::move(name), isa, body, generic, [](const Layout& layout, std::mt19937_64& random) {
    SquareRun<T> run;
    std::tie(run.c, run.p) = runPhase(layout, random);
    run.duty = runShare(layout, random);
    std::tie(run.low, run.high) = squareLevels<T>(layout, random);
    return run;
  });
}

// Slopes that overshoot the bounds, which clip, a NaN slope now and then,
// and now and then a flat run on a rounding tie or right beside one.
template <class T>
BodyCase triangleCase(std::string name, Isa isa, TriangleRunBody<T> body,
                      TriangleRunBody<T> generic) {
  return runBodyCase(std::move(name), isa, body, generic, [](const Layout& layout, std::mt19937_64& random) {
    TriangleRun<T> run;
    std::tie(run.c, run.p) = runPhase(layout, random);
    run.s = runShare(layout, random);
    // The levels reach 70000, past the u16 maximum of 65535, so integer runs are clipped even with
    // the widest bounds.
    std::uniform_real_distribution<double> level(-100, 70000);
    run.up = layout.length % 7 == 6 ? std::numeric_limits<double>::quiet_NaN() : level(random);
    run.down = level(random);
    run.trough = level(random) - 30000;
    run.top = level(random);
    constexpr double kTies[] = {0.5, 0.49999999999999994, 2.5, 0x1.3ffffffffffffp+1, 127.5,
                                254.5, 255.5, 32767.5, 65534.5, -0.5, -2.5};
    if (layout.length % 7 == 5) {
      // With both slopes zero and the trough equal to the top, rising and falling parts have the
      // same value, so the tie is hit wherever the phase happens to be.
      run.up = run.down = 0;
      run.trough = run.top = kTies[(layout.length / 7 + layout.offset) % std::size(kTies)];
    }
    std::tie(run.min, run.max) = noiseBounds<T>(layout);
    return run;
  });
}

// Pastes the function names and joins the string pieces: "avx2fma3", Avx2Fma3, "i16" and I16 give
// squareRunI16Avx2Fma3 under the name square_run_i16_avx2fma3. Inside these macros Isa is a
// parameter holding the enumerator, not the type.
#define ZORVAN_PIECEWISE_WAVE_CASES_OF(suffix, Isa, Suffix, type, Type, T)                     \
  squareCase<T>("square_run_" type "_" suffix, Isa, squareRun##Type##Suffix,                   \
                squareRun##Type##Generic),                                                     \
      triangleCase<T>("triangle_run_" type "_" suffix, Isa, triangleRun##Type##Suffix,         \
                      triangleRun##Type##Generic)

// Expands to ten cases, a square and a triangle for each of five sample types, without a trailing
// comma, so that it can stand as one entry of a braced list.
#define ZORVAN_PIECEWISE_WAVE_CASES(suffix, Isa, Suffix)                                        \
  ZORVAN_PIECEWISE_WAVE_CASES_OF(suffix, Isa, Suffix, "i16", I16, int16_t),                     \
      ZORVAN_PIECEWISE_WAVE_CASES_OF(suffix, Isa, Suffix, "u8", U8, uint8_t),                   \
      ZORVAN_PIECEWISE_WAVE_CASES_OF(suffix, Isa, Suffix, "u16", U16, uint16_t),                \
      ZORVAN_PIECEWISE_WAVE_CASES_OF(suffix, Isa, Suffix, "f32", F32, float),                   \
      ZORVAN_PIECEWISE_WAVE_CASES_OF(suffix, Isa, Suffix, "f64", F64, double)

// The same scheme for the cosine, one case per sample type; the generic function is always named
// by the same prefix and type with Generic as the ending.
#define ZORVAN_COSINE_CASES(suffix, Isa, Suffix)                                                  \
  cosineCase<int16_t>("cosine_run_i16_" suffix, Isa, cosineRunI16##Suffix, cosineRunI16Generic),  \
      cosineCase<uint8_t>("cosine_run_u8_" suffix, Isa, cosineRunU8##Suffix, cosineRunU8Generic), \
      cosineCase<uint16_t>("cosine_run_u16_" suffix, Isa, cosineRunU16##Suffix,                  \
                           cosineRunU16Generic),                                                  \
      cosineCase<float>("cosine_run_f32_" suffix, Isa, cosineRunF32##Suffix, cosineRunF32Generic), \
      cosineCase<double>("cosine_run_f64_" suffix, Isa, cosineRunF64##Suffix, cosineRunF64Generic)

// Ten cases for one instruction set, with added noise and plain noise for each sample type.
#define ZORVAN_NOISE_CASES(suffix, Isa, Suffix)                                                  \
  addNoiseCase<int16_t>("add_noise_i16_" suffix, Isa, addNoiseI16##Suffix, addNoiseI16Generic),  \
      addNoiseCase<uint8_t>("add_noise_u8_" suffix, Isa, addNoiseU8##Suffix, addNoiseU8Generic), \
      addNoiseCase<uint16_t>("add_noise_u16_" suffix, Isa, addNoiseU16##Suffix,                  \
                             addNoiseU16Generic),                                                \
      addNoiseCase<float>("add_noise_f32_" suffix, Isa, addNoiseF32##Suffix, addNoiseF32Generic), \
      addNoiseCase<double>("add_noise_f64_" suffix, Isa, addNoiseF64##Suffix,                    \
                           addNoiseF64Generic),                                                  \
      noiseCase<float>("noise_f32_" suffix, Isa, noiseF32##Suffix, noiseF32Generic),             \
      noiseCase<double>("noise_f64_" suffix, Isa, noiseF64##Suffix, noiseF64Generic),            \
      noiseCase<int16_t>("noise_i16_" suffix, Isa, noiseI16##Suffix, noiseI16Generic),           \
      noiseCase<uint8_t>("noise_u8_" suffix, Isa, noiseU8##Suffix, noiseU8Generic),              \
      noiseCase<uint16_t>("noise_u16_" suffix, Isa, noiseU16##Suffix, noiseU16Generic)

// To test a new body, add it here with the instruction set it needs, and pass true for fused only
// if it rounds once in the remainder as well. Each name has to be unique and made of letters,
// digits and underscores, because it becomes the test name, and it also seeds the random input.
std::vector<BodyCase> bodyCases() {
  return {
      convertCase<uint8_t, float>("convert_u8f32_sse42", Isa::SSE42, convertU8F32Sse42, false),
      convertCase<uint8_t, float>("convert_u8f32_avx", Isa::AVX, convertU8F32Avx, false),
      convertCase<uint8_t, float>("convert_u8f32_avx2fma3", Isa::AVX2FMA3, convertU8F32Avx2Fma3, true),
      convertCase<uint8_t, float>("convert_u8f32_avx512", Isa::AVX512FCD, convertU8F32Avx512, true),
      convertCase<uint16_t, float>("convert_u16f32_sse42", Isa::SSE42, convertU16F32Sse42, false),
      convertCase<uint16_t, float>("convert_u16f32_avx", Isa::AVX, convertU16F32Avx, false),
      convertCase<uint16_t, float>("convert_u16f32_avx2fma3", Isa::AVX2FMA3, convertU16F32Avx2Fma3, true),
      convertCase<uint16_t, float>("convert_u16f32_avx512", Isa::AVX512FCD, convertU16F32Avx512, true),
      convertCase<uint8_t, double>("convert_u8f64_sse42", Isa::SSE42, convertU8F64Sse42, false),
      convertCase<uint8_t, double>("convert_u8f64_avx", Isa::AVX, convertU8F64Avx, false),
      convertCase<uint8_t, double>("convert_u8f64_avx2fma3", Isa::AVX2FMA3, convertU8F64Avx2Fma3, true),
      convertCase<uint8_t, double>("convert_u8f64_avx512", Isa::AVX512FCD, convertU8F64Avx512, true),
      convertCase<uint16_t, double>("convert_u16f64_sse42", Isa::SSE42, convertU16F64Sse42, false),
      convertCase<uint16_t, double>("convert_u16f64_avx", Isa::AVX, convertU16F64Avx, false),
      convertCase<uint16_t, double>("convert_u16f64_avx2fma3", Isa::AVX2FMA3, convertU16F64Avx2Fma3, true),
      convertCase<uint16_t, double>("convert_u16f64_avx512", Isa::AVX512FCD, convertU16F64Avx512, true),
      shiftClipCase<uint8_t>("shr_clip_u8_sse42", Isa::SSE42, shrClipU8Sse42),
      shiftClipCase<uint8_t>("shr_clip_u8_avx2fma3", Isa::AVX2FMA3, shrClipU8Avx2Fma3),
      shiftClipCase<uint16_t>("shr_clip_u16_sse42", Isa::SSE42, shrClipU16Sse42),
      shiftClipCase<uint16_t>("shr_clip_u16_avx2fma3", Isa::AVX2FMA3, shrClipU16Avx2Fma3),
      clipCase<uint8_t>("clip_u8_avx2fma3", Isa::AVX2FMA3, clipU8Avx2Fma3),
      clipCase<uint8_t>("clip_u8_avx512bw", Isa::AVX512BW, clipU8Avx512Bw),
      clipCase<uint16_t>("clip_u16_avx2fma3", Isa::AVX2FMA3, clipU16Avx2Fma3),
      clipCase<uint16_t>("clip_u16_avx512bw", Isa::AVX512BW, clipU16Avx512Bw),
      mulcAddcCase<float>("mulc_addc_f32_sse42", Isa::SSE42, mulcAddcF32Sse42, mulcAddcF32Generic, false),
      mulcAddcCase<float>("mulc_addc_f32_avx2fma3", Isa::AVX2FMA3, mulcAddcF32Avx2Fma3, mulcAddcF32Generic, true),
      mulcAddcCase<double>("mulc_addc_f64_sse42", Isa::SSE42, mulcAddcF64Sse42, mulcAddcF64Generic, false),
      mulcAddcCase<double>("mulc_addc_f64_avx2fma3", Isa::AVX2FMA3, mulcAddcF64Avx2Fma3, mulcAddcF64Generic, true),
      mtBlockCase("mt_block_generic", Isa::Generic, mtBlockGeneric),
      mtBlockCase("mt_block_sse42", Isa::SSE42, mtBlockSse42),
      mtBlockCase("mt_block_avx2fma3", Isa::AVX2FMA3, mtBlockAvx2Fma3),
      mtBlockCase("mt_block_avx512", Isa::AVX512FCD, mtBlockAvx512),
      ZORVAN_NOISE_CASES("sse42", Isa::SSE42, Sse42),
      ZORVAN_NOISE_CASES("avx2fma3", Isa::AVX2FMA3, Avx2Fma3),
      ZORVAN_NOISE_CASES("avx512", Isa::AVX512FCD, Avx512),
      ZORVAN_COSINE_CASES("avx2fma3", Isa::AVX2FMA3, Avx2Fma3),
      ZORVAN_COSINE_CASES("avx512", Isa::AVX512FCD, Avx512),
      ZORVAN_PIECEWISE_WAVE_CASES("avx2fma3", Isa::AVX2FMA3, Avx2Fma3),
      ZORVAN_PIECEWISE_WAVE_CASES("avx512", Isa::AVX512FCD, Avx512),
      deinterleaveCase<2, uint8_t>("deinterleave2_u8_sse42", Isa::SSE42, deinterleave2U8Sse42),
      deinterleaveCase<2, uint8_t>("deinterleave2_u8_avx2fma3", Isa::AVX2FMA3, deinterleave2U8Avx2Fma3),
      deinterleaveCase<3, uint8_t>("deinterleave3_u8_sse42", Isa::SSE42, deinterleave3U8Sse42),
      deinterleaveCase<4, uint8_t>("deinterleave4_u8_sse42", Isa::SSE42, deinterleave4U8Sse42),
      deinterleaveCase<4, uint8_t>("deinterleave4_u8_avx2fma3", Isa::AVX2FMA3, deinterleave4U8Avx2Fma3),
      deinterleaveCase<4, uint8_t>("deinterleave4_u8_avx512bw", Isa::AVX512BW, deinterleave4U8Avx512Bw),
      deinterleaveCase<2, uint16_t>("deinterleave2_u16_sse42", Isa::SSE42, deinterleave2U16Sse42),
      deinterleaveCase<3, uint16_t>("deinterleave3_u16_sse42", Isa::SSE42, deinterleave3U16Sse42),
      deinterleaveCase<4, uint16_t>("deinterleave4_u16_sse42", Isa::SSE42, deinterleave4U16Sse42),
      deinterleaveCase<5, uint8_t>("deinterleave5_u8_generic", Isa::Generic, deinterleaveByTranspose<5>),
      deinterleaveCase<6, uint8_t>("deinterleave6_u8_generic", Isa::Generic, deinterleaveByTranspose<6>),
      deinterleaveCase<5, uint16_t>("deinterleave5_u16_generic", Isa::Generic, deinterleaveByTranspose<5>),
      deinterleaveCase<6, uint16_t>("deinterleave6_u16_generic", Isa::Generic, deinterleaveByTranspose<6>),
  };
}

// GoogleTest finds this through the namespace of BodyCase. Without it a parameter would be printed
// as raw bytes.
void PrintTo(const BodyCase& c, std::ostream* out) { *out << c.name; }

// Starts the core library once before the first body of the suite and shuts it down after the
// last, rather than around every case.
class BodyMatchesGeneric : public ::testing::TestWithParam<BodyCase> {
protected:
  static void SetUpTestSuite() { zorvan_core_init(); }
  static void TearDownTestSuite() { zorvan_core_fini(); }
};

}  // namespace

TEST_P(BodyMatchesGeneric, OnEveryLayout) {
  const BodyCase& c = GetParam();
  // Skipping comes before any call of the body, since an unsupported instruction would end the
  // whole test program.
  if (!processorHasIsa(c.isa))
    GTEST_SKIP() << "the processor lacks this body's instruction set";
  // Seeding from the name gives each body its own input, which does not depend on the other cases
  // that run or on their order.
  std::mt19937_64 random(std::hash<std::string>{}(c.name));
  std::vector<uint64_t> all = lengthsAroundBlockSizes();
  all.insert(all.end(), c.extraLengths.begin(), c.extraLengths.end());
  // The 311 common lengths at three offsets make 933 calls for a body, or 1866 when it also works
  // in place.
  for (uint64_t length : all) {
    for (int offset : {0, 1, 2}) {
      for (bool inPlace : {false, true}) {
        if (inPlace && !c.hasInPlace)
          continue;
        c.check(Layout{length, offset, inPlace}, random);
        // Stops at the first layout that fails. All layouts draw from one generator, so repeating
        // a failure means running the layouts before it too.
        if (HasFailure())
          return;
      }
    }
  }
}

// The list is built when the tests are registered, before SetUpTestSuite runs, so bodyCases() must
// not rely on the library being initialised.
INSTANTIATE_TEST_SUITE_P(Bodies, BodyMatchesGeneric, ::testing::ValuesIn(bodyCases()),
                         [](const auto& info) { return info.param.name; });
