/*
 * Maintains the process-wide option flags and serves the C calls that list, read and set them.
 * Processor flags follow what libzorvan-core reports, and the FFTW flags follow whether their
 * libraries are loaded. A set request passes through setOption, which stores the flag first and
 * then calls selectKernels. refreshOptionFlags stores flags only and makes no such call.
 */
#include "options.h"
#include "c_interface.h"
#include "kernels/kernel_table.h"
#include "option_flags.h"
#include "spectral/fftw_library.h"

#include <zorvan/core.h>
#include <zorvan/m.h>

namespace Zorvan::M {

namespace Detail {
// Zero-initialised, so each option reads as off until a refresh or a set call stores it. Ids index
// the array directly, which leaves slots 0 and 13 without an option.
std::atomic<uint8_t> g_optionFlags[optionIdEnd] = {};
}  // namespace Detail

namespace {

// The null description ends the list: zorvan_m_getopt_list returns a bare pointer without a count,
// so the terminator must stay last.
constexpr zorvan_m_option g_optionTable[] = {
    {ZORVAN_M_OPTION_SSE, "Use SSE"},
    {ZORVAN_M_OPTION_SSE2, "Use SSE2"},
    {ZORVAN_M_OPTION_SSE3, "Use SSE3"},
    {ZORVAN_M_OPTION_SSSE3, "Use SSSE3"},
    {ZORVAN_M_OPTION_SSE41, "Use SSE4.1"},
    {ZORVAN_M_OPTION_SSE42, "Use SSE4.2"},
    {ZORVAN_M_OPTION_AVX, "Use AVX"},
    {ZORVAN_M_OPTION_AVX2, "Use AVX2"},
    {ZORVAN_M_OPTION_AVX512F, "Use AVX-512F"},
    {ZORVAN_M_OPTION_AVX512CD, "Use AVX-512CD"},
    {ZORVAN_M_OPTION_AVX512BW, "Use AVX-512BW"},
    {ZORVAN_M_OPTION_AVX512DQ, "Use AVX-512DQ"},
    {ZORVAN_M_OPTION_FMA3, "Use FMA3"},
    {ZORVAN_M_OPTION_NEON, "Use NEON"},
    {ZORVAN_M_OPTION_IPP, "Use IPP"},
    {ZORVAN_M_OPTION_FFTW3, "Use FFTW3"},
    {ZORVAN_M_OPTION_FFTW3F, "Use FFTW3F"},
    {0, nullptr},
};

struct CpuOption {
  Option option;
  bool (*processorHas)();
};

// In the order in which the refresh queries libzorvan-core.
constexpr CpuOption g_cpuOptions[] = {
    {Option::SSE, zorvan_core_cpu_has_sse},         {Option::SSE2, zorvan_core_cpu_has_sse2},
    {Option::SSE3, zorvan_core_cpu_has_sse3},       {Option::SSSE3, zorvan_core_cpu_has_ssse3},
    {Option::SSE41, zorvan_core_cpu_has_sse41},     {Option::SSE42, zorvan_core_cpu_has_sse42},
    {Option::AVX, zorvan_core_cpu_has_avx},         {Option::AVX2, zorvan_core_cpu_has_avx2},
    {Option::AVX512F, zorvan_core_cpu_has_avx512f}, {Option::AVX512CD, zorvan_core_cpu_has_avx512cd},
    {Option::AVX512BW, zorvan_core_cpu_has_avx512bw},
    {Option::AVX512DQ, zorvan_core_cpu_has_avx512dq},
    {Option::FMA3, zorvan_core_cpu_has_fma3},       {Option::NEON, zorvan_core_cpu_has_neon},
};

const CpuOption* findCpuOption(int id) {
  for (const CpuOption& entry : g_cpuOptions) {
    if (static_cast<int>(entry.option) == id)
      return &entry;
  }
  return nullptr;
}

// Ids run from 1 to 18 with a gap at 13, which has no Option.
bool isKnownId(int id) { return id >= 1 && id < optionIdEnd && id != 13; }

// Switching an FFTW option on loads its library once (a load of a loaded
// library does nothing); it stays loaded until the last fini.
bool loadFftw(Option option) {
  if (option == Option::FFTW3) {
    lib::fftw3::load();
    return lib::fftw3::is_loaded();
  }
  lib::fftw3f::load();
  return lib::fftw3f::is_loaded();
}

int setOption(int id, int value) {
  const bool on = value != 0;
  if (const CpuOption* cpu = findCpuOption(id)) {
    // A request to switch on stores the processor's answer, not the wish: id 6 with value 1 on a
    // processor without SSE4.2 stores off and returns failure. Switching off never asks the
    // processor.
    const bool available = on ? cpu->processorHas() : false;
    setOptionFlag(cpu->option, available);
    if (on && !available)
      return ZORVAN_M_STATUS_FAILED;
  } else if (id == static_cast<int>(Option::IPP)) {
    // The flag stays off whatever the value; switching it off succeeds, switching it on fails.
    setOptionFlag(Option::IPP, false);
    if (on)
      return ZORVAN_M_STATUS_FAILED;
  } else if (id == static_cast<int>(Option::FFTW3) || id == static_cast<int>(Option::FFTW3F)) {
    const auto option = static_cast<Option>(id);
    const bool loaded = on ? loadFftw(option) : false;
    setOptionFlag(option, loaded);
    if (on && !loaded)
      return ZORVAN_M_STATUS_FAILED;
  } else {
    return ZORVAN_M_STATUS_FAILED;
  }
  selectKernels();
  return ZORVAN_M_STATUS_SUCCESS;
}

}  // namespace

// Overwrites earlier choices: an option switched off through setOption comes back on if the
// processor has the feature, or if the FFTW library is still loaded.
void refreshOptionFlags() {
  for (const CpuOption& cpu : g_cpuOptions)
    setOptionFlag(cpu.option, cpu.processorHas());
  setOptionFlag(Option::IPP, false);
  setOptionFlag(Option::FFTW3, lib::fftw3::is_loaded());
  setOptionFlag(Option::FFTW3F, lib::fftw3f::is_loaded());
}

bool processorHasIsa(Isa isa) {
  switch (isa) {
  case Isa::Generic: return true;
  case Isa::SSE42: return zorvan_core_cpu_has_sse42();
  case Isa::AVX: return zorvan_core_cpu_has_avx();
  case Isa::AVX2FMA3: return zorvan_core_cpu_has_avx2() && zorvan_core_cpu_has_fma3();
  case Isa::AVX512FCD: return zorvan_core_cpu_has_avx512f() && zorvan_core_cpu_has_avx512cd();
  case Isa::AVX512BW: return zorvan_core_cpu_has_avx512f() && zorvan_core_cpu_has_avx512bw();
  }
  // Reached only by a value outside the enumerators.
  return false;
}

}  // namespace Zorvan::M

using namespace Zorvan::M;

const zorvan_m_option* zorvan_m_getopt_list(void) { return g_optionTable; }

int zorvan_m_getopt(int id, int* value) {
  // The check must precede the read because the id becomes an array index. On failure *value is
  // left unwritten.
  if (!isKnownId(id))
    return ZORVAN_M_STATUS_FAILED;
  *value = optionOn(static_cast<Option>(id)) ? 1 : 0;
  return ZORVAN_M_STATUS_SUCCESS;
}

int zorvan_m_setopt(int id, int value) {
  return guardedStatus([id, value] { return setOption(id, value); });
}
