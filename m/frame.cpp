#include "frame.h"
#include "c_interface.h"
#include "kernels/kernel_table.h"
#include "options.h"
#include "reference_count.h"
#include "spectral/fftw_library.h"
#include "state_block.h"

#include <zorvan/core.h>
#include <zorvan/m.h>
#include <zorvan/tp.h>

#include <mutex>

namespace Zorvan::M {
namespace {

Zorvan::ReferenceCount g_references;
// Held for the whole of init and for fini's own work, so that a concurrent
// init returns only after the first one has started everything.
std::mutex g_libraryMutex;

constexpr zorvan_version g_version = {ZORVAN_VERSION_PACK(1, 5, 38, 0), ""};

constexpr const char* g_statusTexts[] = {"Success", "Failed", "Error data length",
                                         "Out of memory", "Invalid plan", "nullptr"};

void start() {
  zorvan_core_init();
  zorvan_tp_init();
  refreshOptionFlags();
  selectKernels();
  zorvan_tp_status status;
  zorvan_tp_get_status(&status, sizeof status);
}

void unloadFftw() {
  // Each unload does nothing when its library is not loaded.
  lib::fftw3f::unload();
  lib::fftw3::unload();
}

// Outside the library mutex: the last fini of the pool waits for tasks that
// may be starting this library again.
void releaseSupportLibraries() {
  zorvan_tp_fini();
  zorvan_core_fini();
}

}  // namespace

int64_t referenceCount() { return g_references.value(); }

}  // namespace Zorvan::M

using namespace Zorvan::M;

void zorvan_m_init(void) {
  guarded([] {
    std::lock_guard lock(g_libraryMutex);
    if (g_references.acquire())
      start();
  });
}

void zorvan_m_fini(void) {
  guarded([] {
    {
      std::lock_guard lock(g_libraryMutex);
      if (!g_references.release())
        return;
      unloadFftw();
    }
    releaseSupportLibraries();
  });
}

const zorvan_version* zorvan_m_get_version(void) { return &g_version; }

const char* zorvan_m_status_str(int status) {
  if (status > 0 || status < ZORVAN_M_STATUS_NULLPTR)
    return nullptr;
  return g_statusTexts[-status];
}

void zorvan_m_state_free(void** state) {
  freeStateBlock(*state);
  *state = nullptr;
}
