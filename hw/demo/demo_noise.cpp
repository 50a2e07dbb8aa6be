#include "demo_noise.h"

#include "demo_sample_kernels.h"
#include "parallel_for.h"

#include <algorithm>
#include <atomic>
#include <chrono>

namespace Zorvan::DemoNoise {
namespace {

// Every block takes its own run of stream numbers, so two blocks never share
// one even when the clock reads the same for both.
std::atomic<uint64_t> s_nextStream{0};

// A bijective 64-bit mix (the splitmix64 finaliser): nearby inputs give
// unrelated outputs.
uint64_t mix(uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Seeds for the consecutive pieces of one block: distinct from each other
// and, with overwhelming likelihood, from every other block's (other channels
// filled at the same instant included).
class PieceSeeds {
 public:
  explicit PieceSeeds(uint64_t count)
      : m_first(s_nextStream.fetch_add(count, std::memory_order_relaxed)),
        m_base(static_cast<uint32_t>(
            mix(static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count()) ^
                mix(m_first)) >>
            32)) {}

  // The stream number enters unmixed, so the pieces of one block (fewer than
  // 2^32) always get distinct seeds.
  uint32_t operator[](uint64_t piece) const {
    return m_base + static_cast<uint32_t>(m_first + piece);
  }

 private:
  uint64_t m_first;
  uint32_t m_base;
};

template <typename T>
void addInPieces(T* data, uint64_t count, T amplitude, T min, T max) {
  if (count <= kPieceSamples) {
    DemoKernels::addNoise(data, count, amplitude, min, max, nullptr);
    return;
  }
  const uint64_t pieces = (count + kPieceSamples - 1) / kPieceSamples;
  const PieceSeeds seeds(pieces);
  Tp::parallel_for(nullptr, 0, Tp::Span{pieces}, 1, [&](uint64_t piece) {
    const uint64_t first = piece * kPieceSamples;
    const uint32_t seed = seeds[piece];
    DemoKernels::addNoise(data + first, std::min(kPieceSamples, count - first), amplitude, min,
                          max, &seed);
  });
}

}  // namespace

void add(uint8_t* data, uint64_t count, uint8_t amplitude, uint8_t min, uint8_t max) {
  addInPieces(data, count, amplitude, min, max);
}
void add(uint16_t* data, uint64_t count, uint16_t amplitude, uint16_t min, uint16_t max) {
  addInPieces(data, count, amplitude, min, max);
}
void add(float* data, uint64_t count, float amplitude, float min, float max) {
  addInPieces(data, count, amplitude, min, max);
}

}  // namespace Zorvan::DemoNoise
