#include "library.h"
#include "usbsim/inprocess/sim_backend.h"
#include "usbsim/test_instrument_model.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

// The drivers' programs run on the in-process host: libzorvan-hw and the
// test share one libzorvan-usb, the one the back end was added to.
class UsbInProcessTest : public testing::Test {
protected:
  UsbInProcessTest() { Usb::Library::addBackend(backend); }
  ~UsbInProcessTest() override { Usb::Library::removeBackend(backend); }

  std::shared_ptr<UsbSim::SimBackend> backend = std::make_shared<UsbSim::SimBackend>();
};

TEST_F(UsbInProcessTest, LibraryAndTestShareOneUsbLibrary) {
  zorvan_hw_init();
  // The library context's reference and the scanner's.
  EXPECT_EQ(Usb::Library::initCount(), 2);
  zorvan_hw_fini();
  EXPECT_EQ(Usb::Library::initCount(), 0);
}

TEST_F(UsbInProcessTest, DeviceListFindsAnInstrumentOfTheRegistry) {
  backend->plug(std::make_shared<UsbSim::TestInstrumentModel>(ZORVAN_USB_VENDOR_ID, 65,
                                                              UsbSim::FirmwareIdentity{}));
  zorvan_hw_init();
  zorvan_hw_devicelist_update();
  ASSERT_EQ(zorvan_hw_devicelist_get_count(), 1u);
  const uint32_t item = zorvan_hw_devicelist_get_item_by_index(0);
  EXPECT_EQ(zorvan_hw_devicelistitem_get_product_id(item), 18u);
  char name[32] = {};
  zorvan_hw_devicelistitem_get_name(item, name, sizeof name);
  EXPECT_EQ(std::string(name), "Pellum PLA");
  zorvan_hw_object_close(item);
  zorvan_hw_fini();
}

}  // namespace
