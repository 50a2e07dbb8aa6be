/*
 * Splits interleaved samples into one array per channel and gathers evenly spaced samples out of a
 * larger array. The per-channel entry points put their destination pointers into a local array,
 * ask the option flags which instruction sets may be used, and hand the whole block to a single
 * body, with deinterleaveGeneric as the last choice. Five and six channels go straight to
 * deinterleaveByTranspose without asking. The strided entry point at the end shares none of this
 * and copies raw bytes for a sample size known only at run time. The entry points return 0 on
 * every path.
 */
#include "kernels/deinterleave.h"
#include "option_flags.h"

#include <zorvan/m.h>

#include <cstring>

namespace Zorvan::M {

template <int Channels, class T>
void deinterleaveGeneric(const T* src, int count, T* const* dst) {
  // Leaves before dst is read, so an empty block does not touch the pointer array.
  if (count <= 0)
    return;
  // Local copies: a store through a byte pointer could otherwise change
  // dst[k] as far as the compiler knows, forcing a reload per sample.
  T* out[Channels];
  for (int k = 0; k < Channels; ++k)
    out[k] = dst[k];
  // count is in samples, not frames. With 3 channels and count 11 there are 3 frames and rest is
  // 2, so src[9] and src[10] become element 3 of channels 0 and 1, while channel 2 gets just 3
  // samples. The first rest channels therefore need room for frames + 1 samples.
  const int frames = count / Channels;
  const int rest = count - Channels * frames;
  for (int j = 0; j < frames; ++j) {
    for (int k = 0; k < Channels; ++k)
      out[k][j] = src[Channels * j + k];
  }
  for (int k = 0; k < rest; ++k)
    out[k][frames] = src[Channels * frames + k];
}

// The header only declares the template, so these instantiations are what the vector bodies in
// other files link against through deinterleaveGenericPart. A new channel count or sample type
// needs its own line here.
template void deinterleaveGeneric<2>(const uint8_t*, int, uint8_t* const*);
template void deinterleaveGeneric<3>(const uint8_t*, int, uint8_t* const*);
template void deinterleaveGeneric<4>(const uint8_t*, int, uint8_t* const*);
template void deinterleaveGeneric<5>(const uint8_t*, int, uint8_t* const*);
template void deinterleaveGeneric<6>(const uint8_t*, int, uint8_t* const*);
template void deinterleaveGeneric<2>(const uint16_t*, int, uint16_t* const*);
template void deinterleaveGeneric<3>(const uint16_t*, int, uint16_t* const*);
template void deinterleaveGeneric<4>(const uint16_t*, int, uint16_t* const*);
template void deinterleaveGeneric<5>(const uint16_t*, int, uint16_t* const*);
template void deinterleaveGeneric<6>(const uint16_t*, int, uint16_t* const*);

namespace {

// stride counts elements, not bytes. Going through memcpy with a constant size allows unaligned
// addresses and samples of any type of that width, and still lets the compiler use a plain load
// and store.
template <class Element>
void copyStrided(const unsigned char* from, uint64_t stride, uint64_t count, unsigned char* to) {
  for (uint64_t i = 0; i < count; ++i) {
    Element element;
    std::memcpy(&element, from + i * stride * sizeof(Element), sizeof element);
    std::memcpy(to + i * sizeof(Element), &element, sizeof element);
  }
}

}  // namespace
}  // namespace Zorvan::M

using namespace Zorvan::M;

int zorvan_m_deinterleave2_u8(const uint8_t* src, int count, uint8_t* dst1, uint8_t* dst2) {
  uint8_t* const dst[] = {dst1, dst2};
  if (useAVX2FMA3())
    deinterleave2U8Avx2Fma3(src, count, dst);
  else if (useSSE42())
    deinterleave2U8Sse42(src, count, dst);
  else
    deinterleaveGeneric<2>(src, count, dst);
  return 0;
}

int zorvan_m_deinterleave3_u8(const uint8_t* src, int count, uint8_t* dst1, uint8_t* dst2,
                              uint8_t* dst3) {
  uint8_t* const dst[] = {dst1, dst2, dst3};
  if (useSSE42())
    deinterleave3U8Sse42(src, count, dst);
  else
    deinterleaveGeneric<3>(src, count, dst);
  return 0;
}

int zorvan_m_deinterleave4_u8(const uint8_t* src, int count, uint8_t* dst1, uint8_t* dst2,
                              uint8_t* dst3, uint8_t* dst4) {
  uint8_t* const dst[] = {dst1, dst2, dst3, dst4};
  // The first flag that is set wins, so the tests run from the widest vectors to the narrowest;
  // testing SSE4.2 first would hide the wider bodies on a machine that has them all.
  if (useAVX512BW())
    deinterleave4U8Avx512Bw(src, count, dst);
  else if (useAVX2FMA3())
    deinterleave4U8Avx2Fma3(src, count, dst);
  else if (useSSE42())
    deinterleave4U8Sse42(src, count, dst);
  else
    deinterleaveGeneric<4>(src, count, dst);
  return 0;
}

int zorvan_m_deinterleave5_u8(const uint8_t* src, int count, uint8_t* dst1, uint8_t* dst2,
                              uint8_t* dst3, uint8_t* dst4, uint8_t* dst5) {
  uint8_t* const dst[] = {dst1, dst2, dst3, dst4, dst5};
  // The template argument must match the length of dst, since the callee gets only a pointer and
  // cannot check it.
  deinterleaveByTranspose<5>(src, count, dst);
  return 0;
}

int zorvan_m_deinterleave6_u8(const uint8_t* src, int count, uint8_t* dst1, uint8_t* dst2,
                              uint8_t* dst3, uint8_t* dst4, uint8_t* dst5, uint8_t* dst6) {
  uint8_t* const dst[] = {dst1, dst2, dst3, dst4, dst5, dst6};
  deinterleaveByTranspose<6>(src, count, dst);
  return 0;
}

int zorvan_m_deinterleave2_u16(const uint16_t* src, int count, uint16_t* dst1, uint16_t* dst2) {
  uint16_t* const dst[] = {dst1, dst2};
  if (useSSE42())
    deinterleave2U16Sse42(src, count, dst);
  else
    deinterleaveGeneric<2>(src, count, dst);
  return 0;
}

int zorvan_m_deinterleave3_u16(const uint16_t* src, int count, uint16_t* dst1, uint16_t* dst2,
                               uint16_t* dst3) {
  uint16_t* const dst[] = {dst1, dst2, dst3};
  if (useSSE42())
    deinterleave3U16Sse42(src, count, dst);
  else
    deinterleaveGeneric<3>(src, count, dst);
  return 0;
}

int zorvan_m_deinterleave4_u16(const uint16_t* src, int count, uint16_t* dst1, uint16_t* dst2,
                               uint16_t* dst3, uint16_t* dst4) {
  uint16_t* const dst[] = {dst1, dst2, dst3, dst4};
  if (useSSE42())
    deinterleave4U16Sse42(src, count, dst);
  else
    deinterleaveGeneric<4>(src, count, dst);
  return 0;
}

int zorvan_m_deinterleave5_u16(const uint16_t* src, int count, uint16_t* dst1, uint16_t* dst2,
                               uint16_t* dst3, uint16_t* dst4, uint16_t* dst5) {
  uint16_t* const dst[] = {dst1, dst2, dst3, dst4, dst5};
  deinterleaveByTranspose<5>(src, count, dst);
  return 0;
}

int zorvan_m_deinterleave6_u16(const uint16_t* src, int count, uint16_t* dst1, uint16_t* dst2,
                               uint16_t* dst3, uint16_t* dst4, uint16_t* dst5, uint16_t* dst6) {
  uint16_t* const dst[] = {dst1, dst2, dst3, dst4, dst5, dst6};
  deinterleaveByTranspose<6>(src, count, dst);
  return 0;
}

// first, stride and count are in samples and are scaled by size to get bytes. With first 1, stride
// 3, count 4 and size 2, the samples at bytes 2, 8, 14 and 20 of src land at bytes 0, 2, 4 and 6
// of dst. A stride of 0 repeats one sample count times. The two ranges must not overlap, as memcpy
// is used throughout.
int zorvan_m_deinterleave(const void* src, uint64_t first, uint64_t stride, uint64_t count,
                          uint64_t size, void* dst) {
  const auto* from = static_cast<const unsigned char*>(src) + first * size;
  auto* to = static_cast<unsigned char*>(dst);
  if (count == 0)
    return 0;
  // Holds for stride 1, where the samples are adjacent and one copy does it, and for size 0 with
  // whatever stride, where the copy has length 0.
  if (stride * size == size) {
    std::memcpy(to, from, count * size);
    return 0;
  }
  // The common sample sizes get a loop the compiler can keep in registers.
  switch (size) {
  case 1: copyStrided<uint8_t>(from, stride, count, to); break;
  case 2: copyStrided<uint16_t>(from, stride, count, to); break;
  case 4: copyStrided<uint32_t>(from, stride, count, to); break;
  case 8: copyStrided<uint64_t>(from, stride, count, to); break;
  // Other sizes, such as 3 or 16 bytes, take the same steps with a length the compiler does not
  // know.
  default:
    for (uint64_t i = 0; i < count; ++i)
      std::memcpy(to + i * size, from + i * stride * size, size);
  }
  return 0;
}
