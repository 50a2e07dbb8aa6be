/*
 * Gives the fake scopes an identity and a trigger cause that a test can switch. The constructors
 * turn the kind into a short name and product id, which the base class receives as a HardwareInfo.
 * The KXAB member also models a read address: setting a trigger address moves the block read start
 * that its getter reports, with the address state guarded by one mutex.
 */
#include "hw/fakes/bench_members.h"

namespace Zorvan::Test {

namespace {

HardwareInfo benchInfo(const char* shortName, uint32_t productId, uint32_t serialNumber) {
  HardwareInfo info;
  info.serialNumber = serialNumber;
  info.shortName = shortName;
  info.name = std::string("Kalvix ") + shortName;
  info.productId = static_cast<ProductID>(productId);
  // Year from bit 16 up, month in bits 8 to 15 and day in the low byte, which packs to 0x07EA030E.
  info.calibrationDate = (2026u << 16) | (3u << 8) | 14u;
  return info;
}

FakeTriggerCause busCause(bool throughBus) {
  FakeTriggerCause cause;
  cause.throughBus = throughBus;
  return cause;
}

}  // namespace

BenchKXCFMember::BenchKXCFMember(Kind kind, uint32_t serialNumber, uint16_t channelCount)
    : FakeHardwareOscilloscope(
          fakeCapabilities(channelCount),
          kind == Kind::KXC ? benchInfo("KXC", kBenchKXCProductId, serialNumber)
                            : benchInfo("KXF", kBenchKXFProductId, serialNumber)),
      m_kind(kind) {}

void BenchKXCFMember::setThroughBus(bool throughBus) { setTriggerCause(busCause(throughBus)); }

BenchKXABMember::BenchKXABMember(Kind kind, uint32_t serialNumber)
    : FakeHardwareOscilloscope(fakeCapabilities(2), kind == Kind::KXA
                                                        ? benchInfo("KXA", 19, serialNumber)
                                                        : benchInfo("KXB", 20, serialNumber)),
      m_kind(kind) {}

uint32_t BenchKXABMember::getBlockReadStart() {
  std::lock_guard lock(m_addressMutex);
  return m_blockReadStart;
}

uint32_t BenchKXABMember::getFixedReadOffset() {
  std::lock_guard lock(m_addressMutex);
  return m_fixedReadOffset;
}

// The read window follows the trigger address.
void BenchKXABMember::setTriggerAddress(uint32_t address) {
  std::lock_guard lock(m_addressMutex);
  m_addresses.push_back(address);
  // With an offset of 16, address 500 makes the next block read start at 516.
  m_blockReadStart = address + m_fixedReadOffset;
}

// The given start holds only until the next setTriggerAddress, which recomputes it from the
// address and this offset.
void BenchKXABMember::setReadWindow(uint32_t blockReadStart, uint32_t fixedReadOffset) {
  std::lock_guard lock(m_addressMutex);
  m_blockReadStart = blockReadStart;
  m_fixedReadOffset = fixedReadOffset;
}

void BenchKXABMember::setThroughBus(bool throughBus) { setTriggerCause(busCause(throughBus)); }

std::vector<uint32_t> BenchKXABMember::triggerAddresses() const {
  std::lock_guard lock(m_addressMutex);
  return m_addresses;
}

}  // namespace Zorvan::Test
