// The noise bodies on 16-lane vectors.
#include "kernels/noise_runs.h"

namespace Zorvan::M {

ZORVAN_M_DEFINE_NOISE_BODIES(Avx512, MtLanes<16>::type)

}  // namespace Zorvan::M
