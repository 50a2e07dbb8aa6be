/*
 * Checks the library's common ground: version record, status texts, state blocks and the counted
 * start and stop. The counting tests share one process-wide reference count, so each has to
 * release whatever it acquires, or the next one that expects zero fails. Threads and a pool task
 * then exercise the same count concurrently.
 */
#include "frame.h"
#include "state_block.h"
#include "support/pool_task_restart.h"

#include <zorvan/core.h>
#include <zorvan/m.h>
#include <zorvan/tp.h>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

using namespace Zorvan::M;

TEST(MFrame, VersionRecordIsStaticAndDecodes) {
  const zorvan_version* version = zorvan_m_get_version();
  ASSERT_EQ(version, zorvan_m_get_version());
  // The record packs four 16-bit fields: 0001, 0005, 0026 and 0000, where hexadecimal 26 is the
  // release 38.
  EXPECT_EQ(version->version, 0x0001000500260000u);
  EXPECT_EQ(ZORVAN_VERSION_MAJOR(version->version), 1);
  EXPECT_EQ(ZORVAN_VERSION_MINOR(version->version), 5);
  EXPECT_EQ(ZORVAN_VERSION_RELEASE(version->version), 38);
  EXPECT_EQ(ZORVAN_VERSION_BUILD(version->version), 0);
  EXPECT_STREQ(version->extra, "");
}

TEST(MFrame, StatusTexts) {
  struct Case {
    int status;
    const char* text;
  };
  const Case cases[] = {{0, "Success"},        {-1, "Failed"},       {-2, "Error data length"},
                        {-3, "Out of memory"}, {-4, "Invalid plan"}, {-5, "nullptr"},
                        {1, nullptr},          {-6, nullptr},        {INT32_MIN, nullptr}};
  for (const Case& c : cases) {
    if (c.text == nullptr)
      EXPECT_EQ(zorvan_m_status_str(c.status), nullptr) << c.status;
    else
      EXPECT_STREQ(zorvan_m_status_str(c.status), c.text) << c.status;
  }
}

TEST(MFrame, StateFreeReleasesTheBlockAndClearsThePointer) {
  void* state = nullptr;
  // Freeing a null state is allowed and leaves it null.
  zorvan_m_state_free(&state);
  EXPECT_EQ(state, nullptr);
  state = allocateStateBlock(64);
  ASSERT_NE(state, nullptr);
  // The last of the 64 bytes shows that the block is zeroed to its end.
  EXPECT_EQ(static_cast<unsigned char*>(state)[63], 0);
  zorvan_m_state_free(&state);  // AddressSanitizer reports a leak or a bad free
  EXPECT_EQ(state, nullptr);
}

TEST(MFrame, InitAndFiniAreCountedAndStartTheOtherLibraries) {
  ASSERT_EQ(referenceCount(), 0);
  zorvan_m_fini();  // unmatched: stays at 0
  EXPECT_EQ(referenceCount(), 0);
  zorvan_m_init();
  zorvan_m_init();
  EXPECT_TRUE(zorvan_core_cpu_has_sse2());  // libzorvan-core was started
  zorvan_m_fini();
  // Two starts need two stops, so the first stop leaves the library running.
  EXPECT_EQ(referenceCount(), 1);
  zorvan_m_fini();
  EXPECT_EQ(referenceCount(), 0);
}

TEST(MFrame, ConcurrentInitsAllReturnStarted) {
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([] {
      zorvan_m_init();
      int value = -1;
      EXPECT_EQ(zorvan_m_getopt(ZORVAN_M_OPTION_SSE2, &value), 0);
      EXPECT_EQ(value, 1);  // the first init had refreshed the flags
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  // Read after the join, so all eight starts have been counted; the same number of stops brings
  // the count back to 0.
  EXPECT_EQ(referenceCount(), 8);
  for (int i = 0; i < 8; ++i)
    zorvan_m_fini();
  EXPECT_EQ(referenceCount(), 0);
}

TEST(MFrame, APoolTaskMayStartTheLibraryWhileTheLastFiniWaitsForIt) {
  zorvan_m_init();  // the pool's only holder
  Zorvan::Test::expectAPoolTaskMayRestartDuringTheLastFini(
      {zorvan_m_init, zorvan_m_fini, referenceCount},
      "the last fini while a pool task starts the library");
}
