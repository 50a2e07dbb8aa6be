// The MT19937 block on 4-lane vectors.
#include "kernels/mt19937_block.h"

namespace Zorvan::M {

void mtBlockSse42(uint32_t* state, uint32_t* out) {
  mtBlockWith<MtLanes<4>::type>(state, out);
}

}  // namespace Zorvan::M
