#pragma once

#include <cstdint>
#include <vector>

namespace Zorvan::Test::UsbSim {

// One endpoint of the device's interface 0.
struct EndpointDescription {
  uint8_t address = 0;         // bit 7 set: IN
  uint8_t attributes = 2;      // transfer type: 2 bulk, 3 interrupt
  uint16_t maxPacketSize = 512;
  uint8_t interval = 0;
};

// What a simulated device shows on the bus: its device descriptor and one
// configuration with one interface.
struct DeviceDescription {
  uint16_t vendorId = 0;
  uint16_t productId = 0;
  uint16_t bcdUSB = 0x0200;
  uint16_t bcdDevice = 0x0100;
  uint8_t deviceClass = 0xFF;
  uint8_t deviceSubClass = 0;
  uint8_t deviceProtocol = 0;
  uint8_t maxPacketSize0 = 64;
  uint8_t iManufacturer = 0;
  uint8_t iProduct = 0;
  uint8_t iSerialNumber = 0;
  std::vector<EndpointDescription> endpoints;

  // The device descriptor followed by the configuration, interface and
  // endpoint descriptors, as the kernel shows them in sysfs "descriptors".
  std::vector<uint8_t> descriptorBytes() const;

  // Link speed in Mbit/s as sysfs "speed" gives it, from the USB version.
  int speedMbps() const;

  const EndpointDescription* endpoint(uint8_t address) const;
};

}  // namespace Zorvan::Test::UsbSim
