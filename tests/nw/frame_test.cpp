/*
 * Checks the library's reference-counted start and stop from outside: by the names and ids of its
 * live threads, by handlers posted to its event loop, and by its count. The count and the threads
 * belong to the whole process, so each test that initialises the library also brings the count
 * back to 0 for the next one. Since threads appear and vanish with a delay, the tests poll for an
 * expected number before they compare. The last test drives an IoContext directly, without the
 * library's count.
 */
#include "messaging/frame.h"
#include "messaging/io_context.h"

#include "support/threads.h"

#include <zorvan/nw.h>

#include <gtest/gtest.h>

#include <boost/asio/post.hpp>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace Zorvan::Nw;

namespace {

// Thread id -> name of every live thread of this process named nw-iocontext-*.
std::map<pid_t, std::string> ioThreads() {
  std::map<pid_t, std::string> threads;
  for (auto& [tid, name] : Zorvan::Test::liveThreads()) {
    if (name.starts_with("nw-iocontext-"))
      threads.emplace(tid, std::move(name));
  }
  return threads;
}

// The workers name themselves once they run, and a joined thread may stay
// visible in /proc for a moment while the kernel finishes its exit, so both
// appearing and vanishing get generous slack.
std::map<pid_t, std::string> ioThreadsOnceCountIs(size_t expected) {
  // On timeout the last snapshot is returned as it is, so the caller's own comparison fails and
  // shows which threads were there.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::map<pid_t, std::string> threads = ioThreads();
  while (threads.size() != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    threads = ioThreads();
  }
  return threads;
}

// A multiset keeps duplicates: two threads both named nw-iocontext-0 differ from the expected
// pair, where a set would hide the second.
std::multiset<std::string> names(const std::map<pid_t, std::string>& threads) {
  std::multiset<std::string> result;
  for (const auto& [tid, name] : threads)
    result.insert(name);
  return result;
}

const std::multiset<std::string> bothNames = {"nw-iocontext-0", "nw-iocontext-1"};

// Runs a handler on the library's event loop and waits for it.
bool runsOnEventLoop() {
  std::promise<std::thread::id> ran;
  boost::asio::post(libraryIoContext()->context(),
                    [&ran] { ran.set_value(std::this_thread::get_id()); });
  auto future = ran.get_future();
  // get() is reached only when the future is ready, so it cannot block. The ids must differ, which
  // proves that the handler ran on another thread than the caller's.
  return future.wait_for(std::chrono::seconds(30)) == std::future_status::ready &&
         future.get() != std::this_thread::get_id();
}

}  // namespace

TEST(NwFrame, VersionRecordIs1_11_16_0) {
  const zorvan_nw_version* version = zorvan_nw_get_version();
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version, zorvan_nw_get_version());
  // Each part takes 16 bits, highest first: 0x0001 is 1, 0x000B is 11, 0x0010 is 16 and 0x0000 is
  // 0.
  EXPECT_EQ(version->version, 0x0001000B00100000u);
  EXPECT_STREQ(version->extra, "");
}

TEST(NwFrame, NestedInitKeepsTheSameTwoNamedThreads) {
  // Needs a process in which no earlier test left a reference behind.
  ASSERT_FALSE(isLibraryInitialized());
  EXPECT_TRUE(ioThreads().empty());

  zorvan_nw_init();
  ASSERT_TRUE(isLibraryInitialized());
  const auto first = ioThreadsOnceCountIs(2);
  EXPECT_EQ(names(first), bothNames);
  ASSERT_NE(libraryIoContext(), nullptr);
  EXPECT_TRUE(runsOnEventLoop());

  // The count goes from 1 to 2 and back to 1, so this fini must not stop anything.
  zorvan_nw_init();
  zorvan_nw_fini();
  EXPECT_TRUE(isLibraryInitialized());
  // The maps include thread ids, so a pair stopped and started again under the same names would
  // fail here.
  EXPECT_EQ(ioThreads(), first);
  EXPECT_TRUE(runsOnEventLoop());

  zorvan_nw_fini();
  EXPECT_FALSE(isLibraryInitialized());
  EXPECT_EQ(libraryIoContext(), nullptr);
  EXPECT_TRUE(ioThreadsOnceCountIs(0).empty());
}

TEST(NwFrame, InitAfterAFullCycleStartsANewPair) {
  zorvan_nw_init();
  const auto first = ioThreadsOnceCountIs(2);
  zorvan_nw_fini();
  // Waiting for none left keeps threads that are still exiting from being counted among the new
  // pair.
  ASSERT_TRUE(ioThreadsOnceCountIs(0).empty());

  zorvan_nw_init();
  const auto second = ioThreadsOnceCountIs(2);
  // Only names are compared, because the system may give a new thread the id of an old one.
  EXPECT_EQ(names(second), bothNames);
  EXPECT_TRUE(runsOnEventLoop());
  zorvan_nw_fini();
  EXPECT_TRUE(ioThreadsOnceCountIs(0).empty());
}

// Were the two extra calls counted, the count would be -2 and the init below would bring it to -1
// instead of 1.
TEST(NwFrame, UnmatchedFiniNeverTakesTheCountBelowZero) {
  ASSERT_EQ(referenceCount(), 0);
  zorvan_nw_fini();
  zorvan_nw_fini();
  EXPECT_EQ(referenceCount(), 0);
  EXPECT_EQ(libraryIoContext(), nullptr);

  zorvan_nw_init();
  EXPECT_EQ(referenceCount(), 1);
  EXPECT_EQ(names(ioThreadsOnceCountIs(2)), bothNames);
  zorvan_nw_fini();
  EXPECT_EQ(referenceCount(), 0);
}

TEST(NwFrame, EveryHolderSeesARunningLibraryWhateverTheInterleaving) {
  // The workers only count failures in this atomic, and the main thread checks the total once they
  // are joined. With 4 threads of 100 rounds, 400 init and fini pairs overlap, so the library may
  // stop and start many times in between.
  std::atomic<int> missing{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 100; ++round) {
        zorvan_nw_init();
        // This thread holds a reference: the library must run.
        if (!isLibraryInitialized() || libraryIoContext() == nullptr)
          ++missing;
        zorvan_nw_fini();
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(missing.load(), 0);
  EXPECT_EQ(referenceCount(), 0);
  EXPECT_EQ(libraryIoContext(), nullptr);
  EXPECT_TRUE(ioThreadsOnceCountIs(0).empty());
}

TEST(NwFrame, AThrowingHandlerLeavesBothThreadsRunning) {
  zorvan_nw_init();
  const auto before = ioThreadsOnceCountIs(2);
  // More throwing handlers than threads, so that each thread meets at least
  // one of them whatever the scheduling.
  for (int i = 0; i < 8; ++i)
    boost::asio::post(libraryIoContext()->context(),
                      [] { throw std::runtime_error("handler failed"); });
  for (int i = 0; i < 8; ++i)
    EXPECT_TRUE(runsOnEventLoop());
  // Equal ids show that the threads survived the exceptions and were not replaced by new ones.
  EXPECT_EQ(ioThreads(), before);
  zorvan_nw_fini();
  EXPECT_TRUE(ioThreadsOnceCountIs(0).empty());
}

TEST(NwFrame, RestartReplacesBothThreads) {
  IoContext context;
  const auto first = ioThreadsOnceCountIs(2);
  EXPECT_EQ(names(first), bothNames);
  context.restart();
  std::promise<void> ran;
  boost::asio::post(context.context(), [&ran] { ran.set_value(); });
  EXPECT_EQ(ran.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // Polls again because the threads from before the restart may still be visible for a moment,
  // which would make the number higher than two.
  EXPECT_EQ(names(ioThreadsOnceCountIs(2)), bothNames);
}
