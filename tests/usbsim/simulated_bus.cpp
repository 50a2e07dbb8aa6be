/*
 * Runs a USB bus inside the test process on a umockdev testbed: devices become sysfs entries with
 * ioctl handlers, and uevents announce their coming and going. Plugging and unplugging happen on
 * the caller's thread under a recursive slot mutex. A device that must go while it is answering a
 * request uses replaceLater() instead, which queues the change for one background thread. That
 * thread lets go of the queue's mutex before it touches the slots. An unplugged device keeps its
 * slot, marked absent, until the bus is destroyed.
 */
#include "usbsim/simulated_bus.h"

#include "support/bytes.h"

#include <umockdev.h>

#include <dirent.h>
#include <sys/ioctl.h>
#include <linux/sockios.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Zorvan::Test::UsbSim {
namespace {

constexpr unsigned g_busNumber = 1;

// Looks at what is mapped into the process, which shows that the library was really loaded and not
// just asked for in the environment.
bool preloadActive() {
  std::ifstream maps("/proc/self/maps");
  std::string line;
  while (std::getline(maps, line)) {
    if (line.find("libumockdev-preload") != std::string::npos)
      return true;
  }
  return false;
}

// Text past 63 characters would be cut; the longest made here, the busnum and devnum pair, has 30
// with a three-digit address. A format with one number ignores b.
std::string formatted(const char* format, unsigned a, unsigned b = 0) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// The process's descriptors of the sockets that listen for the testbed's
// kernel events: the preload library binds them under the testbed's root.
std::vector<int> eventListeners(const std::string& rootDirectory) {
  std::set<std::string> inodes;
  std::ifstream sockets("/proc/net/unix");
  std::string line;
  std::getline(sockets, line);  // the column names
  const std::string prefix = rootDirectory + "/event";
  while (std::getline(sockets, line)) {
    std::istringstream fields(line);
    std::string slot, references, protocol, flags, type, state, inode, path;
    fields >> slot >> references >> protocol >> flags >> type >> state >> inode >> path;
    // The path is the eighth column and stays empty for an unnamed socket, which then cannot
    // match. The inode is stored the way a descriptor's link spells it, as in "socket:[12345]", so
    // the two compare directly below.
    if (path.rfind(prefix, 0) == 0)
      inodes.insert("socket:[" + inode + "]");
  }
  std::vector<int> listeners;
  DIR* descriptors = opendir("/proc/self/fd");
  if (descriptors == nullptr)
    return listeners;
  while (const dirent* entry = readdir(descriptors)) {
    char target[64] = {};
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    // readlink() writes no terminator, so the last byte of the zeroed buffer is left alone. The
    // entries "." and ".." are no links, fail here and are passed over.
    if (readlink(link.c_str(), target, sizeof target - 1) > 0 && inodes.count(target) > 0)
      listeners.push_back(std::atoi(entry->d_name));
  }
  closedir(descriptors);
  return listeners;
}

// Waits, at most a few seconds, until no listener has an announcement
// queued. A listener's socket holds only a few (net.unix.max_dgram_qlen,
// 10 by default), and the preload library ends the process when a send
// finds it full, as a loaded machine's slow reader made it do.
void waitUntilListenersDrained(const std::string& rootDirectory) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    bool queued = false;
    // The list is made anew each round, as listeners may open or close during the wait. A
    // descriptor closed in between fails the ioctl and counts as drained.
    for (const int listener : eventListeners(rootDirectory)) {
      int pending = 0;  // the length of the first queued announcement
      queued = queued || (ioctl(listener, SIOCINQ, &pending) == 0 && pending > 0);
    }
    // Running out of time is not reported: the caller then sends its announcement all the same.
    if (!queued || std::chrono::steady_clock::now() > deadline)
      return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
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
    // The worker has to end before the slots are taken apart, because it plugs and unplugs too. It
    // looks at m_closing before the queue, so replacements still queued are dropped, but one under
    // way is finished before the join returns.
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
    // The test may hold its device longer than the bus. The callbacks are found by the same device
    // pointer that attach() registered them with.
    g_signal_handlers_disconnect_by_data(slot.handler, slot.device.get());
    g_object_unref(slot.handler);
  }
  g_object_unref(m_testbed);
}

void SimulatedBus::plug(const std::shared_ptr<SimulatedDevice>& device) {
  std::lock_guard slotsLock(m_slotsMutex);
  // Addresses are never reused. The first device gets 2, hence /dev/bus/usb/001/002 and
  // /sys/devices/usb1/1-2.
  const unsigned address = m_nextAddress++;
  const DeviceDescription& d = device->description();
  Slot slot{device, umockdev_ioctl_base_new(),
            formatted("/dev/bus/usb/%03u/%03u", g_busNumber, address),
            formatted("/sys/devices/usb%u/%u-", g_busNumber, g_busNumber) +
              std::to_string(address),
            true};
  // The device knows its bus and address before connected() runs, so an override can use them.
  device->attach(this, slot.handler, g_busNumber, static_cast<uint8_t>(address));
  device->connected();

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
  // The paths lose their roots here: "/sys/devices/usb1/1-2" becomes "/devices/usb1/1-2" and
  // "/dev/bus/usb/001/002" becomes "bus/usb/001/002". The doubled backslashes put a literal \n in
  // the record, its way to write a line end inside an attribute's value.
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
  // Stored before the record is added, so the destructor detaches the handler even if adding
  // fails.
  m_slots.push_back(slot);
  if (!umockdev_testbed_add_from_string(m_testbed, record.c_str(), &error)) {
    const std::string message = error != nullptr ? error->message : "";
    g_clear_error(&error);
    throw std::runtime_error("umockdev cannot add " + slot.syspath + ": " + message);
  }
  announce(slot.syspath, "add");
}

void SimulatedBus::announce(const std::string& syspath, const char* action) {
  gchar* root = umockdev_testbed_get_root_dir(m_testbed);
  waitUntilListenersDrained(root);
  g_free(root);
  umockdev_testbed_uevent(m_testbed, syspath.c_str(), action);
}

void SimulatedBus::unplug(const SimulatedDevice& device) {
  if (!unplugIfPresent(device))
    throw std::logic_error("unplug: the device is not plugged in");
}

bool SimulatedBus::unplugIfPresent(const SimulatedDevice& device) {
  std::lock_guard slotsLock(m_slotsMutex);
  for (Slot& slot : m_slots) {
    if (slot.device.get() != &device || !slot.present)
      continue;
    // Cleared first, so a second unplug of this device, even one made from disconnected(), finds
    // nothing to do.
    slot.present = false;
    slot.device->disconnect();
    // Before anyone can hear of the removal.
    slot.device->disconnected();
    // The event takes nothing out of the testbed, so the entry is removed in a step of its own.
    announce(slot.syspath, "remove");
    umockdev_testbed_remove_device(m_testbed, slot.syspath.c_str());
    return true;
  }
  return false;
}

void SimulatedBus::replaceLater(SimulatedDevice& device,
                                std::shared_ptr<SimulatedDevice> successor) {
  std::lock_guard lock(m_replaceMutex);
  // A plain pointer is enough for the leaving device: its slot owns it until the destructor, which
  // joins the worker before the slots go.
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
    // plug() and unplugIfPresent() run device hooks, and a hook that called replaceLater() would
    // need this mutex.
    lock.unlock();
    SimulatedDevice* device = replacement.first;
    // The answer that asked for the re-enumeration reaches the host first.
    device->waitUntil([device] { return device->m_completed.empty(); }, std::chrono::seconds(2));
    // The device may have left since it asked; without a successor it only
    // leaves.
    if (unplugIfPresent(*device) && replacement.second)
      plug(replacement.second);
    lock.lock();
  }
}

}  // namespace Zorvan::Test::UsbSim
