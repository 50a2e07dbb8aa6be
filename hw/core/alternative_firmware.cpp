#include "core/alternative_firmware.h"

#include <atomic>

namespace Zorvan {

namespace {

// Not part of the library context, so that it outlives every fini.
std::atomic<bool> g_alternativeFirmware{false};

}  // namespace

bool isAlternativeFirmwareEnabled() noexcept { return g_alternativeFirmware.load(); }

void setAlternativeFirmwareEnabled(bool enabled) noexcept { g_alternativeFirmware.exchange(enabled); }

}  // namespace Zorvan
