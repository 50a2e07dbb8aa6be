#include "frame.h"

#include "io_context.h"
#include "reference_count.h"
#include "status.h"

#include <zorvan/nw.h>

#include <atomic>

namespace Zorvan::Nw {
namespace {

Zorvan::ReferenceCount g_references;
std::atomic<IoContext*> g_ioContext{nullptr};

constexpr zorvan_nw_version g_version = {ZORVAN_VERSION_PACK(1, 11, 16, 0), ""};

}  // namespace

bool isLibraryInitialized() { return g_references.value() != 0; }

IoContext* libraryIoContext() { return g_ioContext.load(std::memory_order_acquire); }

int64_t referenceCount() { return g_references.value(); }

}  // namespace Zorvan::Nw

using namespace Zorvan::Nw;

void zorvan_nw_init(void) {
  if (!g_references.acquire())
    return;
  try {
    g_ioContext.store(new IoContext, std::memory_order_release);
  } catch (...) {
    // Without its threads the library is not usable: stay uninitialised, so
    // that every call keeps answering "Library not initialized" and the
    // caller's fini finds nothing to match.
    g_references.release();
  }
}

void zorvan_nw_fini(void) {
  if (g_references.release())
    delete g_ioContext.exchange(nullptr, std::memory_order_acq_rel);
}

const zorvan_nw_version* zorvan_nw_get_version(void) { return &g_version; }

const char* zorvan_nw_get_status_str(int32_t status) { return statusText(status); }
