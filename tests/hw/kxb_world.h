#pragma once

#include "hw/usb_listed_device.h"
#include "instruments/kxb/kxb_model.h"
#include "usb/fx2.h"
#include "usb/usb_io.h"
#include "usbsim/fixtures.h"
#include "usbsim/inprocess/hosts.h"

#include <memory>
#include <stdexcept>
#include <string>

namespace Zorvan::Test {

// A simulated KXB-family unit on the in-process host with libzorvan-usb
// running, and the way to its USB device.
class KxbWorld {
public:
  explicit KxbWorld(uint16_t usbProductId = 11,
                    const std::string& fixture = "kxb_calibrated")
      : model(std::make_shared<Instruments::KxbModel>(usbProductId,
                                                        UsbSim::loadFixture(fixture))),
        m_usbProductId(usbProductId) {
    m_host->plug(model);
  }

  std::shared_ptr<USBIO> usbio() {
    ListedUsbDevice listed(m_usbProductId);
    if (listed.item() == nullptr)
      throw std::runtime_error("the simulated KXB was never listed");
    return std::make_shared<USBIO>(listed.item());
  }

  std::shared_ptr<Instruments::KxbModel> model;

private:
  uint16_t m_usbProductId;
  // Added before the library starts, removed after it stopped.
  std::unique_ptr<UsbSim::Host> m_host = UsbSim::makeHost("inprocess");
  UsbLibraryReference m_library;
};

}  // namespace Zorvan::Test
