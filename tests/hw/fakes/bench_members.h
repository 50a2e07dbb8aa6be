#pragma once

// Fake drivers of the cabled models: a fake scope that also answers the
// member interfaces the cabled combinations use.

#include "devices/cabled_kxab_member.h"
#include "devices/cabled_kxcf_member.h"
#include "hw/fakes/fake_hardware_oscilloscope.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Zorvan::Test {

constexpr uint32_t kBenchKXCProductId = 22;
constexpr uint32_t kBenchKXFProductId = 24;

class BenchKXCFMember : public FakeHardwareOscilloscope, public CabledKXCFMember {
public:
  BenchKXCFMember(Kind kind, uint32_t serialNumber, uint16_t channelCount = 2);
  // Events still queued must not reach a half-destroyed member.
  ~BenchKXCFMember() override { tearDown(); }

  Kind getCabledKind() const override { return m_kind; }
  uint32_t getSyncPosition() override { return m_syncPosition.load(); }
  uint32_t getSamplesPerClock() override { return m_samplesPerClock.load(); }

  void setSyncPosition(uint32_t position) { m_syncPosition = position; }
  void setSamplesPerClock(uint32_t samples) { m_samplesPerClock = samples; }
  void setThroughBus(bool throughBus);

private:
  const Kind m_kind;
  std::atomic<uint32_t> m_syncPosition{0};
  std::atomic<uint32_t> m_samplesPerClock{2};
};

class BenchKXABMember : public FakeHardwareOscilloscope, public CabledKXABMember {
public:
  BenchKXABMember(Kind kind, uint32_t serialNumber);
  ~BenchKXABMember() override { tearDown(); }

  Kind getCabledKind() const override { return m_kind; }
  uint32_t getBlockReadStart() override;
  uint32_t getFixedReadOffset() override;
  void setTriggerAddress(uint32_t address) override;

  // The next block read starts this far past the trigger address.
  void setReadWindow(uint32_t blockReadStart, uint32_t fixedReadOffset);
  void setThroughBus(bool throughBus);
  // Every address set, in order.
  std::vector<uint32_t> triggerAddresses() const;

private:
  const Kind m_kind;
  mutable std::mutex m_addressMutex;
  uint32_t m_blockReadStart = 1000;
  uint32_t m_fixedReadOffset = 0;
  std::vector<uint32_t> m_addresses;
};

}  // namespace Zorvan::Test
