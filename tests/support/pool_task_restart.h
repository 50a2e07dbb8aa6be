#pragma once
// A library's last fini may wait for the thread pool while one of the
// pool's tasks starts the library again; neither may wait for the other.

#include "support/gate.h"
#include "support/threads.h"

#include <zorvan/tp.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace Zorvan::Test {

struct LibraryStartStop {
  void (*init)();
  void (*fini)();
  int64_t (*referenceCount)();
};

// Called while the caller holds the library's only reference: a pool task
// waits until the last fini has given that reference up, then starts the
// library and ends it again. The last fini must return, after the task had
// restarted the library; what names the fini in a failure.
inline void expectAPoolTaskMayRestartDuringTheLastFini(const LibraryStartStop& library,
                                                       const char* what) {
  struct Starter {
    const LibraryStartStop& library;
    Gate running{};
    std::atomic<bool> restarted{false};
    static void run(void* self) {
      auto* starter = static_cast<Starter*>(self);
      starter->running.open();
      // The fini below has given up its reference and now waits for the
      // pool's threads, this one among them.
      while (starter->library.referenceCount() != 0)
        std::this_thread::yield();
      starter->library.init();
      starter->restarted = true;
      starter->library.fini();
    }
  } starter{library};
  zorvan_tp_task task = zorvan_tp_new_task(&Starter::run, &starter);
  ASSERT_TRUE(starter.running.waitFor(std::chrono::seconds(10)));
  expectReturnsWithin(std::chrono::seconds(10), [&library] { library.fini(); }, what);
  EXPECT_TRUE(starter.restarted.load());
  zorvan_tp_wait(&task, 1);
  zorvan_tp_task_delete(task);
  EXPECT_EQ(library.referenceCount(), 0);
}

}  // namespace Zorvan::Test
