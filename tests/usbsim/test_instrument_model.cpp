/*
 * Answers the vendor control requests of a warm instrument: reads of the running firmware's
 * identity and of its device data, and a reload that swaps the identity. A request outside these,
 * or one whose contents don't fit, stalls. The identity is read and replaced under one mutex, so
 * running() on another thread gets either the old identity or the new one, not a mix.
 */
#include "usbsim/test_instrument_model.h"

#include <cerrno>
#include <utility>

namespace Zorvan::Test::UsbSim {
namespace {

constexpr uint8_t g_instrumentVendorIn = 0xC0;
constexpr uint8_t g_instrumentVendorOut = 0x40;

}  // namespace

TestInstrumentModel::TestInstrumentModel(uint16_t vendorId, uint16_t productId,
                                         FirmwareIdentity running,
                                         std::vector<uint8_t> deviceData)
  : m_description({.vendorId = vendorId,
                    .productId = productId,
                    .deviceClass = 0,
                    .endpoints = {{.address = 0x81}, {.address = 0x02}}}),
    m_running(running),
    m_deviceData(std::move(deviceData)) {}

FirmwareIdentity TestInstrumentModel::running() const {
  std::lock_guard lock(m_stateMutex);
  return m_running;
}

Reply TestInstrumentModel::control(const ControlSetup& setup, const std::vector<uint8_t>& out) {
  std::lock_guard lock(m_stateMutex);
  if (setup.requestType == g_instrumentVendorIn && setup.request == versionRequest)
    return {.status = 0, .data = identityBlock(m_running), .accepted = {}};
  // The sum is taken in size_t so that it can't wrap at 16 bits. With 256 bytes of data, value
  // 0xF0 and length 0x10 end exactly at 256 and pass, while length 0x11 stalls instead of being
  // cut short.
  if (setup.requestType == g_instrumentVendorIn && setup.request == deviceDataRequest &&
      size_t{setup.value} + setup.length <= m_deviceData.size()) {
    const auto from = m_deviceData.begin() + setup.value;
    return {.status = 0, .data = {from, from + setup.length}, .accepted = {}};
  }
  if (setup.requestType == g_instrumentVendorOut && setup.request == reloadRequest) {
    // A block that readIdentity() rejects falls through to the stall and leaves m_running as it
    // was.
    if (auto identity = readIdentity(out.data(), out.size())) {
      m_running = *identity;
      return {};
    }
  }
  return {.status = -EPIPE, .data = {}, .accepted = {}};
}

}  // namespace Zorvan::Test::UsbSim
