/*
 * Answers the memory size from a value installed through one shared atomic pointer, or from the
 * core library when that pointer is null.
 */
#include "devices/physical_memory.h"

#include <zorvan/core.h>

#include <atomic>

namespace Zorvan {

namespace {

std::atomic<const uint64_t*> g_installed{nullptr};

}  // namespace

uint64_t getPhysicalMemorySize() noexcept {
  if (const uint64_t* installed = g_installed.load())
    return *installed;
  return zorvan_core_memory_get_physical_size();
}

// m_bytes is declared before m_previous, so it already holds its value when its address is
// published.
ScopedPhysicalMemorySize::ScopedPhysicalMemorySize(uint64_t bytes) noexcept
    : m_bytes(bytes), m_previous(g_installed.exchange(&m_bytes)) {}

ScopedPhysicalMemorySize::~ScopedPhysicalMemorySize() { g_installed.store(m_previous); }

}  // namespace Zorvan
