// The noise bodies one word at a time.
#include "kernels/noise_runs.h"

namespace Zorvan::M {

ZORVAN_M_DEFINE_NOISE_BODIES(Generic, uint32_t)

}  // namespace Zorvan::M
