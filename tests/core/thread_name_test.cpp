/*
 * Names a thread and reads the name back from inside that same thread, covering the cut of long
 * names and the refusal of empty ones.
 */
#include "thread_name.h"

#include "support/threads.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

TEST(ThreadName, IsCutAt15CharactersAndAnEmptyNameChangesNothing) {
  struct Case {
    std::string given;
    std::string expected;
  };
  const Case cases[] = {
      {"abcdefghijklmnopqrst", "abcdefghijklmno"},
      {"nw-iocontext-0", "nw-iocontext-0"},
      {"exactly15chars_", "exactly15chars_"},
      {"", "unchanged"},
  };
  for (const Case& c : cases) {
    std::string seen;
    // A fresh thread per case keeps each name away from the test runner's own thread.
    std::thread([&] {
      Zorvan::setThreadName("unchanged");
      Zorvan::setThreadName(c.given);
      seen = Zorvan::Test::currentThreadName();
    }).join();
    EXPECT_EQ(seen, c.expected) << c.given;
  }
}
