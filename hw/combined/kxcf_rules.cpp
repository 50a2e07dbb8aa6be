/*
 * Works out the numbers used to line up the samples of combined instruments: sync edge positions,
 * counter differences, remainders and latency corrections. The functions keep no state, so they
 * need no order of calls. Both edge searches share one template, which turns the raw range into
 * thresholds of the sample type. The families that familyOf derives from product ids choose the
 * correction, and 100 MHz has a table of its own.
 */
#include "combined/kxcf_rules.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <stdexcept>

namespace Zorvan::KXCFRules {

namespace {

// Bit n set means that product id n belongs to KXF; the highest set bit is 38, and the id limit
// also keeps the shift below 64.
constexpr uint64_t kKXFFamilyBits = 0x7583000000;
constexpr uint32_t kFamilyIdLimit = 39;
constexpr uint32_t kKXCId = 22;
constexpr uint32_t kAVCId = 35;
constexpr int64_t kSyncWrap = 65'535;
constexpr double k100MHz = 100'000'000;
constexpr double k50MHz = 50'000'000;
constexpr double k10MHz = 10'000'000;

template <typename Sample>
Sample levelAt(Sample lo, Sample hi, double part) {
  return static_cast<Sample>(static_cast<int64_t>(lo + part * (hi - lo)));
}

// Skips samples while skip holds, then returns the first that hit accepts.
template <typename Sample, typename Skip, typename Hit>
int64_t findAfter(const Sample* samples, uint64_t count, Skip&& skip, Hit&& hit) {
  uint64_t i = 0;
  while (i < count && skip(samples[i]))
    ++i;
  for (; i < count; ++i) {
    if (hit(samples[i]))
      return static_cast<int64_t>(i);
  }
  return -1;
}

template <typename Sample>
int64_t findEdgeOf(const void* raw, uint64_t count, int64_t rawMin, int64_t rawMax, bool rising) {
  const auto* samples = static_cast<const Sample*>(raw);
  const auto lo = static_cast<Sample>(rawMin);
  const auto hi = static_cast<Sample>(rawMax);
  // Two levels give hysteresis: a record that starts high must first drop below the lower one
  // before an edge counts. For uint8 samples over 0 to 255 the levels are 159 and 191, so 200,
  // 100, 170, 195 gives index 3. A record that never drops gives -1.
  if (rising) {
    const Sample low = levelAt(lo, hi, 0.625);
    const Sample high = levelAt(lo, hi, 0.75);
    return findAfter(samples, count, [low](Sample s) { return s >= low; },
                     [high](Sample s) { return s >= high; });
  }
  const Sample high = levelAt(lo, hi, 0.375);
  const Sample low = levelAt(lo, hi, 0.25);
  return findAfter(samples, count, [high](Sample s) { return s <= high; },
                   [low](Sample s) { return s <= low; });
}

int64_t findEdge(DataRawType type, const void* samples, uint64_t count, int64_t rawMin,
                 int64_t rawMax, bool rising) {
  switch (type) {
  case DataRawType::UInt8:
    return findEdgeOf<uint8_t>(samples, count, rawMin, rawMax, rising);
  case DataRawType::UInt16:
    return findEdgeOf<uint16_t>(samples, count, rawMin, rawMax, rising);
  default:
    throw std::invalid_argument("Unknown vt!");
  }
}

bool is100MHz(double rate) {
  // The finite check matters for infinity, which would pass the comparison because its tolerance
  // becomes infinite too.
  return std::isfinite(rate) &&
         std::fabs(rate - k100MHz) <= DBL_EPSILON * std::max(k100MHz, rate);
}

bool isFastClock(uint32_t samplesPerClock) { return samplesPerClock == 4 || samplesPerClock == 8; }

int64_t correctionAt100MHz(Family reference, Family member, uint32_t k, uint32_t K) {
  if (reference == Family::KXF && member == Family::KXF) {
    if (k == 2 && isFastClock(K))
      return -2;
    if (K == 2 && isFastClock(k))
      return 2;
    return 0;
  }
  // Between families only the KXF side's samples per clock count: K when it is the reference, k
  // when it is the member. Swapping the roles is more than a change of sign: 8 gives 4 one way and
  // -3 the other.
  if (reference == Family::KXF && member == Family::KXC)
    return K == 2 ? 6 : isFastClock(K) ? 4 : 0;
  if (reference == Family::KXC && member == Family::KXF)
    return k == 2 ? -5 : isFastClock(k) ? -3 : 0;
  return 0;
}

}  // namespace

Family familyOf(uint32_t productId) {
  if (productId == kKXCId || productId == kAVCId)
    return Family::KXC;
  if (productId < kFamilyIdLimit && ((kKXFFamilyBits >> productId) & 1) != 0)
    return Family::KXF;
  return Family::None;
}

uint64_t nearestEntry(const std::vector<double>& table, double target) {
  // The empty test must come before size() - 1, which would wrap around.
  if (table.empty() || target <= table.front())
    return 0;
  const uint64_t last = table.size() - 1;
  if (target >= table.back() || table.size() < 2)
    return last;
  uint64_t i = 1;
  while (i < last && table[i] < target)
    ++i;
  // For 10, 20, 40 and target 30 the loop stops at index 2; the middle is 30, not above the
  // target, so the tie goes to 2.
  const double middle = (table[i - 1] + table[i]) * 0.5;
  return middle > target ? i - 1 : i;
}

int64_t findRisingEdge(DataRawType type, const void* samples, uint64_t count, int64_t rawMin,
                       int64_t rawMax) {
  return findEdge(type, samples, count, rawMin, rawMax, true);
}

int64_t findFallingEdge(DataRawType type, const void* samples, uint64_t count, int64_t rawMin,
                        int64_t rawMax) {
  return findEdge(type, samples, count, rawMin, rawMax, false);
}

int64_t wrapSyncDifference(int64_t difference) {
  // At most one turn is added or removed, so 40,000 becomes -25,535 and -40,000 becomes 25,535.
  if (difference < -32'767)
    return difference + kSyncWrap;
  if (difference >= 32'768)
    return difference - kSyncWrap;
  return difference;
}

uint64_t euclideanRemainder(int64_t position, uint64_t period) {
  // Periods beyond the signed range are not counters any instrument has;
  // the position then already lies inside one period.
  if (period > static_cast<uint64_t>(INT64_MAX))
    return static_cast<uint64_t>(position);
  const auto signedPeriod = static_cast<int64_t>(period);
  // The signed remainder takes the sign of the position: -3 with period 10 gives -3, which the
  // next line lifts to 7.
  const int64_t remainder = position % signedPeriod;
  return static_cast<uint64_t>(remainder < 0 ? remainder + signedPeriod : remainder);
}

int64_t fixedCorrection(double sampleRate, Family reference, Family member, uint32_t k,
                        uint32_t K) {
  if (is100MHz(sampleRate))
    return correctionAt100MHz(reference, member, k, K);
  // Rates above 50 MHz other than 100 MHz keep a step of 0. At 20 MHz a KXC member gets 5 against
  // a KXF reference, and -5 with the roles swapped.
  int64_t step = 0;
  if (sampleRate <= k10MHz)
    step = 6;
  else if (sampleRate <= k50MHz)
    step = 5;
  if (reference == Family::KXF && member == Family::KXC)
    return step;
  if (reference == Family::KXC && member == Family::KXF)
    return -step;
  return 0;
}

}  // namespace Zorvan::KXCFRules
