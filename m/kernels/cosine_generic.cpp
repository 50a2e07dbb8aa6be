// The cosine run bodies one sample at a time.
#include "kernels/cosine_runs.h"

namespace Zorvan::M {

ZORVAN_M_DEFINE_COSINE_BODIES(Generic, 1)

}  // namespace Zorvan::M
