// The cosine run bodies on 8-lane vectors of doubles.
#include "kernels/cosine_runs.h"

namespace Zorvan::M {

ZORVAN_M_DEFINE_COSINE_BODIES(Avx512, 8)

}  // namespace Zorvan::M
