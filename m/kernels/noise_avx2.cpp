// The noise bodies on 8-lane vectors.
#include "kernels/noise_runs.h"

namespace Zorvan::M {

ZORVAN_M_DEFINE_NOISE_BODIES(Avx2Fma3, MtLanes<8>::type)

}  // namespace Zorvan::M
