#pragma once

#include <cstdint>
#include <mutex>
#include <set>

namespace Zorvan {

// Serial numbers 1 to 999 of the demo instruments in existence; a number is
// taken when a demo item is made and returned when it is destroyed.
class DemoSerialSet {
public:
  // The lowest free number, so a returned number is handed out again before
  // any higher one; 0 when all 999 are taken.
  uint32_t allocate();
  // Whether the number was taken.
  bool release(uint32_t serialNumber);

private:
  std::mutex m_mutex;
  std::set<uint32_t> m_serialNumbers;
};

}  // namespace Zorvan
