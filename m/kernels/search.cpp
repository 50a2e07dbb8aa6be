// Level, band and bit-mask searches: the plain loops, the choice of body and
// the exports.
#include "search.h"
#include "search_bodies.h"
#include "option_flags.h"

#include <zorvan/m.h>

#include <type_traits>

namespace Zorvan::M {
namespace {

// The match is a template argument so that each loop compares in one way,
// with no choice of comparison per sample.
template <typename T, Match M>
uint64_t scan(const T* data, uint64_t count, uint64_t from, Condition<T> c) {
  // Rebuilding the condition with the constant M lets the compiler settle the switch in holds()
  // once; c.match is ignored here, so the caller must choose the M that equals it.
  const Condition<T> fixed{M, c.lower, c.upper};
  for (uint64_t i = from; i < count; ++i)
    if (fixed.holds(data[i]))
      return i;
  return count;
}

}  // namespace

SearchIsa SearchIsa::fromOptions() { return {useSSE42(), useAVX2FMA3()}; }

// Turns the run-time match into a template argument once per call, before the loop starts. The
// block searches also call this for the samples after their last whole block, with from set to the
// first of them.
template <typename T>
uint64_t scanSamples(const T* data, uint64_t count, uint64_t from, Condition<T> condition) {
  switch (condition.match) {
    case Match::AtOrAbove: return scan<T, Match::AtOrAbove>(data, count, from, condition);
    case Match::Above: return scan<T, Match::Above>(data, count, from, condition);
    case Match::AtOrBelow: return scan<T, Match::AtOrBelow>(data, count, from, condition);
    case Match::Below: return scan<T, Match::Below>(data, count, from, condition);
    case Match::Inside: return scan<T, Match::Inside>(data, count, from, condition);
    case Match::Outside: return scan<T, Match::Outside>(data, count, from, condition);
  }
  // Reached only if match holds none of the six enumerators; the answer is then the same as for no
  // match.
  return count;
}

template <typename T>
uint64_t findFirst(const T* data, uint64_t count, uint64_t from, Condition<T> condition,
                   SearchIsa isa) {
  if (from >= count)
    return count;
  // Tested before SSE4.2, which would otherwise take this case whenever both flags are on. Passing
  // only condition.lower loses nothing, as a level match keeps its level in both bounds.
  if constexpr (std::is_same_v<T, uint16_t>) {
    if (isa.avx2 && condition.match == Match::AtOrAbove)
      return blockSearchAtOrAboveAvx2(data, count, from, condition.lower);
  }
  // blockSearchSse42 has overloads for these two types only, so the call must be discarded at
  // compile time for the others, which go on to scanSamples whatever isa says.
  if constexpr (std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>) {
    if (isa.sse42)
      return blockSearchSse42(data, count, from, condition);
  }
  return scanSamples(data, count, from, condition);
}

// The template bodies are defined in this file, so a sample type used from another unit needs its
// line here to link.
#define ZORVAN_M_SEARCH_TYPE(T)                                                            \
  template uint64_t scanSamples<T>(const T*, uint64_t, uint64_t, Condition<T>);           \
  template uint64_t findFirst<T>(const T*, uint64_t, uint64_t, Condition<T>, SearchIsa);
ZORVAN_M_SEARCH_TYPE(int16_t)
ZORVAN_M_SEARCH_TYPE(uint8_t)
ZORVAN_M_SEARCH_TYPE(uint16_t)
ZORVAN_M_SEARCH_TYPE(float)
ZORVAN_M_SEARCH_TYPE(double)
#undef ZORVAN_M_SEARCH_TYPE

}  // namespace Zorvan::M

using namespace Zorvan::M;

namespace {

// Writes the first match at or after *position, count when there is none.
template <typename T>
int searchExport(const T* data, uint64_t count, uint64_t* position, Condition<T> condition) {
  *position = findFirst(data, count, *position, condition, SearchIsa::fromOptions());
  // The status is 0 with or without a match; the caller tells them apart by comparing *position
  // with count. To get the next match it passes the found index plus one: for {1, 5, 3, 7} and x
  // >= 5, starting at 0 gives 1, starting at 2 gives 3.
  return 0;
}

}  // namespace

// The band exports take upper before lower, while Condition takes lower first. Both have type T,
// so the compiler would not notice a mixed-up order.
#define ZORVAN_M_SEARCH_EXPORTS(T, type)                                                       \
  int zorvan_m_index_gte_##type(const T* data, uint64_t count, T level, uint64_t* position) { \
    return searchExport(data, count, position, Condition<T>::atOrAbove(level));               \
  }                                                                                            \
  int zorvan_m_index_gt_##type(const T* data, uint64_t count, T level, uint64_t* position) {  \
    return searchExport(data, count, position, Condition<T>::above(level));                   \
  }                                                                                            \
  int zorvan_m_index_lte_##type(const T* data, uint64_t count, T level, uint64_t* position) { \
    return searchExport(data, count, position, Condition<T>::atOrBelow(level));               \
  }                                                                                            \
  int zorvan_m_index_lt_##type(const T* data, uint64_t count, T level, uint64_t* position) {  \
    return searchExport(data, count, position, Condition<T>::below(level));                   \
  }                                                                                            \
  int zorvan_m_index_in_##type(const T* data, uint64_t count, T upper, T lower,              \
                               uint64_t* position) {                                          \
    return searchExport(data, count, position, Condition<T>::inside(lower, upper));           \
  }                                                                                            \
  int zorvan_m_index_out_##type(const T* data, uint64_t count, T upper, T lower,             \
                                uint64_t* position) {                                         \
    return searchExport(data, count, position, Condition<T>::outside(lower, upper));          \
  }
ZORVAN_M_SEARCH_EXPORTS(int16_t, i16)
ZORVAN_M_SEARCH_EXPORTS(uint8_t, u8)
ZORVAN_M_SEARCH_EXPORTS(uint16_t, u16)
ZORVAN_M_SEARCH_EXPORTS(float, f32)
ZORVAN_M_SEARCH_EXPORTS(double, f64)
#undef ZORVAN_M_SEARCH_EXPORTS

int zorvan_m_bit_mask_test_u16(const uint16_t* data, uint64_t count, uint16_t mask,
                               uint16_t value, uint64_t* position) {
  // A sample matches when its bits under mask equal value: with mask 0x06 and value 0x04, 0x0D
  // matches because 0x0D & 0x06 is 0x04. A value with a bit outside mask matches nothing, so the
  // result is count.
  uint64_t i = *position;
  while (i < count && (data[i] & mask) != value)
    ++i;
  *position = i < count ? i : count;
  return 0;
}
