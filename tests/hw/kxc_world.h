#pragma once

// A KXC-family instrument on the in-process host, with its controller
// opened and driver waits recorded.

#include "hw/usb_listed_device.h"
#include "hw/usb_wait_recorder.h"
#include "instruments/kxc/kxc_model.h"
#include "usb/fx2.h"
#include "usbsim/controller_models.h"
#include "usbsim/fixtures.h"
#include "usbsim/inprocess/hosts.h"

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Zorvan::Test {

class KxcWorld {
public:
  // fixture: the device data to load ("" leaves the EEPROM erased). A cold
  // instrument waits for its controller firmware first.
  explicit KxcWorld(uint16_t usbProductId = 27, const std::string& fixture = "device_data_kxc",
                    bool cold = false)
      : usbProductId(usbProductId),
        model(ZORVAN_USB_VENDOR_ID, usbProductId,
              fixture.empty() ? std::vector<uint8_t>{} : UsbSim::loadFixture(fixture)) {
    if (cold)
      host->plug(std::make_shared<UsbSim::Fx2Model>(
        UsbSim::DeviceDescription{.vendorId = ZORVAN_USB_VENDOR_ID, .productId = usbProductId,
                                  .deviceClass = 0xFF, .endpoints = {}},
        UsbSim::ProgramRecords{}, model.firmware()));
    else
      host->plug(model.firmware());
  }

  std::shared_ptr<USBIO> openUsbio() {
    ListedUsbDevice listed(usbProductId);
    if (listed.item() == nullptr)
      throw std::runtime_error("the simulated instrument was never listed");
    return std::make_shared<USBIO>(listed.item());
  }

  std::shared_ptr<FX2> openController() { return std::make_shared<FX2>(openUsbio()); }

  uint16_t usbProductId;
  Instruments::KxcModel model;
  std::unique_ptr<UsbSim::Host> host = UsbSim::makeHost("inprocess");
  UsbLibraryReference library;
  UsbWaitRecorder waits;
};

}  // namespace Zorvan::Test
