#pragma once
// The block step of MT19937 written once for any lane count: Word is
// uint32_t or a vector of uint32_t lanes. Included by each body's file and
// compiled for that file's instruction set, so everything here has internal
// linkage: no body may pick up another file's copy.

#include "kernels/mt19937.h"

#include <cstring>

namespace Zorvan::M {
namespace {

template <int Lanes>
struct MtLanes {
  typedef uint32_t type __attribute__((vector_size(Lanes * 4)));
};

template <class Word>
Word loadWords(const uint32_t* p) {
  Word w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

template <class Word>
void storeWords(uint32_t* p, Word w) {
  std::memcpy(p, &w, sizeof w);
}

template <class Word>
Word twistWord(Word current, Word following, Word far) {
  const Word y = (current & 0x80000000u) | (following & 0x7fffffffu);
  const Word odd = y & 1u;
  return far ^ (y >> 1) ^ ((Word{} - odd) & 0x9908b0dfu);
}

template <class Word>
Word temperWord(Word y) {
  y ^= y >> 11;
  y ^= (y << 7) & 0x9d2c5680u;
  y ^= (y << 15) & 0xefc60000u;
  return y ^ (y >> 18);
}

// Word k of the new state takes old words k and k + 1 and word k + 397, which
// is old below k = 227 and, wrapping round, a new one from there on, at least
// 227 words behind: a run of up to 16 words never reads one it writes.
template <class Word>
void mtBlockWith(uint32_t* mt, uint32_t* out) {
  constexpr int kLanes = sizeof(Word) / sizeof(uint32_t);
  constexpr int kFar = 397;
  constexpr int kWrap = kMtWords - kFar;
  const auto scalar = [mt, out](int k) {
    mt[k] = twistWord<uint32_t>(mt[k], mt[(k + 1) % kMtWords], mt[(k + kFar) % kMtWords]);
    out[k] = temperWord<uint32_t>(mt[k]);
  };
  const auto run = [mt, out](int k, int farAt) {
    const Word w = twistWord<Word>(loadWords<Word>(mt + k), loadWords<Word>(mt + k + 1),
                                   loadWords<Word>(mt + farAt));
    storeWords(mt + k, w);
    storeWords(out + k, temperWord<Word>(w));
  };
  int k = 0;
  for (; k + kLanes <= kWrap; k += kLanes)
    run(k, k + kFar);
  for (; k < kWrap; ++k)
    scalar(k);
  // The last word pairs with the new word 0: it stays scalar.
  for (; k + kLanes <= kMtWords - 1; k += kLanes)
    run(k, k - kWrap);
  for (; k < kMtWords; ++k)
    scalar(k);
}

}  // namespace
}  // namespace Zorvan::M
