// Throughput of every body of the data-path kernels, in bytes of source per
// second, at an L2-sized length (131071 samples) and a DRAM-sized one
// (64 MiB of source), beside memcpy of the same bytes and VOLK's nearest
// kernels. Prints the ratios of each best body to memcpy and to VOLK, and
// of the wider four-channel 8-bit de-interleave bodies to the SSE4.2 one.
#include "comparison_reporter.h"
#include "kernels/clip.h"
#include "kernels/convert.h"
#include "kernels/deinterleave.h"
#include "kernels/kernel_table.h"
#include "kernels/shift_clip.h"
#include "options.h"

#include <zorvan/core.h>

#ifdef ZORVAN_BENCH_WITH_VOLK
#include <volk/volk.h>
#endif

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace Zorvan::M;

namespace {

// Times each kernel body on constant-filled buffers and hands the timings to a reporter that
// compares them by name. Main describes every kernel to one Registry, which registers a benchmark
// for each body the processor can run and stores pairs of benchmark names; the memcpy and VOLK
// partners are registered afterwards. The bench functions share one shape: allocate outside the
// timed loop, call the body, clobber memory, then report source bytes. The pairs are plain
// strings, so they must match letter for letter the names Google Benchmark composes from name,
// argument and the real_time suffix.
constexpr int64_t l2Samples = 131071;
// Counted in bytes, not samples: a kernel with 2-byte samples gets 67108864 / 2 = 33554432 of
// them, so kernels of either width read the same amount of memory.
constexpr int64_t dramSourceBytes = int64_t(64) << 20;

// The memory comes from aligned_alloc, so it has to go back through free; the default deleter's
// delete[] would be undefined behaviour here.
struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};

// Page-aligned, touched before timing so that page faults are not measured.
template <class T>
std::unique_ptr<T[], FreeDeleter> buffer(int64_t count, int fill = 0x5A) {
  // Rounds up to whole pages because aligned_alloc wants a size that is a multiple of the
  // alignment. For 131071 floats, 524284 bytes become 128 pages, or 524288 bytes.
  const size_t bytes = (count * sizeof(T) + 4095) / 4096 * 4096;
  T* p = static_cast<T*>(std::aligned_alloc(4096, bytes));
  // The fill is a byte pattern, not a sample value: with 0x17 a uint8_t sample is 0x17 and a
  // uint16_t sample is 0x1717.
  std::memset(static_cast<void*>(p), fill, bytes);
  return std::unique_ptr<T[], FreeDeleter>(p);
}


// Both add and versus build names from these strings, so changing one here changes the registered
// name and the looked-up name together.
const char* variantName(Isa isa) {
  switch (isa) {
  case Isa::Generic: return "generic";
  case Isa::SSE42: return "sse42";
  case Isa::AVX: return "avx";
  case Isa::AVX2FMA3: return "avx2fma3";
  case Isa::AVX512FCD: return "avx512";
  case Isa::AVX512BW: return "avx512bw";
  }
  // Reached for an Isa value without a case above; the name would then end in a bare slash.
  return "";
}

// A body may only be called where the processor has its isa; Registry::add does that filtering
// before it registers anything.
template <class Body>
struct Variant {
  Isa isa;
  Body body;
};

// Registers one benchmark per body the processor has, at both sizes, and
// remembers the best body's names for the ratios.
struct Registry {
  // Each pair holds the candidate first and the reference second, both as full benchmark names.
  std::vector<std::pair<std::string, std::string>> pairs;

  // List the variants from the plainest to the widest: the best body is simply the last one the
  // processor has, not the fastest one measured. With AVX2 and FMA3 but no AVX-512, convert_u8f32
  // is represented by its avx2fma3 body. sourceSize is the number of bytes in one source sample.
  template <class Body, class Bench>
  void add(const std::string& kernel, int sourceSize, std::vector<Variant<Body>> variants, Bench bench,
           const char* volkName = nullptr) {
    // 131071 is 2^17 - 1, so no vector width divides it and the bodies also have a remainder to
    // deal with; the DRAM length is a power of two for sample sizes of 1 and 2.
    for (int64_t samples : {l2Samples, dramSourceBytes / sourceSize}) {
      std::string best;
      for (const Variant<Body>& variant : variants) {
        // Skipping here keeps an unsupported body from ever being run, and from being named in a
        // ratio.
        if (!processorHasIsa(variant.isa))
          continue;
        const std::string name = kernel + "/" + variantName(variant.isa);
        // The body travels as an extra argument to the bench function. The same name is registered
        // once per size, and the argument tells the two apart.
        benchmark::RegisterBenchmark(name.c_str(), bench, variant.body)->Arg(samples)->UseRealTime();
        best = name + "/" + std::to_string(samples) + "/real_time";
      }
      // The memcpy partner is found by bytes, not samples: 131071 uint16_t samples pair with
      // memcpy/262142. A sourceSize other than 1 or 2 would need another memcpy length in main.
      pairs.emplace_back(best, "memcpy/" + std::to_string(samples * sourceSize) + "/real_time");
      if (volkName != nullptr)
        pairs.emplace_back(best, std::string(volkName) + "/" + std::to_string(samples) + "/real_time");
    }
  }

  // Ratios of one body to another of the same kernel, at both sizes, where
  // the processor has both.
  void versus(const std::string& kernel, int sourceSize, Isa candidate, Isa reference) {
    // A body the processor lacks was never registered by add, so a pair naming it would have no
    // result to look up.
    if (!processorHasIsa(candidate) || !processorHasIsa(reference))
      return;
    for (int64_t samples : {l2Samples, dramSourceBytes / sourceSize}) {
      // Has to spell names exactly as add does, for example
      // deinterleave4_u8/sse42/131071/real_time.
      auto name = [&](Isa isa) {
        std::string result = kernel;
        result.append("/").append(variantName(isa)).append("/").append(std::to_string(samples));
        return result.append("/real_time");
      };
      pairs.emplace_back(name(candidate), name(reference));
    }
  }
};

// Throughput counts the source alone: uint16_t to double is credited with 2 bytes a sample
// although the destination holds 8, so compare it with memcpy in that light.
template <class S, class D>
void convertBench(benchmark::State& state, ConvertBody<S, D> body) {
  const int64_t n = state.range(0);
  auto src = buffer<S>(n, 0x17);
  auto dst = buffer<D>(n);
  for (auto _ : state) {
    body(src.get(), dst.get(), n, D(0.5), D(-1));
    // Makes the compiler assume memory is read and written here, so the stores of an iteration
    // cannot be dropped as unused.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n * sizeof(S));
}

// The argument n is the total number of samples over all channels, not the number per channel.
template <int Channels, class T>
void deinterleaveBench(benchmark::State& state, void (*body)(const T*, int, T* const*)) {
  const int64_t n = state.range(0);
  auto src = buffer<T>(n, 0x17);
  // Owns the channel buffers while dst holds the bare pointers the body takes. Growing the vector
  // moves the owners but not the memory, so pointers already stored in dst stay valid.
  std::vector<std::unique_ptr<T[], FreeDeleter>> channels;
  T* dst[Channels];
  for (int k = 0; k < Channels; ++k) {
    // The extra element leaves room for an incomplete last group: 131071 samples in 3 channels are
    // 43690 whole groups and one sample more.
    channels.push_back(buffer<T>(n / Channels + 1));
    dst[k] = channels.back().get();
  }
  for (auto _ : state) {
    // The bodies take an int count; the largest n used here, 67108864, fits.
    body(src.get(), static_cast<int>(n), dst);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n * sizeof(T));
}

void shiftClipBench(benchmark::State& state, ShiftClipBody<uint16_t> body) {
  const int64_t n = state.range(0);
  auto src = buffer<uint16_t>(n, 0x17);
  auto dst = buffer<uint16_t>(n);
  for (auto _ : state) {
    // The source samples are 0x1717; shifted right by 4 that is 0x171, which lies between 0x10 and
    // 0x800.
    body(src.get(), dst.get(), n, 4, 0x10, 0x800);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n * sizeof(uint16_t));
}

template <class T>
void clipBench(benchmark::State& state, ClipBody<T> body) {
  const int64_t n = state.range(0);
  auto src = buffer<T>(n, 0x17);
  auto dst = buffer<T>(n);
  for (auto _ : state) {
    // With 0x17 bytes, or 0x1717 as uint16_t, every source sample is above both bounds.
    body(src.get(), dst.get(), n, T(0x10), T(0x15));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n * sizeof(T));
}

// Unlike the kernels, this takes its argument in bytes, which is why the Registry multiplies
// samples by sourceSize to name it.
void memcpyBench(benchmark::State& state) {
  const int64_t bytes = state.range(0);
  auto src = buffer<uint8_t>(bytes, 0x17);
  auto dst = buffer<uint8_t>(bytes);
  for (auto _ : state) {
    std::memcpy(dst.get(), src.get(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * bytes);
}

#ifdef ZORVAN_BENCH_WITH_VOLK
// out = in / scalar: the nearest VOLK has to a scaled conversion.
void volk8iConvert(benchmark::State& state) {
  const int64_t n = state.range(0);
  auto src = buffer<int8_t>(n, 0x17);
  auto dst = buffer<float>(n);
  for (auto _ : state) {
    volk_8i_s32f_convert_32f(dst.get(), src.get(), 2.0f, static_cast<unsigned>(n));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n);
}

void volk16iConvert(benchmark::State& state) {
  const int64_t n = state.range(0);
  auto src = buffer<int16_t>(n, 0x17);
  auto dst = buffer<float>(n);
  for (auto _ : state) {
    volk_16i_s32f_convert_32f(dst.get(), src.get(), 2.0f, static_cast<unsigned>(n));
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * n * 2);
}

// n samples of two interleaved channels: n / 2 complex points.
void volk16icDeinterleave(benchmark::State& state) {
  // An odd n loses its last sample: 131071 becomes 65535 complex points, while the benchmark's
  // name keeps 131071 so that the pair still matches.
  const int64_t n = state.range(0);
  auto src = buffer<lv_16sc_t>(n / 2, 0x17);
  auto i = buffer<int16_t>(n / 2), q = buffer<int16_t>(n / 2);
  for (auto _ : state) {
    volk_16ic_deinterleave_16i_x2(i.get(), q.get(), src.get(), static_cast<unsigned>(n / 2));
    benchmark::ClobberMemory();
  }
  // Counts the 4-byte points really processed, 262140 bytes for n = 131071, rather than 2 * n.
  state.SetBytesProcessed(state.iterations() * (n / 2) * 4);
}
#endif

}  // namespace

// The name pairs must be complete before runWithRatios gets them, so all registration comes first.
int main(int argc, char** argv) {
  zorvan_core_init();
  Registry r;
  r.add<ConvertBody<uint8_t, float>>("convert_u8f32", 1,
                                     {{Isa::Generic, convertGeneric<uint8_t, float>},
                                      {Isa::SSE42, convertU8F32Sse42},
                                      {Isa::AVX, convertU8F32Avx},
                                      {Isa::AVX2FMA3, convertU8F32Avx2Fma3},
                                      {Isa::AVX512FCD, convertU8F32Avx512}},
                                     convertBench<uint8_t, float>, "volk_8i_s32f_convert_32f");
  r.add<ConvertBody<uint16_t, float>>("convert_u16f32", 2,
                                      {{Isa::Generic, convertGeneric<uint16_t, float>},
                                       {Isa::SSE42, convertU16F32Sse42},
                                       {Isa::AVX, convertU16F32Avx},
                                       {Isa::AVX2FMA3, convertU16F32Avx2Fma3},
                                       {Isa::AVX512FCD, convertU16F32Avx512}},
                                      convertBench<uint16_t, float>, "volk_16i_s32f_convert_32f");
  // Without a VOLK name the only reference is memcpy.
  r.add<ConvertBody<uint16_t, double>>("convert_u16f64", 2,
                                       {{Isa::Generic, convertGeneric<uint16_t, double>},
                                        {Isa::SSE42, convertU16F64Sse42},
                                        {Isa::AVX, convertU16F64Avx},
                                        {Isa::AVX2FMA3, convertU16F64Avx2Fma3},
                                        {Isa::AVX512FCD, convertU16F64Avx512}},
                                       convertBench<uint16_t, double>);
  using U8Body = void (*)(const uint8_t*, int, uint8_t* const*);
  using U16Body = void (*)(const uint16_t*, int, uint16_t* const*);
  r.add<U8Body>("deinterleave2_u8", 1,
                {{Isa::Generic, deinterleaveGeneric<2, uint8_t>},
                 {Isa::SSE42, deinterleave2U8Sse42},
                 {Isa::AVX2FMA3, deinterleave2U8Avx2Fma3}},
                deinterleaveBench<2, uint8_t>);
  r.add<U8Body>("deinterleave3_u8", 1,
                {{Isa::Generic, deinterleaveGeneric<3, uint8_t>}, {Isa::SSE42, deinterleave3U8Sse42}},
                deinterleaveBench<3, uint8_t>);
  r.add<U8Body>("deinterleave4_u8", 1,
                {{Isa::Generic, deinterleaveGeneric<4, uint8_t>},
                 {Isa::SSE42, deinterleave4U8Sse42},
                 {Isa::AVX2FMA3, deinterleave4U8Avx2Fma3},
                 {Isa::AVX512BW, deinterleave4U8Avx512Bw}},
                deinterleaveBench<4, uint8_t>);
  // Adds ratios but no benchmarks: both names were registered by the add call just before, if the
  // processor has the bodies.
  r.versus("deinterleave4_u8", 1, Isa::AVX2FMA3, Isa::SSE42);
  r.versus("deinterleave4_u8", 1, Isa::AVX512BW, Isa::SSE42);
  // A single entry, so this body is also the best one set beside memcpy.
  r.add<U8Body>("deinterleave5_u8", 1, {{Isa::Generic, deinterleaveByTranspose<5, uint8_t>}},
                deinterleaveBench<5, uint8_t>);
  r.add<U8Body>("deinterleave6_u8", 1, {{Isa::Generic, deinterleaveByTranspose<6, uint8_t>}},
                deinterleaveBench<6, uint8_t>);
  r.add<U16Body>("deinterleave2_u16", 2,
                 {{Isa::Generic, deinterleaveGeneric<2, uint16_t>}, {Isa::SSE42, deinterleave2U16Sse42}},
                 deinterleaveBench<2, uint16_t>, "volk_16ic_deinterleave_16i_x2");
  r.add<U16Body>("deinterleave3_u16", 2,
                 {{Isa::Generic, deinterleaveGeneric<3, uint16_t>}, {Isa::SSE42, deinterleave3U16Sse42}},
                 deinterleaveBench<3, uint16_t>);
  r.add<U16Body>("deinterleave4_u16", 2,
                 {{Isa::Generic, deinterleaveGeneric<4, uint16_t>}, {Isa::SSE42, deinterleave4U16Sse42}},
                 deinterleaveBench<4, uint16_t>);
  r.add<U16Body>("deinterleave5_u16", 2, {{Isa::Generic, deinterleaveByTranspose<5, uint16_t>}},
                 deinterleaveBench<5, uint16_t>);
  r.add<U16Body>("deinterleave6_u16", 2, {{Isa::Generic, deinterleaveByTranspose<6, uint16_t>}},
                 deinterleaveBench<6, uint16_t>);
  r.add<ShiftClipBody<uint16_t>>("shr_clip_u16", 2,
                                 {{Isa::Generic, shrClipGeneric<uint16_t>},
                                  {Isa::SSE42, shrClipU16Sse42},
                                  {Isa::AVX2FMA3, shrClipU16Avx2Fma3}},
                                 shiftClipBench);
  // There is no body between generic and AVX2 here, so a processor without AVX2 has the generic
  // one compared with memcpy.
  r.add<ClipBody<uint8_t>>("clip_u8", 1,
                           {{Isa::Generic, clipGeneric<uint8_t>},
                            {Isa::AVX2FMA3, clipU8Avx2Fma3},
                            {Isa::AVX512BW, clipU8Avx512Bw}},
                           clipBench<uint8_t>);
  r.add<ClipBody<uint16_t>>("clip_u16", 2,
                            {{Isa::Generic, clipGeneric<uint16_t>},
                             {Isa::AVX2FMA3, clipU16Avx2Fma3},
                             {Isa::AVX512BW, clipU16Avx512Bw}},
                            clipBench<uint16_t>);

  // These are the byte counts the pairs ask for: 131071 for 1-byte kernels, 262142 for 2-byte
  // kernels and 64 MiB for both.
  for (int64_t bytes : {l2Samples, l2Samples * 2, dramSourceBytes})
    benchmark::RegisterBenchmark("memcpy", memcpyBench)->Arg(bytes)->UseRealTime();
#ifdef ZORVAN_BENCH_WITH_VOLK
  for (int64_t samples : {l2Samples, dramSourceBytes})
    benchmark::RegisterBenchmark("volk_8i_s32f_convert_32f", volk8iConvert)->Arg(samples)->UseRealTime();
  // Halved because the argument counts 2-byte samples; it must equal the DRAM length add computes
  // for sourceSize 2.
  for (int64_t samples : {l2Samples, dramSourceBytes / 2}) {
    benchmark::RegisterBenchmark("volk_16i_s32f_convert_32f", volk16iConvert)->Arg(samples)->UseRealTime();
    benchmark::RegisterBenchmark("volk_16ic_deinterleave_16i_x2", volk16icDeinterleave)
        ->Arg(samples)
        ->UseRealTime();
  }
#endif
  const int result = Zorvan::Bench::runWithRatios(argc, argv, r.pairs);
  zorvan_core_fini();
  return result;
}
