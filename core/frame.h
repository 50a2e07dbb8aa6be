#pragma once

#include <cstdint>

struct sysinfo;

namespace Zorvan::Core {

// The answers of the frame's exports for a given system reply; a failed
// sysconf (-1) or sysinfo (nullptr) is a valid input.
uint32_t processorCountFrom(long online);
uint64_t physicalSizeFrom(const struct sysinfo* info);

int64_t referenceCount();

}  // namespace Zorvan::Core
