// The MT19937 block on 8-lane vectors.
#include "kernels/mt19937_block.h"

namespace Zorvan::M {

void mtBlockAvx2Fma3(uint32_t* state, uint32_t* out) {
  mtBlockWith<MtLanes<8>::type>(state, out);
}

}  // namespace Zorvan::M
