#pragma once
// Added noise for long blocks, spread over the thread pool. The noise kernel
// draws every sample from one engine in order, so a long block on one thread
// would bound the stream rate a demo channel can keep up with. The block is
// cut into pieces and each piece runs the kernel with a seed of its own:
// pieces seeded alike would repeat one another's noise.

#include <cstdint>

namespace Zorvan::DemoNoise {

// Samples per piece: long enough that seeding the engine (624 words) is
// negligible, short enough that a tenth of a second of a fast stream spreads
// over every pool thread.
constexpr uint64_t kPieceSamples = uint64_t{1} << 16;

// Adds noise uniform in [-amplitude, +amplitude] to data[0..count) and
// clamps to [min, max], as the kernel does; a block of one piece is a single
// clock-seeded kernel call.
void add(uint8_t* data, uint64_t count, uint8_t amplitude, uint8_t min, uint8_t max);
void add(uint16_t* data, uint64_t count, uint16_t amplitude, uint16_t min, uint16_t max);
void add(float* data, uint64_t count, float amplitude, float min, float max);

}  // namespace Zorvan::DemoNoise
