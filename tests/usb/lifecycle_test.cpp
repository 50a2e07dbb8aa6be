// Init and fini against calls in progress, against each other and against
// callbacks that call back into the library.
#include "library.h"
#include "usb_test_support.h"

#include <zorvan/usb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

using namespace Zorvan::Test;
using namespace Zorvan::Test::UsbSim;
using namespace std::chrono_literals;

namespace {

// One allocation made to fail: the next one on the thread that armed it
// calls the hook, then throws.
thread_local bool t_failNextAllocation = false;
void (*g_beforeFailing)() = nullptr;

}  // namespace

void* operator new(std::size_t size) {
  if (t_failNextAllocation) {
    t_failNextAllocation = false;
    if (g_beforeFailing != nullptr)
      g_beforeFailing();
    throw std::bad_alloc();
  }
  if (void* memory = std::malloc(size == 0 ? 1 : size))
    return memory;
  throw std::bad_alloc();
}

// GCC takes the replaced operator new for the allocation function of the
// pointers these free, and warns that they are freed with a mismatched one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, std::size_t) noexcept { std::free(memory); }
#pragma GCC diagnostic pop

namespace {

constexpr uint8_t pipeIn = 0x81;

// A device-list callback and a device callback that each, once, wait until
// the other one runs and then call into the library.
struct CrossedCallbacks {
  zorvan_usb_device* device = nullptr;
  int listCallbackId = -1;
  std::atomic<bool> listCalled{false}, deviceCalled{false};
  std::atomic<int> listCalls{0};
  Gate inListCallback, inDeviceCallback;
  std::function<int()> fromListCallback;
  std::function<int()> fromDeviceCallback;
  Recorder<int> results;  // what the two calls returned, in the order they returned

  static void listCallback(int kind, const zorvan_usb_device_list_item*, void* self) {
    auto* crossed = static_cast<CrossedCallbacks*>(self);
    ++crossed->listCalls;
    if (kind != ZORVAN_USB_DEVICE_LIST_EVENT_ADDED || crossed->listCalled.exchange(true))
      return;
    crossed->inListCallback.open();
    crossed->inDeviceCallback.waitFor(patience);
    crossed->results.add(crossed->fromListCallback());
  }

  static void deviceCallback(uint32_t, void* self) {
    auto* crossed = static_cast<CrossedCallbacks*>(self);
    if (crossed->deviceCalled.exchange(true))
      return;
    crossed->inDeviceCallback.open();
    crossed->inListCallback.waitFor(patience);
    crossed->results.add(crossed->fromDeviceCallback());
  }
};

class UsbLifecycle : public UsbSimTest {
protected:
  std::shared_ptr<SimulatedDevice> plugInstrument(uint16_t productId) {
    auto device = std::make_shared<SimulatedDevice>(DeviceDescription{
      .vendorId = familyVendorId, .productId = productId, .endpoints = {{.address = pipeIn}}});
    plugListed(device);
    return device;
  }

  // Opens the instrument with the crossed device callback and registers
  // the crossed list callback.
  static void attach(CrossedCallbacks& crossed) {
    zorvan_usb_device_list_item** list = nullptr;
    uint64_t count = 0;
    ASSERT_EQ(zorvan_usb_get_device_list(&list, &count), ZORVAN_USB_STATUS_SUCCESS);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(zorvan_usb_open(list[0], &CrossedCallbacks::deviceCallback, &crossed,
                              &crossed.device),
              ZORVAN_USB_STATUS_SUCCESS);
    zorvan_usb_free_device_list(list);
    ASSERT_EQ(zorvan_usb_register_device_list_event_callback(&CrossedCallbacks::listCallback,
                                                             &crossed, &crossed.listCallbackId),
              ZORVAN_USB_STATUS_SUCCESS);
  }

  // Sets both callbacks off (a byte on the event pipe, a device plugged in)
  // and waits until both have returned.
  void cross(CrossedCallbacks& crossed, SimulatedDevice& simulated, const std::string& what) {
    ASSERT_EQ(zorvan_usb_event_pipe_enable(crossed.device, pipeIn), ZORVAN_USB_STATUS_SUCCESS);
    simulated.queueIn(pipeIn, {1});
    plug(familyVendorId, 2);
    if (!crossed.results.waitForCount(2))
      endOnDeadlock(what);
  }
};

TEST_F(UsbLifecycle, ARescanInProgressKeepsTheBackEndWholeThroughTheLastFini) {
  zorvan_usb_init();
  for (uint16_t productId = 1; productId <= 3; ++productId)
    plugInstrument(productId);
  zorvan_usb_fini();
  // Rescans find the devices above each time, so each one reads the
  // context and fills the list while the last fini runs.
  for (int round = 0; round < 100; ++round) {
    zorvan_usb_init();
    std::atomic<bool> finalised{false};
    Gate rescanning;
    std::vector<int> results;
    std::thread rescanner([&] {
      do {
        results.push_back(zorvan_usb_update_device_list());
        rescanning.open();
      } while (!finalised.load());
    });
    rescanning.wait();
    zorvan_usb_fini();
    finalised = true;
    rescanner.join();
    for (int result : results) {
      ASSERT_TRUE(result == ZORVAN_USB_STATUS_SUCCESS ||
                  result == ZORVAN_USB_STATUS_LIBRARY_NOT_INITIALIZED)
        << result;
    }
  }
  EXPECT_EQ(Zorvan::Usb::Library::current(), nullptr);
}

TEST_F(UsbLifecycle, EveryHolderSeesARunningLibraryWhateverTheInterleaving) {
  std::atomic<int> notInitialised{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int round = 0; round < 100; ++round) {
        zorvan_usb_init();
        // This thread holds a reference: the library must run.
        if (zorvan_usb_update_device_list() == ZORVAN_USB_STATUS_LIBRARY_NOT_INITIALIZED)
          ++notInitialised;
        zorvan_usb_fini();
      }
    });
  }
  for (std::thread& thread : threads)
    thread.join();
  EXPECT_EQ(notInitialised.load(), 0);
  EXPECT_EQ(Zorvan::Usb::Library::initCount(), 0);
  EXPECT_EQ(Zorvan::Usb::Library::current(), nullptr);
}

Gate* g_failing = nullptr;
Gate* g_secondReturned = nullptr;

TEST_F(UsbLifecycle, AStartThatFailsCountsNothingForAConcurrentInit) {
  Gate failing, secondReturned;
  g_failing = &failing;
  g_secondReturned = &secondReturned;
  // The first init's first allocation is the library itself: it fails once
  // the second init has returned, or after a short while when that init
  // (rightly) waits for the first one to finish.
  g_beforeFailing = [] {
    g_failing->open();
    g_secondReturned->waitFor(300ms);
  };
  std::thread first([] {
    t_failNextAllocation = true;
    zorvan_usb_init();
  });
  ASSERT_TRUE(failing.waitFor(patience));
  std::thread second([&] {
    zorvan_usb_init();
    secondReturned.open();
  });
  first.join();
  second.join();
  g_beforeFailing = nullptr;

  EXPECT_EQ(Zorvan::Usb::Library::initCount(), 1);
  EXPECT_EQ(zorvan_usb_update_device_list(), ZORVAN_USB_STATUS_SUCCESS);
  zorvan_usb_fini();
  EXPECT_EQ(Zorvan::Usb::Library::initCount(), 0);
  EXPECT_EQ(Zorvan::Usb::Library::current(), nullptr);
}


TEST_F(UsbLifecycle, AListCallbackClosesADeviceWhoseCallbackDeregistersIt) {
  start();
  auto simulated = plugInstrument(1);
  CrossedCallbacks crossed;
  ASSERT_NO_FATAL_FAILURE(attach(crossed));
  crossed.fromListCallback = [&] { return zorvan_usb_close(crossed.device); };
  crossed.fromDeviceCallback = [&] {
    return zorvan_usb_deregister_device_list_event_callback(crossed.listCallbackId);
  };
  ASSERT_NO_FATAL_FAILURE(cross(crossed, *simulated,
                                "close from a list callback against deregister from the "
                                "device's callback"));
  EXPECT_EQ(crossed.results.values(), std::vector<int>(2, ZORVAN_USB_STATUS_SUCCESS));
  EXPECT_TRUE(eventually([&] { return !simulated->claimed(); }));

  // The deregistered callback hears of nothing more.
  ListListener witness;
  plug(familyVendorId, 3);
  ASSERT_TRUE(witness.events.waitForCount(1));
  EXPECT_EQ(crossed.listCalls.load(), 1);
}

TEST_F(UsbLifecycle, ADeviceCallbackFinalisesWhileAListCallbackClosesThatDevice) {
  zorvan_usb_init();
  auto simulated = plugInstrument(1);
  CrossedCallbacks crossed;
  ASSERT_NO_FATAL_FAILURE(attach(crossed));
  std::atomic<int> closed{1};
  crossed.fromListCallback = [&] {
    closed = zorvan_usb_close(crossed.device);
    return closed.load();
  };
  crossed.fromDeviceCallback = [] {
    // Gives the close time to start waiting for this thread; the outcome
    // must be the same either way.
    std::this_thread::sleep_for(200ms);
    zorvan_usb_fini();  // the last one
    return ZORVAN_USB_STATUS_SUCCESS;
  };
  ASSERT_NO_FATAL_FAILURE(cross(crossed, *simulated,
                                "close from a list callback against the last fini from the "
                                "device's callback"));
  EXPECT_EQ(Zorvan::Usb::Library::initCount(), 0);
  if (closed.load() == ZORVAN_USB_STATUS_LIBRARY_NOT_INITIALIZED) {
    // The fini came first after all: close the device the usual way.
    zorvan_usb_init();
    EXPECT_EQ(zorvan_usb_close(crossed.device), ZORVAN_USB_STATUS_SUCCESS);
    zorvan_usb_fini();
  } else {
    EXPECT_EQ(closed.load(), ZORVAN_USB_STATUS_SUCCESS);
  }
  EXPECT_TRUE(eventually([] {
    const auto names = threadNames();
    return std::find(names.begin(), names.end(), "usb-libusb") == names.end() &&
           std::find(names.begin(), names.end(), "usb-devicelist") == names.end();
  }));
}

}  // namespace
