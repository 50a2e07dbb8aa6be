#pragma once

#include "usbsim/firmware_identity.h"
#include "usbsim/model/usb_function.h"

#include <cstdint>
#include <mutex>
#include <vector>

namespace Zorvan::Test::UsbSim {

// A warm instrument of the family (device class 0), on either host, that
// runs no model of its own: vendor request 0xB0 (IN) answers the identity block of the
// firmware it runs, and 0xB1 (OUT, a block) replaces that firmware, as a
// reload would; 0xB2 (IN) reads its device data from the address in wValue.
// Bulk endpoints 0x81 (IN) and 0x02 (OUT).
class TestInstrumentModel : public UsbFunction {
public:
  static constexpr uint8_t versionRequest = 0xB0;
  static constexpr uint8_t reloadRequest = 0xB1;
  static constexpr uint8_t deviceDataRequest = 0xB2;

  TestInstrumentModel(uint16_t vendorId, uint16_t productId, FirmwareIdentity running,
                      std::vector<uint8_t> deviceData = {});

  FirmwareIdentity running() const;

  DeviceDescription description() const override { return m_description; }
  Reply control(const ControlSetup& setup, const std::vector<uint8_t>& out) override;

private:
  const DeviceDescription m_description;
  mutable std::mutex m_stateMutex;
  FirmwareIdentity m_running;
  const std::vector<uint8_t> m_deviceData;
};

}  // namespace Zorvan::Test::UsbSim
