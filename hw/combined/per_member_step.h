#pragma once

#include <zorvan/tp.h>

#include <cstddef>
#include <functional>

namespace Zorvan {

// Runs step(i) for every i below count, spread over tasks of the context
// and the calling thread, which takes the last share itself; returns once
// every item ran. A task that cannot be created runs on the calling thread.
// Steps report their own failures: one that lets an exception out ends the
// process.
void runPerMember(zorvan_tp_context context, size_t count,
                  const std::function<void(size_t)>& step);

}  // namespace Zorvan
