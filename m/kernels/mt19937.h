#pragma once
// MT19937 with 32-bit state words, producing its outputs a block of 624 at a
// time: one pass twists the whole state and tempers every word, which the
// vector bodies do several words at once. The sequence for a seed is that of
// std::mt19937.

#include <cstdint>

namespace Zorvan::M {

constexpr int kMtWords = 624;

// state: the seeded state; twisted in place, the block's 624 outputs go to out.
void mtBlockGeneric(uint32_t* state, uint32_t* out);
void mtBlockSse42(uint32_t* state, uint32_t* out);
void mtBlockAvx2Fma3(uint32_t* state, uint32_t* out);
void mtBlockAvx512(uint32_t* state, uint32_t* out);

void mtSeed(uint32_t* state, uint32_t seed);

}  // namespace Zorvan::M
