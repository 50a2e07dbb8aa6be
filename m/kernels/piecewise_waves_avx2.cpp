// The square and triangle run bodies on 4-lane vectors of doubles.
#include "kernels/piecewise_wave_runs.h"

namespace Zorvan::M {

ZORVAN_M_DEFINE_PIECEWISE_WAVE_BODIES(Avx2Fma3, 4)

}  // namespace Zorvan::M
