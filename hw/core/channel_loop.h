#pragma once

#include "parallel_for.h"

#include <cstdint>

namespace Zorvan {

// Runs body(channel) once for every channel below count: the channels are cut
// into min(hardware threads, count) consecutive parts, every part but the
// last runs as a pool task and the last on the calling thread, which returns
// when all are done. One channel runs on the calling thread alone.
template <typename Body>
void forEachChannel(uint16_t count, Body&& body) {
  Tp::parallel_for(nullptr, 0, Tp::Span{count}, 1,
                   [&body](uint64_t channel) { body(static_cast<uint16_t>(channel)); });
}

}  // namespace Zorvan
