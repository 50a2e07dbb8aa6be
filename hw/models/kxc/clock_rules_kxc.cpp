/*
 * Turns a requested sample rate into a whole clock divider, and a requested record into memory
 * words. The rate snap tries the interleaved clock first and falls back to the divided one, both
 * through dividerOf. No state is kept between calls.
 */
#include "models/kxc/clock_rules_kxc.h"

#include "devices/set_value_status.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Zorvan {

namespace {

constexpr double kInterleavedClock = 2e8;
constexpr double kInterleavedRate = 4e7;
constexpr double kDividedClock = 1e8;
constexpr uint64_t kLeastWords = 1024;
constexpr uint64_t kWordGranule = 8;

}  // namespace

uint32_t dividerOf(double clock, double rate, uint32_t dividerMax) {
  const double quotient = clock / rate;
  if (!(quotient >= 1))
    return 1;
  return static_cast<uint32_t>(std::llround(std::min(quotient, double(dividerMax))));
}

uint32_t snapSampleRateKXC(double& sampleRate) {
  if (!(sampleRate > 0))
    return AdcModeKXC::Divided;
  const uint32_t interleaved = dividerOf(kInterleavedClock, sampleRate);
  // Only divider 5 counts here: 4.4e7 gives 2e8 / 4.4e7 = 4.55, so 5 and a rate of 4e7, while the
  // divided clock would land on 5e7.
  if (is_equal_approx(kInterleavedClock / interleaved, kInterleavedRate)) {
    sampleRate = kInterleavedRate;
    return AdcModeKXC::Interleaved;
  }
  sampleRate = kDividedClock / dividerOf(kDividedClock, sampleRate);
  return AdcModeKXC::Divided;
}

uint32_t recordLengthSamplesKXC(uint32_t samples, bool singleChannel, uint32_t extraSamples) {
  // Summed and doubled in 64 bits, so a request past the memory cannot wrap
  // around into a small one.
  uint64_t words = uint64_t{samples} + extraSamples;
  if (!singleChannel)
    words *= 2;
  if (words < kLeastWords)
    words = kLeastWords;
  else
    words = (words + kWordGranule - 1) / kWordGranule * kWordGranule;
  // The memory size is itself a multiple of 8, so rounding up cannot push a fitting request over
  // it.
  if (words > kMemoryWordsKXC)
    throw std::out_of_range("");
  return static_cast<uint32_t>(words);
}

}  // namespace Zorvan
