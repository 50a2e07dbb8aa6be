/*
 * Turns a DeviceDescription into what a host reads from the bus. The descriptors are appended in
 * wire order, the device first and then its single configuration, with 16-bit fields low byte
 * first. The speed and the endpoint lookup are worked out from the same fields, so they agree with
 * the bytes.
 */
#include "usbsim/device_description.h"

namespace Zorvan::Test::UsbSim {
namespace {

void putLittleEndian16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}

}  // namespace

std::vector<uint8_t> DeviceDescription::descriptorBytes() const {
  std::vector<uint8_t> out;
  out.push_back(18);    // bLength
  out.push_back(0x01);  // DEVICE
  putLittleEndian16(out, bcdUSB);
  out.push_back(deviceClass);
  out.push_back(deviceSubClass);
  out.push_back(deviceProtocol);
  out.push_back(maxPacketSize0);
  putLittleEndian16(out, vendorId);
  putLittleEndian16(out, productId);
  putLittleEndian16(out, bcdDevice);
  out.push_back(iManufacturer);
  out.push_back(iProduct);
  out.push_back(iSerialNumber);
  out.push_back(1);  // bNumConfigurations

  // Covers the configuration, interface and endpoint descriptors but not the 18-byte device
  // descriptor: two endpoints give 9 + 9 + 14 = 32. It has to match what is appended below, or a
  // parser stops at the wrong byte.
  const uint16_t totalLength = static_cast<uint16_t>(9 + 9 + 7 * endpoints.size());
  out.push_back(9);
  out.push_back(0x02);  // CONFIGURATION
  putLittleEndian16(out, totalLength);
  out.push_back(1);     // bNumInterfaces
  out.push_back(1);     // bConfigurationValue
  out.push_back(0);     // iConfiguration
  out.push_back(0x80);  // bus powered
  out.push_back(250);   // 500 mA

  out.push_back(9);
  out.push_back(0x04);  // INTERFACE
  out.push_back(0);     // bInterfaceNumber
  out.push_back(0);     // bAlternateSetting
  out.push_back(static_cast<uint8_t>(endpoints.size()));
  out.push_back(0xFF);  // vendor specific
  out.push_back(0);
  out.push_back(0);
  out.push_back(0);

  for (const EndpointDescription& e : endpoints) {
    out.push_back(7);
    out.push_back(0x05);  // ENDPOINT
    out.push_back(e.address);
    out.push_back(e.attributes);
    putLittleEndian16(out, e.maxPacketSize);
    out.push_back(e.interval);
  }
  return out;
}

int DeviceDescription::speedMbps() const {
  // Newest version first, since each test is only a lower bound: 0x0210 fails the first, passes
  // the second and gives 480.
  if (bcdUSB >= 0x0300)
    return 5000;
  if (bcdUSB >= 0x0200)
    return 480;
  return 12;
}

// The result points into endpoints, so it is valid only while this description lives and its
// vector is unchanged.
const EndpointDescription* DeviceDescription::endpoint(uint8_t address) const {
  for (const EndpointDescription& e : endpoints) {
    if (e.address == address)
      return &e;
  }
  return nullptr;
}

}  // namespace Zorvan::Test::UsbSim
