/*
 * Puts a register-based wireless module behind two io codes of a fake oscilloscope. The
 * constructor installs a write and a read script on the scope; each waits out the request cost,
 * checks for the unsupported fault, then the buffers, and finally passes on to the inherited
 * registers. The fault switches and the cost are shared with the test under m_transferMutex.
 */
#include "hw/fakes/fake_wireless_module.h"

#include <chrono>
#include <cstring>
#include <thread>

namespace Zorvan::Test {
namespace {

constexpr uint32_t kWriteCode = 0x4000A;
constexpr uint32_t kReadCode = 0x4000C;
constexpr uint32_t kIoDone = 0;
constexpr uint32_t kIoFailed = 1;
constexpr uint32_t kIoUnknown = 2;
constexpr uint32_t kIoWrongInput = 4;
constexpr uint32_t kIoWrongOutput = 5;

}  // namespace

// The scripts capture this and stay in the scope, so the module must outlive any use of these two
// codes there.
FakeWirelessModule::FakeWirelessModule(FakeHardwareOscilloscope& scope,
                                       std::shared_ptr<WirelessAir> air)
    : WirelessModuleRegisters(std::move(air)) {
  scope.onIo(kWriteCode,
             [this](const uint8_t* in, uint32_t inLength, uint8_t* out, uint32_t* outLength) {
               return write(in, inLength, out, outLength);
             });
  scope.onIo(kReadCode, [this](const uint8_t* in, uint32_t inLength, uint8_t* out,
                               uint32_t* outLength) { return read(in, inLength, out, outLength); });
}

// The request cost is not a fault and stays set.
void FakeWirelessModule::clearFaults() {
  WirelessModuleRegisters::clearFaults();
  std::lock_guard lock(m_transferMutex);
  m_shortReads = false;
  m_unsupported = false;
}

void FakeWirelessModule::setShortReads(bool shortReads) {
  std::lock_guard lock(m_transferMutex);
  m_shortReads = shortReads;
}

void FakeWirelessModule::setCodesUnsupported(bool unsupported) {
  std::lock_guard lock(m_transferMutex);
  m_unsupported = unsupported;
}

void FakeWirelessModule::setRequestCostMicroseconds(uint32_t micros) {
  std::lock_guard lock(m_transferMutex);
  m_costMicros = micros;
}

// Sleeps after releasing the lock, so setters and other requests are not held up.
void FakeWirelessModule::cost() const {
  uint32_t micros = 0;
  {
    std::lock_guard lock(m_transferMutex);
    micros = m_costMicros;
  }
  if (micros != 0)
    std::this_thread::sleep_for(std::chrono::microseconds(micros));
}

// Expects two register bytes and a 4-byte value: 01 02 10 00 00 00 calls writeRegister(1, 2, 16).
// A write returns no data, so an output buffer or length is refused.
uint32_t FakeWirelessModule::write(const uint8_t* in, uint32_t inLength, uint8_t* out,
                                   uint32_t* outLength) {
  cost();
  {
    std::lock_guard lock(m_transferMutex);
    if (m_unsupported)
      return kIoUnknown;
  }
  if (in == nullptr || inLength != 6)
    return kIoWrongInput;
  if (out != nullptr || outLength != nullptr)
    return kIoWrongOutput;
  uint32_t value = 0;
  // Copied because in + 2 need not be aligned for a uint32_t.
  std::memcpy(&value, in + 2, 4);  // little-endian host
  return writeRegister(in[0], in[1], value) ? kIoDone : kIoFailed;
}

uint32_t FakeWirelessModule::read(const uint8_t* in, uint32_t inLength, uint8_t* out,
                                  uint32_t* outLength) {
  cost();
  bool shortReads = false;
  {
    std::lock_guard lock(m_transferMutex);
    if (m_unsupported)
      return kIoUnknown;
    shortReads = m_shortReads;
  }
  if (in == nullptr || inLength != 2)
    return kIoWrongInput;
  if (out == nullptr || outLength == nullptr)
    return kIoWrongOutput;
  const auto bytes = readRegister(in[0], in[1]);
  if (!bytes)
    return kIoFailed;
  // The length must match exactly; a larger buffer is refused too.
  if (*outLength != bytes->size())
    return kIoWrongOutput;
  // A short read drops the last byte yet still reports kIoDone, so only the returned length
  // reveals it: 3 instead of 4.
  const size_t given = shortReads ? bytes->size() - 1 : bytes->size();
  std::memcpy(out, bytes->data(), given);
  *outLength = static_cast<uint32_t>(given);
  return kIoDone;
}

}  // namespace Zorvan::Test
