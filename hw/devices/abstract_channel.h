#pragma once

#include <cstdint>

namespace Zorvan {

// Base of channel objects: the zero-based channel number.
class AbstractChannel {
public:
  explicit AbstractChannel(uint16_t index) : m_index(index) {}
  virtual ~AbstractChannel() = default;

  virtual uint16_t getIndex() const { return m_index; }

private:
  uint16_t m_index;
};

}  // namespace Zorvan
