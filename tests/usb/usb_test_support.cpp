/*
 * Gives the tests snapshots of the library's device list, polling waits, and recorders for its
 * callbacks, on top of a simulated bus. Devices are plugged into the bus, but their arrival is
 * observed through the library's list, so the waits take fresh snapshots until a condition holds
 * or patience runs out. Callbacks get their recorder back through the user-data pointer.
 */
#include "usb_test_support.h"

#include <thread>

namespace Zorvan::Test {
std::vector<ListedItem> listedItems() {
  zorvan_usb_device_list_item** list = nullptr;
  std::vector<ListedItem> items;
  if (zorvan_usb_get_device_list(&list, nullptr) != ZORVAN_USB_STATUS_SUCCESS)
    return items;
  // The list ends at a null pointer. The fields are copied out, so the items stay valid after the
  // list is freed.
  for (zorvan_usb_device_list_item** item = list; *item != nullptr; ++item)
    items.push_back({(*item)->id, (*item)->vendor_id, (*item)->product_id});
  zorvan_usb_free_device_list(list);
  return items;
}

bool eventually(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // The condition is tested before the clock, so it runs at least once and a success that comes
  // late still counts.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

bool waitForList(const std::function<bool(const std::vector<ListedItem>&)>& condition) {
  return eventually([&] { return condition(listedItems()); });
}

ListListener::ListListener() {
  EXPECT_EQ(zorvan_usb_register_device_list_event_callback(&ListListener::callback, this, &m_id),
            ZORVAN_USB_STATUS_SUCCESS);
}

// Deregisters while events still exists, since members are destroyed after this body.
ListListener::~ListListener() { zorvan_usb_deregister_device_list_event_callback(m_id); }

void ListListener::callback(int kind, const zorvan_usb_device_list_item* item, void* self) {
  static_cast<ListListener*>(self)->events.add(
    {kind, {item->id, item->vendor_id, item->product_id}, currentThreadName()});
}

void recordDeviceEvent(uint32_t event, void* recorder) {
  static_cast<Recorder<DeviceEvent>*>(recorder)->add({event, currentThreadName()});
}

std::vector<uint32_t> numbers(const std::vector<DeviceEvent>& events) {
  std::vector<uint32_t> out;
  for (const DeviceEvent& e : events)
    out.push_back(e.event);
  return out;
}

int openFirst(zorvan_usb_device** opened, Recorder<DeviceEvent>* recorder) {
  zorvan_usb_device_list_item** list = nullptr;
  EXPECT_EQ(zorvan_usb_get_device_list(&list, nullptr), ZORVAN_USB_STATUS_SUCCESS);
  EXPECT_NE(list[0], nullptr);
  // The open takes an item of the list, so the list is freed only afterwards; an empty list gives
  // an error status without an open.
  const int status = list[0] != nullptr
                       ? zorvan_usb_open(list[0], &recordDeviceEvent, recorder, opened)
                       : ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  zorvan_usb_free_device_list(list);
  return status;
}

std::shared_ptr<UsbSim::SimulatedDevice> UsbSimTest::plug(uint16_t vendorId, uint16_t productId) {
  auto device = std::make_shared<UsbSim::SimulatedDevice>(UsbSim::DeviceDescription{
    .vendorId = vendorId,
    .productId = productId,
    .endpoints = {{.address = 0x81}, {.address = 0x02}},
  });
  bus.plug(device);
  return device;
}

ListedItem UsbSimTest::plugListed(const std::shared_ptr<UsbSim::SimulatedDevice>& device) {
  // Taken before plugging: a later snapshot could already hold the new item, and the list would
  // then never seem to grow.
  const auto before = listedItems();
  bus.plug(device);
  std::optional<ListedItem> added;
  EXPECT_TRUE(waitForList([&](const std::vector<ListedItem>& items) {
    if (items.size() <= before.size())
      return false;
    // Takes the last item for the new one, which relies on arrivals being appended and on nothing
    // else being plugged meanwhile.
    added = items.back();
    return true;
  }));
  return added.value_or(ListedItem{});
}

}  // namespace Zorvan::Test
