#pragma once

// A KXA on the in-process host: the model with a fixture's device data,
// opened through the model's open function.

#include "hw/usb_listed_device.h"
#include "instruments/kxa/kxa_model.h"
#include "list/abstract_device_list_item.h"
#include "usb/kxa/device_model_kxa.h"
#include "usb/kxa/open_kxa.h"
#include "usbsim/fixtures.h"
#include "usbsim/inprocess/hosts.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace Zorvan::Test {

class KxaTest : public testing::Test {
protected:
  void plug(const std::string& fixture) {
    model = std::make_shared<Instruments::KxaModel>(UsbSim::loadFixture(fixture));
    host->plug(model);
  }

  std::shared_ptr<USBIO> usbio() {
    ListedUsbDevice listed(Instruments::KxaModel::usbProductId);
    if (listed.item() == nullptr)
      throw std::runtime_error("the simulated KXA was never listed");
    return std::make_shared<USBIO>(listed.item());
  }

  AbstractDeviceListItem::Hardware open() {
    AbstractDeviceListItem::Hardware hardware;
    openKXA(usbio(), getUSBDeviceModelKXA(), hardware);
    return hardware;
  }

  std::unique_ptr<UsbSim::Host> host = UsbSim::makeHost("inprocess");
  UsbLibraryReference library;
  std::shared_ptr<Instruments::KxaModel> model;
};

}  // namespace Zorvan::Test
