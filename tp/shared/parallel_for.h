#pragma once
// Splits a loop over a range of indices into contiguous chunks: every chunk
// but the last runs as a thread-pool task, the last on the calling thread,
// and the call returns when all are done. Compiled into each library that
// uses it (target zorvan-tp-shared); that library also links a libzorvan-tp.

#include <zorvan/tp.h>

#include <cstdint>
#include <stdexcept>

namespace Zorvan::Tp {

// The count form's span: the number of indices from start (step 1), so that
// the two forms of parallel_for are told apart by type.
struct Span {
  uint64_t value;
};

// Chunk layout for positions [0, positions) over `workers` threads: the
// first `longer` chunks hold base + 1 positions, the others base.
struct ChunkPlan {
  uint64_t positions = 0;
  uint64_t chunks = 0;
  uint64_t base = 0;
  uint64_t longer = 0;

  uint64_t begin(uint64_t chunk) const {
    return chunk * base + (chunk < longer ? chunk : longer);
  }
  uint64_t end(uint64_t chunk) const { return begin(chunk + 1); }
};

ChunkPlan planChunks(uint64_t positions, uint64_t workers);

// The CPUs the calling thread may run on now (at least 1), unless a test
// has set a count.
uint64_t concurrency();
// 0 returns to the system's report. For tests.
void setConcurrencyForTesting(uint64_t workers);

namespace Detail {

using ChunkFunction = void (*)(void* loop, uint64_t first, uint64_t end);

// Runs run(loop, first, end) for every chunk of [0, positions) as described
// above. A chunk whose task cannot be created runs on the calling thread, so
// every position runs exactly once. An exception thrown by a chunk is
// rethrown after every task has finished.
void runChunks(zorvan_tp_context context, uint64_t positions, ChunkFunction run, void* loop);

template <class Body>
struct Loop {
  uint64_t start;
  uint64_t step;
  Body& body;
};

template <class Body>
void runChunk(void* loop, uint64_t first, uint64_t end) {
  auto& self = *static_cast<Loop<Body>*>(loop);
  for (uint64_t position = first; position < end; ++position)
    self.body(self.start + position * self.step);
}

}  // namespace Detail

// Count form: body(start + k * step) for k in [0, N) with N the number of
// steps that fit in span (span >= 1).
template <class Body>
void parallel_for(zorvan_tp_context context, uint64_t start, Span span, uint64_t step,
                  Body&& body) {
  if (step == 0)
    throw std::invalid_argument("Invalid step");
  if (span.value == 0)
    return;
  const uint64_t positions = step == 1 ? span.value : (span.value - 1) / step + 1;
  Detail::Loop<Body> loop{start, step, body};
  Detail::runChunks(context, positions, &Detail::runChunk<Body>, &loop);
}

// Range form: body(i) for i = start, start + step, ... while i < end.
template <class Body>
void parallel_for(zorvan_tp_context context, uint64_t start, uint64_t end, uint64_t step,
                  Body&& body) {
  if (step == 0)
    throw std::invalid_argument("Invalid step");
  if (end <= start)
    return;
  if (end - start <= step) {
    body(start);
    return;
  }
  parallel_for(context, start, Span{end - start}, step, body);
}

}  // namespace Zorvan::Tp
