/*
 * Puts a simulated KXF with a readable EEPROM on the in-process host and opens it as a bare USBIO
 * or as an FX3 controller on top of one. Bulk output is checked by calling setMark() and later
 * outsSinceMark(), which reads the transcript of the current model.
 */
#pragma once

#include "hw/usb_listed_device.h"
#include "hw/usb_wait_recorder.h"
#include "instruments/kxf/kxf_model.h"
#include "usb/fx3/fx3.h"
#include "usbsim/inprocess/hosts.h"
#include "hw/kxf/fx3_fixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <vector>

namespace Zorvan::Test {

// A warm KXF on the in-process host.
class KxfFixture : public testing::Test {
protected:
  static constexpr uint16_t usbProductId = 0x20;

  KxfFixture() {
    model->setEeprom(fx3EepromImage(0x8000, 64, 0x7F00, 32));
    host->plug(model);
  }

  std::shared_ptr<USBIO> openUsbio(uint16_t productId = usbProductId) {
    ListedUsbDevice listed(productId);
    if (listed.item() == nullptr)
      throw std::runtime_error("the simulated device was never listed");
    return std::make_shared<USBIO>(listed.item());
  }
  std::shared_ptr<FX3> open() { return std::make_shared<FX3>(openUsbio()); }

  void setMark() { mark = model->transcript().records().size(); }
  // Collects output on all endpoints, in the order sent.
  std::vector<std::vector<uint8_t>> outsSinceMark() const {
    std::vector<std::vector<uint8_t>> found;
    const auto records = model->transcript().records();
    for (size_t i = mark; i < records.size(); ++i)
      if (records[i].kind == UsbSim::Transcript::Record::Kind::Out)
        found.push_back(records[i].data);
    return found;
  }

  std::shared_ptr<Instruments::KxfModel> model =
    std::make_shared<Instruments::KxfModel>(ZORVAN_USB_VENDOR_ID, usbProductId);
  std::unique_ptr<UsbSim::Host> host = UsbSim::makeHost("inprocess");
  UsbLibraryReference library;
  // Counts records of the model in use when it was set. A test that puts another model in place
  // has to mark again, or the first records of the new transcript are skipped.
  size_t mark = 0;
};

}  // namespace Zorvan::Test
