// The KXC rows through the library's C interface on the in-process host:
// cold instruments take the family's controller firmware and come back;
// good device data list and open a scope with the model's name and
// channels; bad device data still list the item, which cannot be opened,
// and the library goes on working.
#include "hw/kxc_world.h"
#include "hw/usb_listed_device.h"

#include <zorvan/hw.h>

#include <gtest/gtest.h>

#include <string>

using namespace Zorvan;
using namespace Zorvan::Test;

namespace {

struct LibraryContext {
  LibraryContext() { zorvan_hw_init(); }
  ~LibraryContext() { zorvan_hw_fini(); }
};

TEST(KxcListing, ModelsOpenThroughTheCInterface) {
  struct Row {
    uint16_t usbProductId;
    const char* fixture;
    uint32_t productId;
    const char* name;
    uint16_t channels;
  };
  const Row rows[] = {{27, "device_data_kxc", 22, "Kalvix KXC", 2},
                      {68, "device_data_4410", 33, "4410-60 Virtual Instrument", 3}};
  for (const Row& row : rows) {
    // The cold instrument takes the family's firmware and comes back warm.
    KxcWorld world(row.usbProductId, row.fixture, true);
    LibraryContext library;
    ASSERT_EQ(updateUntilListed(1), 1u) << row.name;
    const uint32_t item = zorvan_hw_devicelist_get_item_by_index(0);
    EXPECT_EQ(zorvan_hw_devicelistitem_get_product_id(item), row.productId);
    char name[64] = {};
    zorvan_hw_devicelistitem_get_name(item, name, sizeof name);
    EXPECT_EQ(std::string(name), std::string(row.name) + "XR");
    const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
    ASSERT_NE(scope, 0u) << row.name;
    EXPECT_EQ(zorvan_hw_oscilloscope_get_channel_count(scope), row.channels);
    zorvan_hw_object_close(scope);
    zorvan_hw_object_close(item);
  }
}

TEST(KxcListing, BadDeviceDataListAnItemThatDoesNotOpen) {
  KxcWorld world(27, "");
  LibraryContext library;
  zorvan_hw_devicelist_update();
  ASSERT_EQ(zorvan_hw_devicelist_get_count(), 1u);
  const uint32_t item = zorvan_hw_devicelist_get_item_by_index(0);
  EXPECT_EQ(zorvan_hw_devicelistitem_get_product_id(item), 22u);
  EXPECT_EQ(zorvan_hw_devicelistitem_open_oscilloscope(item), 0u);
  zorvan_hw_object_close(item);
  // The library is still usable.
  zorvan_hw_devicelist_update();
  EXPECT_EQ(zorvan_hw_devicelist_get_count(), 1u);
}

}  // namespace
