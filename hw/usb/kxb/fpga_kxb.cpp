#include "usb/kxb/fpga_kxb.h"

#include "usb/fx2_firmware.h"
#include "usb/images/images.h"
#include "usb/open_errors.h"

#include <exception>
#include <stdexcept>

namespace Zorvan {

namespace {

constexpr uint16_t kFpgaStatusRegisterKXB = 12;
constexpr uint8_t kFpgaRunningKXB = 0x5A;
// The poll runs back to back: the configuration is running within this many
// reads or never.
constexpr int kFpgaStatusComparesKXB = 10'001;

}  // namespace

void configureFpgaKXB(AbstractFX& controller, uint32_t clockSourceIndex) {
  switch (clockSourceIndex) {
  case 0:
    controller.loadFpgaImage(imageFpgaKXBClock0);
    break;
  case 1:
    controller.loadFpgaImage(imageFpgaKXBClock1);
    break;
  case 2:
    throw std::runtime_error("Invalid clock source");
  default:
    break;
  }
  try {
    for (int read = 0; read < kFpgaStatusComparesKXB; ++read)
      if (controller.readRegisterU8(kFpgaStatusRegisterKXB) == kFpgaRunningKXB)
        return;
    // The instrument expects one more read after the last compare.
    controller.readRegisterU8(kFpgaStatusRegisterKXB);
  } catch (const std::exception&) {
  }
  throw EInitializationErrorFPGAMagicValueMismatch();
}

bool loadFirmwareKXB(const std::shared_ptr<USBIO>& usbio) {
  return loadFirmwareFX2(usbio, imageFx2FirmwareKXB);
}

}  // namespace Zorvan
