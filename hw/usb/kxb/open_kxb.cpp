/*
 * Brings the instrument up in a fixed order and hands the result to a new driver object.
 * prepareKXB goes from controller to firmware check, FPGA, device data and event pipe, and each
 * step relies on the ones before it. openKXB then passes the controller and the device data on to
 * the oscilloscope.
 */
#include "usb/kxb/open_kxb.h"

#include "usb/kxb/fpga_kxb.h"
#include "usb/kxb/hardware_oscilloscope_kxb.h"
#include "usb/open_errors.h"
#include "usb/usb_wait.h"

#include <chrono>

namespace Zorvan {

namespace {
// The controller needs this long after the version check before the FPGA
// takes its configuration.
constexpr std::chrono::milliseconds kSettleBeforeFpgaKXB{100};
constexpr uint32_t kInternalClockKXB = 1;
}  // namespace

PreparedKXB prepareKXB(const std::shared_ptr<USBIO>& usbio, const DeviceInfo& info) {
  PreparedKXB prepared;
  prepared.controller = std::make_shared<FX2>(usbio);
  prepared.controller->checkFirmwareVersion(info.usb->requiredFirmwareVersion);
  usbWait(kSettleBeforeFpgaKXB);
  configureFpgaKXB(*prepared.controller, kInternalClockKXB);
  prepared.deviceData = std::make_shared<EepromKXB>(prepared.controller);
  // An EepromKXB can exist without a usable root, so this is tested before the pipe is switched
  // on.
  if (prepared.deviceData->getRoot() == nullptr)
    throw EInvalidEeprom();
  if (!prepared.controller->pipeOn())
    throw EInitializationErrorEventPipeEnableFailed();
  return prepared;
}

void openKXB(const std::shared_ptr<USBIO>& usbio, const DeviceInfo& info,
             AbstractDeviceListItem::Hardware& out) {
  // A failure throws here, before out is touched.
  PreparedKXB prepared = prepareKXB(usbio, info);
  out.oscilloscope =
    makeUsbHardware<HardwareOscilloscopeKXB>(prepared.controller, prepared.deviceData);
}

}  // namespace Zorvan
