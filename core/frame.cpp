/*
 * Backs the library's C entry points for start-up, version and system facts; the arithmetic on
 * system replies sits in separate functions that take the reply as an argument.
 */
#include "cpu_features.h"
#include "frame.h"
#include "reference_count.h"

#include <zorvan/core.h>

#include <sys/sysinfo.h>
#include <unistd.h>

namespace Zorvan::Core {
namespace {

Zorvan::ReferenceCount g_references;

constexpr zorvan_version g_version = {ZORVAN_VERSION_PACK(1, 0, 17, 0), ""};

}  // namespace

uint32_t processorCountFrom(long online) {
  // A failed sysconf (-1), 0 and 1 all give 1, so the count is never zero.
  return online < 2 ? 1 : static_cast<uint32_t>(online);
}

uint64_t physicalSizeFrom(const struct sysinfo* info) {
  if (info == nullptr)
    return 0;
  // totalram counts units of mem_unit bytes; the cast makes the product 64 bits wide.
  return static_cast<uint64_t>(info->totalram) * info->mem_unit;
}

int64_t referenceCount() { return g_references.value(); }

}  // namespace Zorvan::Core

using namespace Zorvan::Core;

void zorvan_core_init(void) {
  // Detection runs only when acquire returns true.
  if (g_references.acquire())
    refreshCpuFeatures();
}

void zorvan_core_fini(void) { g_references.release(); }

const zorvan_version* zorvan_core_get_version(void) { return &g_version; }

void zorvan_core_set_asset_manager(void*) {}

uint32_t zorvan_core_cpu_get_count(void) {
  return processorCountFrom(sysconf(_SC_NPROCESSORS_ONLN));
}

uint64_t zorvan_core_memory_get_physical_size(void) {
  struct sysinfo info {};
  return physicalSizeFrom(sysinfo(&info) == 0 ? &info : nullptr);
}
