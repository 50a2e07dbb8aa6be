#pragma once
// MT19937 with 32-bit state words, producing its outputs a block of 624 at a
// time: one pass twists the whole state and tempers every word, which the
// vector bodies do several words at once. The sequence for a seed is that of
// std::mt19937.

#include "kernels/kernel_table.h"

#include <cstdint>
#include <random>

namespace Zorvan::M {

constexpr int kMtWords = 624;

// state: the seeded state; twisted in place, the block's 624 outputs go to out.
void mtBlockGeneric(uint32_t* state, uint32_t* out);
void mtBlockSse42(uint32_t* state, uint32_t* out);
void mtBlockAvx2Fma3(uint32_t* state, uint32_t* out);
void mtBlockAvx512(uint32_t* state, uint32_t* out);

void mtSeed(uint32_t* state, uint32_t seed);

// Consecutive blocks of outputs from one seed, through the body the kernel
// table holds when the generator is made.
class MtBlocks {
 public:
  explicit MtBlocks(uint32_t seed, MtBlockBody body = g_kernelTable.mtBlock.load(std::memory_order_relaxed))
      : m_body(body) {
    mtSeed(m_state, seed);
  }

  // The next kMtWords outputs; valid until the next call.
  const uint32_t* next() {
    m_body(m_state, m_out);
    return m_out;
  }

 private:
  MtBlockBody m_body;
  alignas(64) uint32_t m_state[kMtWords];
  alignas(64) uint32_t m_out[kMtWords];
};

// The outputs one at a time, for the standard distributions. The result type
// is std::mt19937's, so a distribution takes the same path through its
// algorithm as with that engine.
class MtEngine {
 public:
  using result_type = std::mt19937::result_type;

  explicit MtEngine(uint32_t seed) : m_blocks(seed) {}

  static constexpr result_type min() { return 0; }
  static constexpr result_type max() { return 0xffffffffu; }

  result_type operator()() {
    if (m_next == kMtWords) {
      m_block = m_blocks.next();
      m_next = 0;
    }
    return m_block[m_next++];
  }

 private:
  MtBlocks m_blocks;
  const uint32_t* m_block = nullptr;
  int m_next = kMtWords;
};

}  // namespace Zorvan::M
