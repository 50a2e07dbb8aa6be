#pragma once

#include "connection_support.h"

#include "messaging/connection_limits.h"

#include "support/isolated_network.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace Zorvan::Test {

// Each test in a network namespace of its own, with the library started
// inside; the limits of a test, the defaults restored after it.
class IsolatedLimits {
public:
  // With small buffers, the sockets buffer little, so that a peer that does
  // not read is felt after a few thousand messages instead of megabytes.
  // Empty when the test can go on, else why it skips.
  std::string enter(bool smallBuffers, const std::string& buffers = "4096 16384 65536") {
    m_network = std::make_unique<IsolatedNetwork>();
    if (std::string why = m_network->whyNotIsolated(); !why.empty())
      return why;
    if (smallBuffers)
      m_network->run("echo " + buffers + " > /proc/sys/net/ipv4/tcp_rmem && echo " + buffers +
                     " > /proc/sys/net/ipv4/tcp_wmem");
    m_library.emplace();
    return {};
  }
  ~IsolatedLimits() {
    m_library.reset();
    Nw::ConnectionLimits::setSendQueueBytes(Nw::ConnectionLimits::defaultSendQueueBytes);
    Nw::ConnectionLimits::setUndeliveredBytes(Nw::ConnectionLimits::defaultUndeliveredBytes);
    m_network.reset();
  }

private:
  std::unique_ptr<IsolatedNetwork> m_network;
  std::optional<NwLibrary> m_library;
};

// A test in a network namespace of its own with small socket buffers and
// the send-queue limit given: a peer that does not read is felt after a few
// thousand messages, and the sender's queue fills in moments.
template <uint64_t QueueLimit, typename Base = ::testing::Test>
class SmallBuffersTest : public Base {
protected:
  void SetUp() override {
    if (const std::string why = m_world.enter(true); !why.empty())
      GTEST_SKIP() << why;
    Nw::ConnectionLimits::setSendQueueBytes(QueueLimit);
  }

  IsolatedLimits m_world;
};

}  // namespace Zorvan::Test
