#pragma once

#include <cstddef>

namespace Zorvan {

// The counted start and stop behind zorvan_hw_init and zorvan_hw_fini. The
// first start builds and publishes the library context; a start that fails
// leaves no trace. The last stop withdraws the context, which is destroyed
// once no call holds it any more; the process's exit waits for that (30 s
// at the most), wherever the last stop was made.
void initialize_library() noexcept;
void finalize_library() noexcept;
bool is_library_initialized() noexcept;

// Waits until the contexts whose destruction had to move off their own
// event loop thread are gone.
void wait_for_deferred_context_destruction() noexcept;

// Threads of deferred destructions not yet joined, finished or not.
size_t deferred_destruction_thread_count() noexcept;

}  // namespace Zorvan
