// The square and triangle run bodies one sample at a time.
#include "kernels/piecewise_wave_runs.h"

namespace Zorvan::M {

ZORVAN_M_DEFINE_PIECEWISE_WAVE_BODIES(Generic, 1)

}  // namespace Zorvan::M
