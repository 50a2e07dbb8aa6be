#pragma once
// State blocks of the streaming kernels: allocated zero-filled by the first
// call of a stream and freed by zorvan_m_state_free.

#include <cstddef>
#include <cstdlib>

namespace Zorvan::M {

// nullptr when memory runs out.
inline void* allocateStateBlock(std::size_t bytes) { return std::calloc(1, bytes); }

inline void freeStateBlock(void* block) { std::free(block); }

}  // namespace Zorvan::M
