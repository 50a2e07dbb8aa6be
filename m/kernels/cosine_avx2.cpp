// The cosine run bodies on 4-lane vectors of doubles.
#include "kernels/cosine_runs.h"

namespace Zorvan::M {

ZORVAN_M_DEFINE_COSINE_BODIES(Avx2Fma3, 4)

}  // namespace Zorvan::M
