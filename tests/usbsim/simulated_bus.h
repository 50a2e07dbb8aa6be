#pragma once

#include "usbsim/simulated_device.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>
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
  // The same; false when the device is not on the bus.
  bool unplugIfPresent(const SimulatedDevice& device);

  // Unplugs the device and plugs the successor, on a thread of the bus's
  // own, once the host has collected the device's last answers. Devices
  // call it from their request handlers, where the bus cannot change.
  // Without a successor the device only leaves.
  void replaceLater(SimulatedDevice& device, std::shared_ptr<SimulatedDevice> successor);

private:
  void replaceInTurn();
  // Announces an action on the device at syspath like the kernel does, once
  // every listener has taken the announcements before it.
  void announce(const std::string& syspath, const char* action);

  struct Slot {
    std::shared_ptr<SimulatedDevice> device;
    UMockdevIoctlBase* handler = nullptr;
    std::string devnode;
    std::string syspath;
    bool present = false;
  };

  UMockdevTestbed* m_testbed = nullptr;
  std::recursive_mutex m_slotsMutex;
  std::vector<Slot> m_slots;
  unsigned m_nextAddress = 2;

  std::mutex m_replaceMutex;
  std::condition_variable m_replaceWake;
  std::deque<std::pair<SimulatedDevice*, std::shared_ptr<SimulatedDevice>>> m_replacements;
  bool m_closing = false;
  std::thread m_replacer;
};

}  // namespace Zorvan::Test::UsbSim
