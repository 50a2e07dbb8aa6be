/*
 * Decides which body each kernel slot points at. The table g_kernelTable is the shared state: it
 * starts out holding generic bodies, selectKernels rewrites it slot by slot from the option flags,
 * and exports read it through callSlot on every call. Each select function covers one family of
 * kernels and hands choose a list of candidates in rising order of preference. The flags are read
 * only while selecting, so a changed flag has no effect on these slots until selectKernels runs
 * again.
 */
#include "kernels/kernel_table.h"
#include "kernels/abs.h"
#include "kernels/clip.h"
#include "kernels/cosine.h"
#include "kernels/convert.h"
#include "kernels/mt19937.h"
#include "kernels/noise.h"
#include "kernels/piecewise_waves.h"
#include "kernels/shift_clip.h"
#include "option_flags.h"

namespace Zorvan::M {
namespace {

// One candidate for a slot: a body and the option that must be on for it to be taken. Lists of
// these put the generic body first and the most preferred one last, because choose lets later
// entries override earlier ones.
template <class Body>
struct Variant {
  // Compared against the option flags at selection time only; the body itself does not check it
  // when called.
  Isa isa;
  Body body;
};

// Stores the last variant whose options are on; the first is the generic
// body, which always is.
template <class Body, std::size_t N>
void choose(std::atomic<Body>& slot, const Variant<Body> (&variants)[N]) {
  // Starting from entry 0 means the slot gets a callable body even when every vector option is
  // off.
  Body chosen = variants[0].body;
  for (const Variant<Body>& variant : variants) {
    // Each option is tested by itself and the loop does not stop at the first one that is off.
    // With SSE42 off and AVX2FMA3 on, the AVX2FMA3 body is still taken.
    if (isaEnabled(variant.isa))
      chosen = variant.body;
  }
  // The single store after the loop keeps the intermediate choices out of sight of running
  // kernels. Relaxed order is enough because the pointer leads to code, not to data that another
  // thread has to see written first.
  slot.store(chosen, std::memory_order_relaxed);
}

// For slots with no vector body. Body is deduced from both arguments, so a function whose
// signature differs from the slot's type does not compile.
template <class Body>
void chooseGeneric(std::atomic<Body>& slot, Body generic) {
  slot.store(generic, std::memory_order_relaxed);
}

// AVX is the highest step here: with the AVX2 or AVX-512 options on as well, these two slots still
// take the AVX bodies.
void selectAbsolute() {
  choose(g_kernelTable.absF32, {Variant<AbsBody<float>>{Isa::Generic, absF32Generic},
                                {Isa::AVX, absF32Avx}});
  choose(g_kernelTable.absF64, {Variant<AbsBody<double>>{Isa::Generic, absF64Generic},
                                {Isa::AVX, absF64Avx}});
}

// Only conversions from uint8_t and uint16_t have vector bodies. The other fourteen slots are
// given the pointer they already hold from the table's initializer, so selection never changes
// them.
void selectConversions() {
  chooseGeneric(g_kernelTable.convertI8F32, convertGeneric<int8_t, float>);
  chooseGeneric(g_kernelTable.convertI16F32, convertGeneric<int16_t, float>);
  chooseGeneric(g_kernelTable.convertI32F32, convertGeneric<int32_t, float>);
  chooseGeneric(g_kernelTable.convertI64F32, convertGeneric<int64_t, float>);
  chooseGeneric(g_kernelTable.convertU32F32, convertGeneric<uint32_t, float>);
  chooseGeneric(g_kernelTable.convertU64F32, convertGeneric<uint64_t, float>);
  chooseGeneric(g_kernelTable.convertI8F64, convertGeneric<int8_t, double>);
  chooseGeneric(g_kernelTable.convertI16F64, convertGeneric<int16_t, double>);
  chooseGeneric(g_kernelTable.convertI32F64, convertGeneric<int32_t, double>);
  chooseGeneric(g_kernelTable.convertI64F64, convertGeneric<int64_t, double>);
  chooseGeneric(g_kernelTable.convertU32F64, convertGeneric<uint32_t, double>);
  chooseGeneric(g_kernelTable.convertU64F64, convertGeneric<uint64_t, double>);
  chooseGeneric(g_kernelTable.convertF32F64, convertGeneric<float, double>);
  chooseGeneric(g_kernelTable.convertF64F32, convertGeneric<double, float>);

  // With SSE42 and AVX on and the two later options off, the choice moves from generic to SSE42 to
  // AVX and stays there, so convertU8F32Avx is stored.
  choose(g_kernelTable.convertU8F32, {{Isa::Generic, convertGeneric<uint8_t, float>},
                                       {Isa::SSE42, convertU8F32Sse42},
                                       {Isa::AVX, convertU8F32Avx},
                                       {Isa::AVX2FMA3, convertU8F32Avx2Fma3},
                                       {Isa::AVX512FCD, convertU8F32Avx512}});
  choose(g_kernelTable.convertU16F32, {{Isa::Generic, convertGeneric<uint16_t, float>},
                                        {Isa::SSE42, convertU16F32Sse42},
                                        {Isa::AVX, convertU16F32Avx},
                                        {Isa::AVX2FMA3, convertU16F32Avx2Fma3},
                                        {Isa::AVX512FCD, convertU16F32Avx512}});
  choose(g_kernelTable.convertU8F64, {{Isa::Generic, convertGeneric<uint8_t, double>},
                                       {Isa::SSE42, convertU8F64Sse42},
                                       {Isa::AVX, convertU8F64Avx},
                                       {Isa::AVX2FMA3, convertU8F64Avx2Fma3},
                                       {Isa::AVX512FCD, convertU8F64Avx512}});
  choose(g_kernelTable.convertU16F64, {{Isa::Generic, convertGeneric<uint16_t, double>},
                                        {Isa::SSE42, convertU16F64Sse42},
                                        {Isa::AVX, convertU16F64Avx},
                                        {Isa::AVX2FMA3, convertU16F64Avx2Fma3},
                                        {Isa::AVX512FCD, convertU16F64Avx512}});
}

// The two pairs have different ladders. Shift-and-clamp has an SSE4.2 step and ends at AVX2FMA3;
// the plain clips have no SSE4.2 step and go on to AVX-512.
void selectShiftClip() {
  choose(g_kernelTable.shrClipU8, {{Isa::Generic, shrClipGeneric<uint8_t>},
                                    {Isa::SSE42, shrClipU8Sse42},
                                    {Isa::AVX2FMA3, shrClipU8Avx2Fma3}});
  choose(g_kernelTable.shrClipU16, {{Isa::Generic, shrClipGeneric<uint16_t>},
                                     {Isa::SSE42, shrClipU16Sse42},
                                     {Isa::AVX2FMA3, shrClipU16Avx2Fma3}});
  // This step depends on AVX512BW, not on the AVX512FCD option the conversions use, so the two can
  // be switched separately. With only SSE42 on, the clips stay generic while shrClipU8 does not.
  choose(g_kernelTable.clipU8, {{Isa::Generic, clipGeneric<uint8_t>},
                                {Isa::AVX2FMA3, clipU8Avx2Fma3},
                                {Isa::AVX512BW, clipU8Avx512Bw}});
  choose(g_kernelTable.clipU16, {{Isa::Generic, clipGeneric<uint16_t>},
                                 {Isa::AVX2FMA3, clipU16Avx2Fma3},
                                 {Isa::AVX512BW, clipU16Avx512Bw}});
}

void selectNoise() {
  // The block step is integer arithmetic written once for all lane counts, so all four bodies give
  // the same 624 outputs and the same new state. Which one is chosen changes the speed, not the
  // sequence.
  choose(g_kernelTable.mtBlock, {Variant<MtBlockBody>{Isa::Generic, mtBlockGeneric},
                                 {Isa::SSE42, mtBlockSse42},
                                 {Isa::AVX2FMA3, mtBlockAvx2Fma3},
                                 {Isa::AVX512FCD, mtBlockAvx512}});
// Pastes four suffixes onto name, so a kernel listed below must have all four bodies declared or
// the file does not compile. Body can be passed as one macro argument because its template
// argument list has no comma.
#define ZORVAN_M_CHOOSE_NOISE(slot, Body, name)                                     \
  choose(g_kernelTable.slot, {Variant<Body>{Isa::Generic, name##Generic},            \
                              {Isa::SSE42, name##Sse42},                             \
                              {Isa::AVX2FMA3, name##Avx2Fma3},                       \
                              {Isa::AVX512FCD, name##Avx512}})
  // Expands to a choose call over addNoiseI16Generic, addNoiseI16Sse42, addNoiseI16Avx2Fma3 and
  // addNoiseI16Avx512.
  ZORVAN_M_CHOOSE_NOISE(addNoiseI16, AddNoiseBody<int16_t>, addNoiseI16);
  ZORVAN_M_CHOOSE_NOISE(addNoiseU8, AddNoiseBody<uint8_t>, addNoiseU8);
  ZORVAN_M_CHOOSE_NOISE(addNoiseU16, AddNoiseBody<uint16_t>, addNoiseU16);
  ZORVAN_M_CHOOSE_NOISE(addNoiseF32, AddNoiseBody<float>, addNoiseF32);
  ZORVAN_M_CHOOSE_NOISE(addNoiseF64, AddNoiseBody<double>, addNoiseF64);
  ZORVAN_M_CHOOSE_NOISE(noiseF32, NoiseBody<float>, noiseF32);
  ZORVAN_M_CHOOSE_NOISE(noiseF64, NoiseBody<double>, noiseF64);
  ZORVAN_M_CHOOSE_NOISE(noiseI16, NoiseBody<int16_t>, noiseI16);
  ZORVAN_M_CHOOSE_NOISE(noiseU8, NoiseBody<uint8_t>, noiseU8);
  ZORVAN_M_CHOOSE_NOISE(noiseU16, NoiseBody<uint16_t>, noiseU16);
#undef ZORVAN_M_CHOOSE_NOISE
}

// There is no SSE4.2 or AVX step for the cosine runs: with only those options on, the generic
// bodies remain.
void selectCosine() {
#define ZORVAN_M_CHOOSE_COSINE(slot, T, name)                                          \
  choose(g_kernelTable.slot, {Variant<CosineRunBody<T>>{Isa::Generic, name##Generic},   \
                              {Isa::AVX2FMA3, name##Avx2Fma3},                          \
                              {Isa::AVX512FCD, name##Avx512}})
  ZORVAN_M_CHOOSE_COSINE(cosineRunI16, int16_t, cosineRunI16);
  ZORVAN_M_CHOOSE_COSINE(cosineRunU8, uint8_t, cosineRunU8);
  ZORVAN_M_CHOOSE_COSINE(cosineRunU16, uint16_t, cosineRunU16);
  ZORVAN_M_CHOOSE_COSINE(cosineRunF32, float, cosineRunF32);
  ZORVAN_M_CHOOSE_COSINE(cosineRunF64, double, cosineRunF64);
#undef ZORVAN_M_CHOOSE_COSINE
}

void selectPiecewiseWaves() {
// Takes the body template and the element type apart and joins them as Body<T>. The one name
// serves as both the slot and the function prefix, so a slot and its three bodies have to be named
// alike.
#define ZORVAN_M_CHOOSE_PIECEWISE(Body, T, name)                                  \
  choose(g_kernelTable.name, {Variant<Body<T>>{Isa::Generic, name##Generic},       \
                              {Isa::AVX2FMA3, name##Avx2Fma3},                     \
                              {Isa::AVX512FCD, name##Avx512}})
  ZORVAN_M_CHOOSE_PIECEWISE(SquareRunBody, int16_t, squareRunI16);
  ZORVAN_M_CHOOSE_PIECEWISE(SquareRunBody, uint8_t, squareRunU8);
  ZORVAN_M_CHOOSE_PIECEWISE(SquareRunBody, uint16_t, squareRunU16);
  ZORVAN_M_CHOOSE_PIECEWISE(SquareRunBody, float, squareRunF32);
  ZORVAN_M_CHOOSE_PIECEWISE(SquareRunBody, double, squareRunF64);
  // The triangle runs use the same three steps as the square runs; only the body template, and
  // with it the run description passed to the kernel, differs.
  ZORVAN_M_CHOOSE_PIECEWISE(TriangleRunBody, int16_t, triangleRunI16);
  ZORVAN_M_CHOOSE_PIECEWISE(TriangleRunBody, uint8_t, triangleRunU8);
  ZORVAN_M_CHOOSE_PIECEWISE(TriangleRunBody, uint16_t, triangleRunU16);
  ZORVAN_M_CHOOSE_PIECEWISE(TriangleRunBody, float, triangleRunF32);
  ZORVAN_M_CHOOSE_PIECEWISE(TriangleRunBody, double, triangleRunF64);
#undef ZORVAN_M_CHOOSE_PIECEWISE
}

}  // namespace

// Filled with the generic bodies before any code runs, so a kernel called
// before the first init still computes its result.
constinit KernelTable g_kernelTable = {
    absF32Generic,
    absF64Generic,
    convertGeneric<int8_t, float>,
    convertGeneric<int16_t, float>,
    convertGeneric<int32_t, float>,
    convertGeneric<int64_t, float>,
    convertGeneric<uint8_t, float>,
    convertGeneric<uint16_t, float>,
    convertGeneric<uint32_t, float>,
    convertGeneric<uint64_t, float>,
    convertGeneric<int8_t, double>,
    convertGeneric<int16_t, double>,
    convertGeneric<int32_t, double>,
    convertGeneric<int64_t, double>,
    convertGeneric<uint8_t, double>,
    convertGeneric<uint16_t, double>,
    convertGeneric<uint32_t, double>,
    convertGeneric<uint64_t, double>,
    convertGeneric<float, double>,
    convertGeneric<double, float>,
    shrClipGeneric<uint8_t>,
    shrClipGeneric<uint16_t>,
    mtBlockGeneric,
    addNoiseI16Generic,
    addNoiseU8Generic,
    addNoiseU16Generic,
    addNoiseF32Generic,
    addNoiseF64Generic,
    noiseF32Generic,
    noiseF64Generic,
    clipGeneric<uint8_t>,
    clipGeneric<uint16_t>,
    noiseI16Generic,
    noiseU8Generic,
    noiseU16Generic,
    cosineRunI16Generic,
    cosineRunU8Generic,
    cosineRunU16Generic,
    cosineRunF32Generic,
    cosineRunF64Generic,
    squareRunI16Generic,
    squareRunU8Generic,
    squareRunU16Generic,
    squareRunF32Generic,
    squareRunF64Generic,
    triangleRunI16Generic,
    triangleRunU8Generic,
    triangleRunU16Generic,
    triangleRunF32Generic,
    triangleRunF64Generic,
};

// Slots are replaced one at a time, so a kernel called meanwhile may find some slots new and
// others old. A slot added to the table needs its generic body in the initializer above, at the
// position of its member, and a choose call in one of these functions; without the latter it stays
// generic.
void selectKernels() {
  selectAbsolute();
  selectConversions();
  selectShiftClip();
  selectNoise();
  selectCosine();
  selectPiecewiseWaves();
}

}  // namespace Zorvan::M
