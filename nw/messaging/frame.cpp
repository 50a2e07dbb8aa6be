#include "frame.h"

#include "io_context.h"
#include "reference_count.h"
#include "status.h"

#include <zorvan/nw.h>

#include <atomic>
#include <mutex>
#include <stdexcept>

namespace Zorvan::Nw {
namespace {

// Held while init and fini change the count and create or withdraw the
// I/O context, so that each is one step against the other: a fini never
// withdraws a context that a later init created, and no init overwrites one
// that is still running. The context is never stopped under it.
std::mutex g_lifecycleMutex;
Zorvan::ReferenceCount g_references;
std::atomic<IoContext*> g_ioContext{nullptr};

constexpr zorvan_nw_version g_version = {ZORVAN_VERSION_PACK(1, 11, 16, 0), ""};

}  // namespace

bool isLibraryInitialized() { return g_references.value() != 0; }

IoContext* libraryIoContext() { return g_ioContext.load(std::memory_order_acquire); }

int64_t referenceCount() { return g_references.value(); }

boost::asio::io_context& libraryContext() {
  IoContext* context = libraryIoContext();
  if (context == nullptr)
    throw std::runtime_error("Library not initialized");
  return context->context();
}

boost::asio::io_context& libraryWorkContext() {
  IoContext* context = libraryIoContext();
  if (context == nullptr)
    throw std::runtime_error("Library not initialized");
  return context->workContext();
}

}  // namespace Zorvan::Nw

using namespace Zorvan::Nw;

void zorvan_nw_init(void) {
  try {
    std::lock_guard lock(g_lifecycleMutex);
    // Counted only once the context runs: without its threads the library
    // is not usable, so it stays uninitialised, every call keeps answering
    // "Library not initialized" and the caller's fini finds nothing to match.
    if (g_references.value() == 0)
      g_ioContext.store(new IoContext, std::memory_order_release);
    g_references.acquire();
  } catch (...) {
  }
}

void zorvan_nw_fini(void) {
  IoContext* withdrawn = nullptr;
  try {
    std::lock_guard lock(g_lifecycleMutex);
    if (g_references.release())
      withdrawn = g_ioContext.exchange(nullptr, std::memory_order_acq_rel);
  } catch (...) {
    return;
  }
  // Stopped outside the lock: joining the I/O threads waits for their
  // handlers, which may start the library again.
  delete withdrawn;
}

const zorvan_nw_version* zorvan_nw_get_version(void) { return &g_version; }

const char* zorvan_nw_get_status_str(int32_t status) { return statusText(status); }

