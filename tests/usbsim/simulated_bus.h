#pragma once

#include "usbsim/simulated_device.h"

#include <memory>
#include <string>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace Zorvan::Test::UsbSim {

// A USB bus of simulated devices, seen by everything in the process that
// reads sysfs, udev events and /dev/bus/usb (libusb among them). It needs
// the umockdev preload library, which the test command provides; one bus
// at a time per process.
class SimulatedBus {
public:
  SimulatedBus();
  ~SimulatedBus();

  SimulatedBus(const SimulatedBus&) = delete;
  SimulatedBus& operator=(const SimulatedBus&) = delete;

  // Plugs the device in at the next free address of bus 1 and announces it
  // like the kernel does. A device is plugged in once; plug a new object to
  // model re-plugging. The kernel-event socket queues about ten
  // announcements (plugs and unplugs): wait for the listener to see earlier
  // ones before making more.
  void plug(const std::shared_ptr<SimulatedDevice>& device);

  // Pulls the device out: its transfers fail as after a real disconnect,
  // then the removal is announced and the device disappears from sysfs.
  void unplug(const SimulatedDevice& device);

private:
  struct Slot {
    std::shared_ptr<SimulatedDevice> device;
    UMockdevIoctlBase* handler = nullptr;
    std::string devnode;
    std::string syspath;
    bool present = false;
  };

  UMockdevTestbed* m_testbed = nullptr;
  std::vector<Slot> m_slots;
  unsigned m_nextAddress = 2;
};

}  // namespace Zorvan::Test::UsbSim
