#pragma once

// An oscilloscope reached over the network: the fake driver with the
// network part whose address and port the test sets.

#include "hw/fakes/fake_hardware_oscilloscope.h"
#include "network/abstract_hardware_network.h"

#include <cstdint>
#include <mutex>
#include <stdexcept>
#include <string>

namespace Zorvan::Test {

class FakeNetworkScope : public FakeHardwareOscilloscope, public AbstractHardwareNetwork {
public:
  using FakeHardwareOscilloscope::FakeHardwareOscilloscope;

  // portFails: the port query throws, as when the network library reports
  // an error for it.
  void setPeer(std::string address, uint16_t port, bool portFails = false) {
    std::lock_guard lock(m_peerMutex);
    m_address = std::move(address);
    m_port = port;
    m_portFails = portFails;
  }

  std::string getIPAddress() const override {
    std::lock_guard lock(m_peerMutex);
    return m_address;
  }

  uint16_t getIPPort() const override {
    std::lock_guard lock(m_peerMutex);
    if (m_portFails)
      throw std::runtime_error("Bad file descriptor");
    return m_port;
  }

private:
  mutable std::mutex m_peerMutex;
  std::string m_address;
  uint16_t m_port = 0;
  bool m_portFails = false;
};

}  // namespace Zorvan::Test
