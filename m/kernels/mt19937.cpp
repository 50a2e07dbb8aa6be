/*
 * Seeds the 624-word state and provides the block body that works on one word at a time.
 */
#include "kernels/mt19937_block.h"

namespace Zorvan::M {

void mtSeed(uint32_t* state, uint32_t seed) {
  state[0] = seed;
  for (uint32_t k = 1; k < kMtWords; ++k)
    state[k] = 1812433253u * (state[k - 1] ^ (state[k - 1] >> 30)) + k;
}

void mtBlockGeneric(uint32_t* state, uint32_t* out) { mtBlockWith<uint32_t>(state, out); }

}  // namespace Zorvan::M
