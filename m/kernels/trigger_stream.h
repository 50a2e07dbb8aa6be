#pragma once
// What every streaming trigger kernel shares: the block being searched, the
// outcome of a state machine, the state block of the stream and the steps
// around a machine's run (allocation, start at or beyond the end, position,
// rebasing of kept indexes).

#include "search.h"
#include "state_block.h"

#include <zorvan/m.h>

#include <cstdint>

namespace Zorvan::M::Trigger {

constexpr int32_t statusSuccess = ZORVAN_M_STATUS_SUCCESS;
constexpr int32_t statusUnknownState = ZORVAN_M_STATUS_FAILED;
constexpr int32_t statusOutOfMemory = ZORVAN_M_STATUS_OUT_OF_MEMORY;

// One block of samples with the search bodies chosen for this call.
template <typename T>
struct Samples {
  const T* data;
  uint64_t count;
  SearchIsa isa;

  // Moves index to the first sample at or after it that meets the condition;
  // false when the block ends first.
  bool advanceTo(uint64_t& index, Condition<T> condition) const {
    index = findFirst(data, count, index, condition, isa);
    return index < count;
  }
};

enum class Outcome {
  Fired,         // the index holds the trigger position
  EndOfBlock,    // every sample was examined; the state waits for the next block
  UnknownState,  // the block holds a state number the machine does not know
};

// The stream's state block: allocated zero-filled by the first call of the
// stream (the caller's pointer holds NULL) and released by
// zorvan_m_state_free. NULL when the allocation fails, and the caller's
// pointer then stays NULL.
template <class Block>
Block* streamState(void** state) {
  if (*state == nullptr)
    *state = allocateStateBlock(sizeof(Block));
  return static_cast<Block*>(*state);
}

// Runs one call of a stateful kind: run(block, index) advances the machine
// from the start position. A call that reaches the end of the block, or
// starts at or beyond it, shifts the indexes that the block keeps by count so
// that index 0 of the next block follows on; a call that fires leaves them in
// this block's coordinates for a search of the rest of the block.
template <class Block, class Run>
int32_t runStream(uint64_t count, uint64_t* position, void** state, Run run) {
  Block* block = streamState<Block>(state);
  if (block == nullptr)
    return statusOutOfMemory;
  if (*position >= count) {
    block->rebase(count);
    return statusSuccess;
  }
  uint64_t index = *position;
  switch (run(*block, index)) {
    case Outcome::Fired:
      *position = index;
      return statusSuccess;
    case Outcome::EndOfBlock:
      *position = count;
      block->rebase(count);
      return statusSuccess;
    case Outcome::UnknownState:
      break;
  }
  return statusUnknownState;
}

// One call of a stateful kind on a block: machine(samples, block, index)
// runs the kind's machine with the search bodies chosen for this call.
template <class Block, typename T, class Machine>
int32_t searchStream(const T* data, uint64_t count, uint64_t* position, void** state,
                     Machine machine) {
  const Samples<T> samples{data, count, SearchIsa::fromOptions()};
  return runStream<Block>(count, position, state, [&](Block& block, uint64_t& index) {
    return machine(samples, block, index);
  });
}

}  // namespace Zorvan::M::Trigger
