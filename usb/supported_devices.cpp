#include "supported_devices.h"

namespace Zorvan::Usb {
namespace {

constexpr SupportedDevice g_supported[] = {
  {ZORVAN_USB_VENDOR_ID, 0, true},
  {0x04B4, 0x8613, false},  // FX2 controller without firmware
  {0x04B4, 0x00F3, false},  // FX3 controller in its boot loader
  {0x15A2, 0x0076, false},  // i.MX7 processor in serial download mode
};

}  // namespace

std::span<const SupportedDevice> supportedDevices() { return g_supported; }

bool isSupported(uint16_t vendorId, uint16_t productId) {
  for (const SupportedDevice& row : g_supported) {
    if (row.vendorId == vendorId && (row.anyProduct || row.productId == productId))
      return true;
  }
  return false;
}

}  // namespace Zorvan::Usb
