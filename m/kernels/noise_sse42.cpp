// The noise bodies on 4-lane vectors.
#include "kernels/noise_runs.h"

namespace Zorvan::M {

ZORVAN_M_DEFINE_NOISE_BODIES(Sse42, MtLanes<4>::type)

}  // namespace Zorvan::M
