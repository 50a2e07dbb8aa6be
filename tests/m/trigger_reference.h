#pragma once
// A reference walk of the trigger kinds over a whole stream, one sample at a
// time: at every step the sample at the current index either moves the
// machine to another state (and is examined again in it), fires (and the walk
// goes on after it, as a caller continues from the trigger position + 1), or
// is passed by. It shares no code with the library: no scans, no blocks, no
// vector bodies.

#include "trigger_kinds.h"

#include <cstdint>
#include <vector>

namespace Zorvan::Test {

// The trigger positions of the stream. Throws std::logic_error when a sample
// moves the machine more often than any kind's table allows (a walk that
// would not end).
template <typename T>
std::vector<uint64_t> referenceTriggers(TriggerKind kind, const std::vector<T>& samples,
                                        const T* levels, Qualifier qualifier);

}  // namespace Zorvan::Test
