#pragma once

#include "usb/usb_device_registry.h"

#include <zorvan/usb.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

namespace Zorvan {

class DeviceList;

// Turns the USB devices that libzorvan-usb reports into device-list items,
// asking the registry which model each one is.
class USBScanner {
  struct UpdateAwaits;

public:
  // Takes a libzorvan-usb reference of its own and registers for its
  // device-list events.
  explicit USBScanner(DeviceList& deviceList,
                      USBDeviceRegistry registry = getUSBDeviceRegistry());
  ~USBScanner();

  USBScanner(const USBScanner&) = delete;
  USBScanner& operator=(const USBScanner&) = delete;

  // One device-list update of the USB bus. While any update lives, hot-plug
  // detection is on, so that instruments that come back after receiving
  // firmware are added; the last one to end restores what the caller had.
  // A controller given firmware while the update runs, by its own rescan or
  // by the hot-plug handler, is awaited by it.
  class Update {
  public:
    explicit Update(USBScanner& scanner);
    ~Update();

    Update(const Update&) = delete;
    Update& operator=(const Update&) = delete;

    // Rescans the bus and offers every device to the list.
    void rescan();
    // Waits until every instrument awaited by this update has come back
    // and no hot-plug addition begun during it is still running, for at
    // most the given seconds.
    void waitForReturns(double seconds);

  private:
    USBScanner& m_scanner;
    const std::shared_ptr<UpdateAwaits> m_awaits;
  };

  // Rescans the bus and offers every device to the list; returns how many
  // devices were given firmware and will come back later.
  uint32_t update();

  // From now on devices that come and go on the bus change nothing; waits
  // for nothing. The scanner's registration ends with it.
  void withdrawHotplug() noexcept { m_withdrawn.store(true); }

  // Adds an item for a device of a registered model and answers true;
  // anything else is ignored. Throws what the item constructor throws.
  bool addDevice(const zorvan_usb_device_list_item& item);

private:
  // What one update waits for; guarded by m_updatesMutex.
  struct UpdateAwaits {
    // Devices whose addition is no return: those its rescan found, and
    // those given firmware.
    std::set<uint64_t> known;
    std::set<uint64_t> givenFirmware;
    // Product ids of the controllers given firmware, one per controller.
    std::multiset<uint16_t> awaited;
    // Hot-plug additions begun while the update ran and still running.
    uint32_t additionsRunning = 0;
  };
  using Updates = std::vector<std::shared_ptr<UpdateAwaits>>;

  static void onDeviceListEvent(int kind, const zorvan_usb_device_list_item* item,
                                void* scanner);
  void addAnnouncedDevice(const zorvan_usb_device_list_item& item);
  void removeDevice(uint64_t usbDeviceId);
  // own: the update whose rescan this is, if any.
  uint32_t rescan(UpdateAwaits* own);
  // Offers the device; the updates given are those that await it when it
  // needs firmware first. Answers whether it was given firmware.
  bool offer(const zorvan_usb_device_list_item& item, const Updates& awaiting);
  void noteAdded(const zorvan_usb_device_list_item& item);
  void noteFirmwareGiven(const zorvan_usb_device_list_item& item, const Updates& awaiting);

  DeviceList& m_deviceList;
  const USBDeviceRegistry m_registry;
  int m_callbackId = 0;
  std::atomic<bool> m_withdrawn{false};
  // Serialises item creation between an update and the hot-plug thread.
  std::mutex m_mutex;
  // The updates in progress, and whether the last to end switches
  // detection off again.
  std::mutex m_updatesMutex;
  std::condition_variable m_updatesChanged;
  Updates m_updates;
  bool m_detectionWasOff = false;
};

}  // namespace Zorvan
