#pragma once

#include <cstdint>

namespace Zorvan::M {

// What a level or band search looks for in a sample x.
enum class Match : uint8_t {
  AtOrAbove,  // x >= level
  Above,      // x > level
  AtOrBelow,  // x <= level
  Below,      // x < level
  Inside,     // lower <= x <= upper
  Outside,    // x < lower or x > upper
};

// A search condition in the sample type. The four level matches keep their
// level in both bounds. Comparisons are those of T, so a NaN meets nothing.
template <typename T>
struct Condition {
  Match match;
  T lower;
  T upper;

  static Condition atOrAbove(T level) { return {Match::AtOrAbove, level, level}; }
  static Condition above(T level) { return {Match::Above, level, level}; }
  static Condition atOrBelow(T level) { return {Match::AtOrBelow, level, level}; }
  static Condition below(T level) { return {Match::Below, level, level}; }
  static Condition inside(T lower, T upper) { return {Match::Inside, lower, upper}; }
  static Condition outside(T lower, T upper) { return {Match::Outside, lower, upper}; }

  bool holds(T x) const {
    switch (match) {
      case Match::AtOrAbove: return x >= lower;
      case Match::Above: return x > lower;
      case Match::AtOrBelow: return x <= lower;
      case Match::Below: return x < lower;
      case Match::Inside: return lower <= x && x <= upper;
      case Match::Outside: return x < lower || x > upper;
    }
    return false;
  }
};

// The block-search bodies that one kernel call may use. A kernel reads the
// option flags once, at its start, and passes this choice to every scan it
// makes, so one call never mixes bodies of two settings.
struct SearchIsa {
  bool sse42 = false;
  bool avx2 = false;  // "Use AVX2" and "Use FMA3" both on

  static SearchIsa fromOptions();
};

// The first index in [from, count) whose sample meets the condition, or count
// when there is none (also when from >= count). The u8 and u16 forms run the
// block searches that isa allows; every body gives the same index.
// Instantiated for int16_t, uint8_t, uint16_t, float and double.
template <typename T>
uint64_t findFirst(const T* data, uint64_t count, uint64_t from, Condition<T> condition,
                   SearchIsa isa);

}  // namespace Zorvan::M
