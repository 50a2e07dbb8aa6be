#include "list/demo_serial_set.h"

namespace Zorvan {
namespace {

constexpr uint32_t kLastSerialNumber = 999;

}  // namespace

uint32_t DemoSerialSet::allocate() {
  std::lock_guard lock(m_mutex);
  // The set is ordered: the first gap in 1, 2, 3, ... is the lowest free one.
  uint32_t candidate = 1;
  for (uint32_t taken : m_serialNumbers) {
    if (taken != candidate)
      break;
    ++candidate;
  }
  if (candidate > kLastSerialNumber)
    return 0;
  m_serialNumbers.insert(candidate);
  return candidate;
}

bool DemoSerialSet::release(uint32_t serialNumber) {
  std::lock_guard lock(m_mutex);
  return m_serialNumbers.erase(serialNumber) != 0;
}

}  // namespace Zorvan
