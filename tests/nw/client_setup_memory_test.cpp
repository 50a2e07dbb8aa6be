// The data of a set-up message is never used, so the client must read it
// away in small pieces: a server announcing megabytes of set-up data must
// not make the client allocate them. Every allocation of the program is
// watched for its size.
#include "client_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<size_t> g_largest{0};

}  // namespace

void* operator new(std::size_t size) {
  size_t seen = g_largest.load(std::memory_order_relaxed);
  while (size > seen && !g_largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size))
    return memory;
  throw std::bad_alloc();
}

// GCC takes the replaced operator new for the allocation function of the
// pointers these free, and warns that they are freed with a mismatched one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

using namespace Zorvan::Test;

namespace {

using ClientSetupMemoryTest = ClientWorldTest;

TEST_F(ClientSetupMemoryTest, LargeSetUpDataIsReadAwayWithoutBeingHeld) {
  PythonPeer peer;
  ClientOutcome outcome;
  const uint16_t port = peer.listen();
  peer.post("accept");
  const std::string host = "127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(zorvan_nw_client_connect(host.c_str(), 0, ClientOutcome::onStatus, nullptr, &outcome,
                                     &outcome.connection, &outcome.client),
            0);
  peer.reply();
  g_largest = 0;
  constexpr size_t dataSize = 16 << 20;
  peer.command("sendfill 9 0x50 78 " + std::to_string(dataSize) + " 1048576");
  EXPECT_EQ(words(peer.command("recv"))[4], "3");  // refused
  peer.command("send 3 0xD0 0 0 -");
  EXPECT_EQ(outcome.waitStatus(), 0);
  EXPECT_LT(g_largest.load(), size_t{1} << 20);
}

}  // namespace
