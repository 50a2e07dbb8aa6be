#pragma once

#include "core/event_object.h"

#include <atomic>
#include <cstdint>

namespace Zorvan {

// An instrument server on the network, nameable by a handle.
class AbstractZVIPServer : public EventObject {
public:
  // Connection states.
  enum : uint32_t { Disconnected = 0, Connecting = 1, Connected = 2, Disconnecting = 3 };

  // Object input and output: 0 done, 1 failed, 2 code not recognised,
  // 4 bad input, 5 bad output.
  virtual uint32_t io(uint32_t code, const void* input, uint32_t inputLength, void* output,
                      uint32_t* outputLength) = 0;

  uint32_t getStatus() const { return m_status.load(); }

protected:
  void setStatus(uint32_t status) { m_status.store(status); }

private:
  std::atomic<uint32_t> m_status{Disconnected};
};

}  // namespace Zorvan
