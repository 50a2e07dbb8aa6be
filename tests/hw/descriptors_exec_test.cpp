// A program that uses the libraries and starts another program hands that
// program none of the libraries' descriptors: with connections, a server,
// discovery, a USB device and a demo instrument open, a child started with
// execve holds only what it held before the libraries opened anything.
// Through the shared libraries, in a network namespace of its own, on the
// simulated USB bus.
#include "support/child_process.h"
#include "support/isolated_network.h"
#include "usbsim/simulated_bus.h"

#include <zorvan/hw.h>
#include <zorvan/nw.h>
#include <zorvan/usb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Zorvan::Test::ChildProcess;
using Zorvan::Test::IsolatedNetwork;

// Descriptor number → what it is, as a child started with execve sees what
// it inherited (its own listing of the folder left out).
std::map<int, std::string> inheritedDescriptors() {
  const char* script =
      "import os\n"
      "for fd in os.listdir('/proc/self/fd'):\n"
      "    try:\n"
      "        target = os.readlink('/proc/self/fd/' + fd)\n"
      "    except OSError:\n"
      "        continue\n"
      "    if not target.startswith('/proc/'):\n"
      "        print(fd, target)\n"
      "print('end')\n";
  ChildProcess child({"/usr/bin/python3", "-c", script});
  std::map<int, std::string> found;
  for (;;) {
    const std::optional<std::string> line = child.readLine(10s);
    if (!line || *line == "end")
      break;
    const size_t space = line->find(' ');
    found[std::stoi(line->substr(0, space))] = line->substr(space + 1);
  }
  child.finish();
  return found;
}

// The process's ends of the connections that the simulated bus serves
// opened USB device files through. Its preload library turns libusb's
// close-on-exec open of a device file into a socket connection made
// without the flag, which real device files never see.
std::set<std::string> simulatedDeviceConnections() {
  ChildProcess sockets({"/usr/bin/ss", "-xn"});
  std::set<std::string> found;
  while (const std::optional<std::string> line = sockets.readLine(10s)) {
    std::istringstream fields(*line);
    std::string netid, state, receiveQueue, sendQueue, local, localPort, peer, peerPort;
    fields >> netid >> state >> receiveQueue >> sendQueue >> local >> localPort >> peer >> peerPort;
    if (netid == "u_str" && local.find("/ioctl/") != std::string::npos)
      found.insert("socket:[" + peerPort + "]");
  }
  sockets.finish();
  return found;
}

// Polls until the condition holds or about ten seconds pass.
template <typename Condition>
bool eventually(Condition condition) {
  for (int i = 0; i < 1000; ++i) {
    if (condition())
      return true;
    std::this_thread::sleep_for(10ms);
  }
  return condition();
}

struct Accepted {
  std::atomic<zorvan_nw_connection*> connection{nullptr};
};

void onNewConnection(void* userData, zorvan_nw_connection* connection) {
  static_cast<Accepted*>(userData)->connection = connection;
}

void onClientStatus(void* userData, zorvan_nw_status status) {
  static_cast<std::atomic<int>*>(userData)->store(status);
}

void onUsbEvent(zorvan_usb_device_event, void*) {}

void onDiscovery(void*, const zorvan_nw_discovery_record*) {}

TEST(DescriptorsAcrossExec, NoLibraryDescriptorReachesAChild) {
  IsolatedNetwork network;
  if (const std::string why = network.whyNotIsolated(); !why.empty())
    GTEST_SKIP() << why;
  const std::map<int, std::string> before = inheritedDescriptors();

  Zorvan::Test::UsbSim::SimulatedBus bus;
  zorvan_hw_init();  // starts libzorvan-usb and -nw as well
  zorvan_usb_init();
  zorvan_nw_init();
  bus.plug(std::make_shared<Zorvan::Test::UsbSim::SimulatedDevice>(
      Zorvan::Test::UsbSim::DeviceDescription{.vendorId = ZORVAN_USB_VENDOR_ID,
                                              .productId = 0x0001,
                                              .endpoints = {{.address = 0x81}, {.address = 0x02}}}));

  // A USB device, opened.
  zorvan_usb_device* device = nullptr;
  ASSERT_TRUE(eventually([&] {
    zorvan_usb_device_list_item** list = nullptr;
    uint64_t count = 0;
    if (zorvan_usb_get_device_list(&list, &count) != ZORVAN_USB_STATUS_SUCCESS)
      return false;
    if (count > 0 && device == nullptr)
      zorvan_usb_open(list[0], &onUsbEvent, nullptr, &device);
    zorvan_usb_free_device_list(list);
    return device != nullptr;
  })) << "the simulated device did not open";

  // A server with one accepted connection, and the client's end of it.
  zorvan_nw_server* server = nullptr;
  // The namespace is the test's own, so a fixed port is free.
  const uint16_t port = 5450;
  ASSERT_EQ(zorvan_nw_server_new("descriptors", "127.0.0.1", port, &server),
            ZORVAN_NW_STATUS_SUCCESS);
  Accepted accepted;
  ASSERT_EQ(zorvan_nw_server_set_new_connection_callback(server, &onNewConnection, &accepted),
            ZORVAN_NW_STATUS_SUCCESS);
  ASSERT_EQ(zorvan_nw_server_start(server), ZORVAN_NW_STATUS_SUCCESS);
  std::atomic<int> clientStatus{1};
  zorvan_nw_connection* clientEnd = nullptr;
  const std::string host = "127.0.0.1:" + std::to_string(port);
  ASSERT_EQ(zorvan_nw_client_connect(host.c_str(), 0, &onClientStatus, nullptr, &clientStatus,
                                     &clientEnd, nullptr),
            ZORVAN_NW_STATUS_SUCCESS);
  ASSERT_TRUE(eventually([&] { return clientStatus != 1 && accepted.connection != nullptr; }));
  ASSERT_EQ(clientStatus, 0);

  // Discovery, both ends.
  zorvan_nw_discovery_server* discoveryServer = nullptr;
  ASSERT_EQ(zorvan_nw_discovery_server_new("descriptors", 5451, &discoveryServer),
            ZORVAN_NW_STATUS_SUCCESS);
  const char* names[] = {"descriptors", nullptr};
  zorvan_nw_discovery_client* discoveryClient = nullptr;
  ASSERT_EQ(zorvan_nw_discovery_client_new(names, &discoveryClient), ZORVAN_NW_STATUS_SUCCESS);
  ASSERT_EQ(zorvan_nw_discovery_client_set_callback(discoveryClient, &onDiscovery, nullptr),
            ZORVAN_NW_STATUS_SUCCESS);

  // A demo instrument, opened.
  const uint32_t serial = zorvan_hw_devicelist_create_demo_device(15);
  ASSERT_NE(serial, 0u);
  const uint32_t item = zorvan_hw_devicelist_get_item_by_serial_number(serial);
  const uint32_t scope = zorvan_hw_devicelistitem_open_oscilloscope(item);
  ASSERT_NE(scope, 0u);

  const std::set<std::string> simulated = simulatedDeviceConnections();
  EXPECT_FALSE(simulated.empty()) << "the open USB device has no connection to the simulated bus";
  for (const auto& [fd, target] : inheritedDescriptors()) {
    const auto earlier = before.find(fd);
    const bool inheritedBefore = earlier != before.end() && earlier->second == target;
    EXPECT_TRUE(fd <= 2 || inheritedBefore || simulated.count(target) > 0)
        << "descriptor " << fd << " (" << target << ") reached the child";
  }

  zorvan_hw_object_close(scope);
  zorvan_hw_object_close(item);
  zorvan_nw_discovery_client_delete(discoveryClient);
  zorvan_nw_discovery_server_delete(discoveryServer);
  zorvan_nw_connection_delete(clientEnd);
  zorvan_nw_connection_delete(accepted.connection);
  zorvan_nw_server_delete(server);
  zorvan_usb_close(device);
  zorvan_nw_fini();
  zorvan_usb_fini();
  zorvan_hw_fini();
}

}  // namespace
