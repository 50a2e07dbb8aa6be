#include "usbsim/simulated_bus.h"

#include "support/bytes.h"

#include <umockdev.h>

#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>

namespace Zorvan::Test::UsbSim {
namespace {

constexpr unsigned g_busNumber = 1;

bool preloadActive() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libumockdev-preload") != std::string::npos)
      return true;
  }
  return false;
}

std::string formatted(const char* format, unsigned a, unsigned b = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

}  // namespace

SimulatedBus::SimulatedBus() {
  if (!preloadActive()) {
    throw std::runtime_error(
      "the simulated USB bus needs the umockdev preload library: run the test through "
      "ctest, or as umockdev-wrapper <test> (with libasan first in LD_PRELOAD under "
      "AddressSanitizer)");
  }
  m_testbed = umockdev_testbed_new();
}

SimulatedBus::~SimulatedBus() {
  {
    std::lock_guard lock(m_replaceMutex);
    m_closing = true;
    m_replaceWake.notify_all();
  }
  if (m_replacer.joinable())
    m_replacer.join();
  for (Slot& slot : m_slots) {
    GError* error = nullptr;
    umockdev_testbed_detach_ioctl(m_testbed, slot.devnode.c_str(), &error);
    g_clear_error(&error);
    g_signal_handlers_disconnect_by_data(slot.handler, slot.device.get());
    g_object_unref(slot.handler);
  }
  g_object_unref(m_testbed);
}

void SimulatedBus::plug(const std::shared_ptr<SimulatedDevice>& device) {
  std::lock_guard slotsLock(m_slotsMutex);
  const unsigned address = m_nextAddress++;
  const DeviceDescription& d = device->description();
  Slot slot{device, umockdev_ioctl_base_new(),
            formatted("/dev/bus/usb/%03u/%03u", g_busNumber, address),
            formatted("/sys/devices/usb%u/%u-", g_busNumber, g_busNumber) +
              std::to_string(address),
            true};
  device->attach(this, slot.handler, g_busNumber, static_cast<uint8_t>(address));

  // The handler goes in before the device appears: libusb may open the
  // node as soon as it hears of the device.
  GError* error = nullptr;
  if (!umockdev_testbed_attach_ioctl(m_testbed, slot.devnode.c_str(), slot.handler, &error)) {
    const std::string message = error != nullptr ? error->message : "";
    g_clear_error(&error);
    g_object_unref(slot.handler);
    throw std::runtime_error("umockdev cannot attach " + slot.devnode + ": " + message);
  }

  const std::vector<uint8_t> descriptors = d.descriptorBytes();
  const std::string record =
    "P: " + slot.syspath.substr(4) + "\n" +
    "N: " + slot.devnode.substr(5) + "\n" +
    "E: SUBSYSTEM=usb\n"
    "E: DEVTYPE=usb_device\n"
    "E: DEVNAME=" + slot.devnode + "\n" +
    formatted("E: BUSNUM=%03u\nE: DEVNUM=%03u\n", g_busNumber, address) +
    formatted("A: busnum=%u\\n\nA: devnum=%u\\n\n", g_busNumber, address) +
    formatted("A: speed=%u\\n\n", static_cast<unsigned>(d.speedMbps())) +
    "A: bConfigurationValue=1\\n\n"
    "H: descriptors=" + hex(descriptors.data(), descriptors.size()) + "\n";
  m_slots.push_back(slot);
  if (!umockdev_testbed_add_from_string(m_testbed, record.c_str(), &error)) {
    const std::string message = error != nullptr ? error->message : "";
    g_clear_error(&error);
    throw std::runtime_error("umockdev cannot add " + slot.syspath + ": " + message);
  }
  umockdev_testbed_uevent(m_testbed, slot.syspath.c_str(), "add");
}

void SimulatedBus::unplug(const SimulatedDevice& device) {
  std::lock_guard slotsLock(m_slotsMutex);
  for (Slot& slot : m_slots) {
    if (slot.device.get() != &device || !slot.present)
      continue;
    slot.present = false;
    slot.device->disconnect();
    umockdev_testbed_uevent(m_testbed, slot.syspath.c_str(), "remove");
    umockdev_testbed_remove_device(m_testbed, slot.syspath.c_str());
    return;
  }
  throw std::logic_error("unplug: the device is not plugged in");
}

void SimulatedBus::replaceLater(SimulatedDevice& device,
                                std::shared_ptr<SimulatedDevice> successor) {
  std::lock_guard lock(m_replaceMutex);
  m_replacements.emplace_back(&device, std::move(successor));
  if (!m_replacer.joinable())
    m_replacer = std::thread(&SimulatedBus::replaceInTurn, this);
  m_replaceWake.notify_all();
}

void SimulatedBus::replaceInTurn() {
  std::unique_lock lock(m_replaceMutex);
  for (;;) {
    m_replaceWake.wait(lock, [this] { return m_closing || !m_replacements.empty(); });
    if (m_closing)
      return;
    auto replacement = m_replacements.front();
    m_replacements.pop_front();
    lock.unlock();
    SimulatedDevice* device = replacement.first;
    // The answer that asked for the re-enumeration reaches the host first.
    device->waitUntil([device] { return device->m_completed.empty(); }, std::chrono::seconds(2));
    unplug(*device);
    plug(replacement.second);
    lock.lock();
  }
}

}  // namespace Zorvan::Test::UsbSim
