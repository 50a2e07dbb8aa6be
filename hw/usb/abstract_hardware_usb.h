#pragma once

#include "devices/abstract_hardware.h"
#include "usb/usb_io.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace Zorvan {

// A hardware object behind a USB device: device events of libzorvan-usb
// reach onUsbEvent on the hardware's own event loop, device removal marks
// the hardware removed, and the USB object-io codes are answered here.
// Create drivers through makeUsbHardware: an event task may hold the last
// reference, a hardware cannot be destroyed on its own loop, and device
// events reach a driver only once it is owned.
class AbstractHardwareUSB : public virtual AbstractHardware,
                            public std::enable_shared_from_this<AbstractHardwareUSB> {
public:
  static constexpr uint32_t eventDeviceRemoved = 256;

  ~AbstractHardwareUSB() override;

  // Runs on the event loop; derived drivers handle their events and pass
  // the rest down.
  virtual void onUsbEvent(uint32_t event);
  uint32_t io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
              uint32_t* outLength) noexcept override;

  const std::shared_ptr<USBIO>& getUsbio() const { return usbio; }
  // The one lock of the driver: start, stop, setters and the event-loop
  // continuations take it; nobody holds it while waiting for the loop.
  std::mutex& getDriverMutex() { return driverMutex; }

  // The library product id for a USB product id; None when not listed.
  static ProductID productIdFor(uint16_t usbProductId);
  // The deleter of every USB hardware: on its own loop thread the object is
  // handed to a thread of its own.
  static void destroy(AbstractHardwareUSB* hardware) noexcept;
  // Waits for destructions handed to threads of their own.
  static bool waitForDeferredDestructions() noexcept;

  // Called once by makeUsbHardware when the shared owner exists: the
  // device events held since the constructor connected go to postUsbEvent
  // now, in the order they came, and later ones as they come. Before that an
  // event task could not find its hardware.
  void startEventDelivery();

protected:
  explicit AbstractHardwareUSB(std::shared_ptr<USBIO> usbio);

  // Runs on the USB library's thread for every device event and queues it
  // for onUsbEvent on the loop; oscilloscopes queue their measurement
  // events as events of the present run instead.
  virtual void postUsbEvent(uint32_t event);
  // The loop task of one device event: handle runs on the loop while the
  // hardware is still owned (it may use this). The task holds only a weak
  // reference: the loop must not end up holding the last owner of its own
  // hardware.
  std::function<void()> usbEventTask(std::function<void()> handle);
  // The task that passes the event to onUsbEvent.
  std::function<void()> usbEventTask(uint32_t event);

  std::shared_ptr<USBIO> usbio;
  std::mutex driverMutex;

private:
  void receiveUsbEvent(uint32_t event);

  std::mutex deliveryMutex;
  std::atomic<bool> delivering{false};
  std::vector<uint32_t> heldEvents;  // under deliveryMutex, until delivering
};

// A driver owned by a shared pointer whose last release never runs the
// destructor on the driver's own event loop.
template <typename Hardware, typename... Arguments>
std::shared_ptr<Hardware> makeUsbHardware(Arguments&&... arguments) {
  static_assert(std::is_base_of_v<AbstractHardwareUSB, Hardware>);
  std::shared_ptr<Hardware> hardware(new Hardware(std::forward<Arguments>(arguments)...),
                                     [](Hardware* h) { AbstractHardwareUSB::destroy(h); });
  hardware->startEventDelivery();
  return hardware;
}

}  // namespace Zorvan
