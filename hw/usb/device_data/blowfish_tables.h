#pragma once

#include <cstdint>

namespace Zorvan {

// Blowfish's initial values before the key schedule.
extern const uint32_t kBlowfishInitialP[18];
extern const uint32_t kBlowfishInitialS[4][256];

}  // namespace Zorvan
