#pragma once

#include "support/gate.h"
#include "support/recorder.h"
#include "support/threads.h"
#include "usbsim/simulated_bus.h"

#include <zorvan/usb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Zorvan::Test {

constexpr uint16_t familyVendorId = ZORVAN_USB_VENDOR_ID;
constexpr auto patience = std::chrono::seconds(10);

// zorvan_usb_init for the life of the object.
struct UsbLibraryScope {
  UsbLibraryScope() { zorvan_usb_init(); }
  ~UsbLibraryScope() { zorvan_usb_fini(); }
};

// A snapshot of the device list: id, vendor id, product id per item.
struct ListedItem {
  uint64_t id;
  uint16_t vendorId;
  uint16_t productId;
  bool operator==(const ListedItem&) const = default;
};
std::vector<ListedItem> listedItems();

// Polls the condition until it holds; false when the limit passed first.
bool eventually(const std::function<bool()>& condition);

// Waits until the device list satisfies the condition; false after the
// limit.
bool waitForList(const std::function<bool(const std::vector<ListedItem>&)>& condition);


// What a device-list callback saw.
struct ListEvent {
  int kind;
  ListedItem item;
  std::string thread;
};

// A registered device-list callback that records its events.
class ListListener {
public:
  ListListener();
  ~ListListener();
  int id() const { return m_id; }
  Recorder<ListEvent> events;

private:
  static void callback(int kind, const zorvan_usb_device_list_item* item, void* self);
  int m_id = -1;
};


// What a device callback saw.
struct DeviceEvent {
  uint32_t event;
  std::string thread;
};
// A device callback for a Recorder<DeviceEvent> as user data.
void recordDeviceEvent(uint32_t event, void* recorder);
std::vector<uint32_t> numbers(const std::vector<DeviceEvent>& events);

// Opens the first item of the device list with recordDeviceEvent.
int openFirst(zorvan_usb_device** opened, Recorder<DeviceEvent>* recorder);

// A test with a simulated bus and the library initialised after it.
class UsbSimTest : public ::testing::Test {
protected:
  void start() { m_library.emplace(); }
  void stop() { m_library.reset(); }
  void TearDown() override { stop(); }

  // Plugs a device with the given ids and bulk endpoints 0x81 (IN) and 0x02
  // (OUT).
  std::shared_ptr<UsbSim::SimulatedDevice> plug(uint16_t vendorId, uint16_t productId);
  // Plugs the device and waits until the list shows it; returns its item.
  ListedItem plugListed(const std::shared_ptr<UsbSim::SimulatedDevice>& device);
  void unplug(const std::shared_ptr<UsbSim::SimulatedDevice>& device) { bus.unplug(*device); }

  UsbSim::SimulatedBus bus;

private:
  std::optional<UsbLibraryScope> m_library;
};

}  // namespace Zorvan::Test
