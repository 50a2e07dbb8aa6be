#pragma once

#include "thread_pool.h"

namespace Zorvan::Tp {

// The process-wide pool behind the C interface. It is never destroyed, so
// tasks and threads that outlive main never meet a dead pool.
ThreadPool& defaultPool();

// Number of threads the next start of the default pool creates; 0 (the
// default) means one per hardware thread. For tests.
void setThreadCount(unsigned threadCount);

int64_t referenceCount();

}  // namespace Zorvan::Tp
