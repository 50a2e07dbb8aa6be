// The MT19937 block on 16-lane vectors.
#include "kernels/mt19937_block.h"

namespace Zorvan::M {

void mtBlockAvx512(uint32_t* state, uint32_t* out) {
  mtBlockWith<MtLanes<16>::type>(state, out);
}

}  // namespace Zorvan::M
