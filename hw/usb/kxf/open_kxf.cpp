/*
 * Brings a connected instrument from a bare USB connection to a stored oscilloscope driver. The
 * order matters: the controller's firmware is checked first, then the FPGA is loaded through it,
 * the BusyBees are reset and updated, and only then are the signed device data read. A failed step
 * throws its own open error and ends the sequence. The driver is built from the controller and
 * data that result.
 */
#include "usb/kxf/open_kxf.h"

#include "intel_hex_parser.h"
#include "usb/images/images.h"
#include "usb/kxf/busybee_programmer.h"
#include "usb/kxf/hardware_oscilloscope_kxf.h"
#include "usb/open_errors.h"

#include <exception>

namespace Zorvan {
namespace {

constexpr uint16_t kKxfBusyBeeIdentityAddress = 0xFA00;

struct BusyBeeSlot {
  uint8_t address;
  uint32_t index;
  Version required;
  const CompressedImage* image;
};

// Brings one BusyBee to its firmware; an unreadable version counts as
// outdated.
void updateBusyBee(const std::shared_ptr<FX3>& controller, const BusyBeeSlot& slot) {
  Version actual;
  try {
    actual = readBusyBeeVersion(*controller, slot.address);
  } catch (...) {
    actual = Version();
  }
  // A compatible BusyBee is left untouched, so programming happens only when needed.
  if (isVersionCompatible(slot.required, actual))
    return;
  bool programmed = false;
  try {
    const auto image = inflateImage(*slot.image);
    const auto records = parseIntelHexRecords(image.data(), image.size());
    BusyBeeProgrammer programmer(std::make_unique<C2Port>(controller));
    programmed = programmer.program(records, kKxfBusyBeeIdentityAddress, slot.address, slot.index);
  } catch (const std::exception&) {
    // Failures while inflating, parsing or programming end in the same flashing error as a refused
    // program call.
    programmed = false;
  }
  if (!programmed)
    throw EInitializationErrorBusyBeeFlashingFailed();
}

}  // namespace

KxfPrepared prepareKxf(const std::shared_ptr<USBIO>& usbio, const Version& requiredFirmware) {
  auto controller = std::make_shared<FX3>(usbio);
  try {
    controller->checkFirmwareVersion(requiredFirmware);
  } catch (const EInvalidFirmwareVersion&) {
    try {
      // An unsuitable version is tolerated if the controller still answers this request; only when
      // that fails too is the firmware reported as old.
      controller->requestB1();
    } catch (...) {
      throw ENoFirmware("Old firmware!");
    }
  }
  try {
    controller->loadFpgaImage(imageFpgaKXF);
  } catch (const std::exception&) {
    throw EInitializationErrorFPGAConfigurationFailed();
  }
  controller->writeRegisterU16(13, 0x3000);
  if (!resetBusyBees(controller))
    throw EInitializationErrorResetBusyBeesFailed();
  const Version frontEnd(2, 0, 2, 0);
  const BusyBeeSlot slots[] = {
    {0x30, 1, frontEnd, &imageBusyBeeKXFFrontEnd},
    {0x31, 2, frontEnd, &imageBusyBeeKXFFrontEnd},
    {0x32, 3, frontEnd, &imageBusyBeeKXFFrontEnd},
    {0x33, 4, frontEnd, &imageBusyBeeKXFFrontEnd},
    {0x34, 5, Version(1, 0, 1, 0), &imageBusyBeeKXFFifth},
  };
  // Handled one after another; the first that cannot be programmed aborts the open.
  for (const auto& slot : slots)
    updateBusyBee(controller, slot);
  auto deviceData = controller->readSignedDeviceData();
  if (deviceData == nullptr || deviceData->getRoot() == nullptr)
    throw EInvalidEeprom();
  return {std::move(controller), std::move(deviceData)};
}

void openKXF(const std::shared_ptr<USBIO>& usbio, const DeviceInfo& deviceInfo,
             AbstractDeviceListItem::Hardware& hardware) {
  KxfPrepared prepared = prepareKxf(usbio, deviceInfo.usb->requiredFirmwareVersion);
  auto scope = makeUsbHardware<HardwareOscilloscopeKXF>(prepared.controller, *prepared.deviceData);
  const PcbVersion pcb = scope->getInfo().pcbVersion;
  // Stored before the version check, so the record already holds the driver when the check throws.
  hardware.oscilloscope = std::move(scope);
  if (pcb.low == 1 && pcb.high == 0)
    throw EInitializationErrorInvalidPCBVersion();
}

uint16_t readFpgaRegister2U16(AbstractFX& controller) { return controller.readRegisterU16(2); }

uint16_t readFpgaRegister26U16(AbstractFX& controller) { return controller.readRegisterU16(26); }

}  // namespace Zorvan
