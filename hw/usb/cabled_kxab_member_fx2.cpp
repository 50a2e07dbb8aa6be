/*
 * Puts each access to the inherited window fields under driverMutex. The lock ends with the call,
 * so two reads in a row may straddle a change.
 */
#include "usb/cabled_kxab_member_fx2.h"

#include <mutex>

namespace Zorvan {

uint32_t CabledKXABMemberFX2::getBlockReadStart() {
  std::lock_guard lock(driverMutex);
  return static_cast<uint32_t>(readStart);
}

uint32_t CabledKXABMemberFX2::getFixedReadOffset() {
  std::lock_guard lock(driverMutex);
  return static_cast<uint32_t>(triggerAddressOffset);
}

void CabledKXABMemberFX2::setTriggerAddress(uint32_t address) {
  std::lock_guard lock(driverMutex);
  AbstractHardwareOscilloscopeFX2::setTriggerAddress(address);
}

}  // namespace Zorvan
