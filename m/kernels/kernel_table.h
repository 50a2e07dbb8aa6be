#pragma once
// Kernels with several bodies whose export calls whatever body its slot
// holds. The slots start with the generic bodies and are re-chosen from the
// option flags by selectKernels; a kernel running during a re-selection
// runs one whole body, the old or the new one.

#include "kernels/cosine.h"
#include "kernels/piecewise_waves.h"

#include <atomic>
#include <cstdint>

namespace Zorvan::M {

template <class T>
using AbsBody = void (*)(const T* src, T* dst, uint64_t count);
// The scale and offset have the destination's type.
template <class Source, class Destination>
using ConvertBody = void (*)(const Source* src, Destination* dst, uint64_t count,
                             Destination scale, Destination offset);
template <class T>
using ClipBody = void (*)(const T* src, T* dst, uint64_t count, T min, T max);
template <class T>
using ShiftClipBody = void (*)(const T* src, T* dst, uint64_t count, uint32_t shift, T min, T max);
template <class T>
using AddNoiseBody = void (*)(T* data, uint64_t count, T amplitude, T min, T max, uint32_t seed);
template <class T>
using NoiseBody = void (*)(T* out, uint64_t count, T min, T max, uint32_t seed);

template <class T>
using CosineRunBody = void (*)(T* out, uint64_t first, uint64_t end, const CosineRun<T>& run);

template <class T>
using SquareRunBody = void (*)(T* out, uint64_t first, uint64_t end, const SquareRun<T>& run);
template <class T>
using TriangleRunBody = void (*)(T* out, uint64_t first, uint64_t end, const TriangleRun<T>& run);

// Twists an MT19937 state of 624 words and writes the block's 624 outputs.
using MtBlockBody = void (*)(uint32_t* state, uint32_t* out);

struct KernelTable {
  std::atomic<AbsBody<float>> absF32;
  std::atomic<AbsBody<double>> absF64;
  std::atomic<ConvertBody<int8_t, float>> convertI8F32;
  std::atomic<ConvertBody<int16_t, float>> convertI16F32;
  std::atomic<ConvertBody<int32_t, float>> convertI32F32;
  std::atomic<ConvertBody<int64_t, float>> convertI64F32;
  std::atomic<ConvertBody<uint8_t, float>> convertU8F32;
  std::atomic<ConvertBody<uint16_t, float>> convertU16F32;
  std::atomic<ConvertBody<uint32_t, float>> convertU32F32;
  std::atomic<ConvertBody<uint64_t, float>> convertU64F32;
  std::atomic<ConvertBody<int8_t, double>> convertI8F64;
  std::atomic<ConvertBody<int16_t, double>> convertI16F64;
  std::atomic<ConvertBody<int32_t, double>> convertI32F64;
  std::atomic<ConvertBody<int64_t, double>> convertI64F64;
  std::atomic<ConvertBody<uint8_t, double>> convertU8F64;
  std::atomic<ConvertBody<uint16_t, double>> convertU16F64;
  std::atomic<ConvertBody<uint32_t, double>> convertU32F64;
  std::atomic<ConvertBody<uint64_t, double>> convertU64F64;
  std::atomic<ConvertBody<float, double>> convertF32F64;
  std::atomic<ConvertBody<double, float>> convertF64F32;
  std::atomic<ShiftClipBody<uint8_t>> shrClipU8;
  std::atomic<ShiftClipBody<uint16_t>> shrClipU16;
  std::atomic<MtBlockBody> mtBlock;
  std::atomic<AddNoiseBody<int16_t>> addNoiseI16;
  std::atomic<AddNoiseBody<uint8_t>> addNoiseU8;
  std::atomic<AddNoiseBody<uint16_t>> addNoiseU16;
  std::atomic<AddNoiseBody<float>> addNoiseF32;
  std::atomic<AddNoiseBody<double>> addNoiseF64;
  std::atomic<NoiseBody<float>> noiseF32;
  std::atomic<NoiseBody<double>> noiseF64;
  std::atomic<ClipBody<uint8_t>> clipU8;
  std::atomic<ClipBody<uint16_t>> clipU16;
  std::atomic<NoiseBody<int16_t>> noiseI16;
  std::atomic<NoiseBody<uint8_t>> noiseU8;
  std::atomic<NoiseBody<uint16_t>> noiseU16;
  std::atomic<CosineRunBody<int16_t>> cosineRunI16;
  std::atomic<CosineRunBody<uint8_t>> cosineRunU8;
  std::atomic<CosineRunBody<uint16_t>> cosineRunU16;
  std::atomic<CosineRunBody<float>> cosineRunF32;
  std::atomic<CosineRunBody<double>> cosineRunF64;
  std::atomic<SquareRunBody<int16_t>> squareRunI16;
  std::atomic<SquareRunBody<uint8_t>> squareRunU8;
  std::atomic<SquareRunBody<uint16_t>> squareRunU16;
  std::atomic<SquareRunBody<float>> squareRunF32;
  std::atomic<SquareRunBody<double>> squareRunF64;
  std::atomic<TriangleRunBody<int16_t>> triangleRunI16;
  std::atomic<TriangleRunBody<uint8_t>> triangleRunU8;
  std::atomic<TriangleRunBody<uint16_t>> triangleRunU16;
  std::atomic<TriangleRunBody<float>> triangleRunF32;
  std::atomic<TriangleRunBody<double>> triangleRunF64;
};

extern KernelTable g_kernelTable;

// Re-chooses every slot from the option flags: the absolute-value slots,
// then the conversions, then shift-and-clamp and the clips, then the noise generator, then the
// cosine, square and triangle runs. Takes no lock.
void selectKernels();

// What a table-dispatched export does: one call through its slot, status 0.
template <class Body, class... Args>
inline int callSlot(const std::atomic<Body>& slot, Args... args) {
  slot.load(std::memory_order_relaxed)(args...);
  return 0;
}

}  // namespace Zorvan::M
