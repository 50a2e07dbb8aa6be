#pragma once
// The process-wide option flags as kernels read them. Kernels that pick a
// body at every call test useSSE42() and friends; the flags are single bytes
// read without a lock.

#include <atomic>
#include <cstdint>

namespace Zorvan::M {

// Ids of zorvan_m_getopt and zorvan_m_setopt.
enum class Option : int {
  SSE = 1, SSE2 = 2, SSE3 = 3, SSSE3 = 4, SSE41 = 5, SSE42 = 6, AVX = 7, AVX2 = 8, NEON = 9,
  IPP = 10, FFTW3 = 11, FFTW3F = 12,
  FMA3 = 14, AVX512F = 15, AVX512BW = 16, AVX512DQ = 17, AVX512CD = 18
};
constexpr int optionIdEnd = 19;

namespace Detail {
extern std::atomic<uint8_t> g_optionFlags[optionIdEnd];
}  // namespace Detail

inline bool optionOn(Option option) {
  return Detail::g_optionFlags[static_cast<int>(option)].load(std::memory_order_relaxed) != 0;
}

inline void setOptionFlag(Option option, bool on) {
  Detail::g_optionFlags[static_cast<int>(option)].store(on ? 1 : 0, std::memory_order_relaxed);
}

// The instruction sets a kernel body is built for, and the options that
// must all be on before a body of that set may run.
enum class Isa { Generic, SSE42, AVX, AVX2FMA3, AVX512FCD, AVX512BW };

inline bool useSSE42() { return optionOn(Option::SSE42); }
inline bool useAVX() { return optionOn(Option::AVX); }
inline bool useAVX2FMA3() { return optionOn(Option::AVX2) && optionOn(Option::FMA3); }
inline bool useAVX512FCD() { return optionOn(Option::AVX512F) && optionOn(Option::AVX512CD); }
inline bool useAVX512BW() { return optionOn(Option::AVX512F) && optionOn(Option::AVX512BW); }

inline bool isaEnabled(Isa isa) {
  switch (isa) {
  case Isa::Generic: return true;
  case Isa::SSE42: return useSSE42();
  case Isa::AVX: return useAVX();
  case Isa::AVX2FMA3: return useAVX2FMA3();
  case Isa::AVX512FCD: return useAVX512FCD();
  case Isa::AVX512BW: return useAVX512BW();
  }
  return false;
}

}  // namespace Zorvan::M
