// The reference 8-bit add-noise body on 16-lane vectors.
#define ZORVAN_BENCH_DEFINE_ADD_NOISE_BEFORE
#include "add_noise_before.h"

namespace Zorvan::M {

ZORVAN_BENCH_ADD_NOISE_BEFORE_BODY(Avx512, MtLanes<16>::type)

}  // namespace Zorvan::M
