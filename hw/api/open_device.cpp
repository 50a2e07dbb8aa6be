/*
 * Opens a device-list item as an oscilloscope or a generator and gives out a handle to the new
 * device object. The item supplies the hardware, a stream-only scope is wrapped, and the builder
 * makes the device over it. The device's destroyed signal is then tied to the item's close slot,
 * before the handle is added. Until that tie stands, a failure has to give the item's open count
 * back here.
 */
#include "api/open_device.h"

#include "api/error_status.h"
#include "core/handle_list.h"
#include "core/status.h"
#include "devices/abstract_device.h"
#include "devices/abstract_hardware_generator.h"
#include "devices/abstract_hardware_oscilloscope.h"
#include "devices/generator.h"
#include "devices/hardware_oscilloscope_virtual_block_mode.h"
#include "devices/oscilloscope.h"
#include "library/library_context.h"

#include <boost/signals2/signal.hpp>

#include <stdexcept>
#include <utility>

namespace Zorvan {

namespace {

constexpr uint32_t kStreamOnly = 1u << 0;

// The item's close slot for the type, lapsing when the item goes first.
void close_item_with(AbstractRefCountObject& device,
                     const std::shared_ptr<AbstractDeviceListItem>& item, DeviceType type) {
  using Slot = boost::signals2::signal<void()>::slot_type;
  auto close = type == DeviceType::Oscilloscope ? &AbstractDeviceListItem::oscilloscopeClosed
                                                : &AbstractDeviceListItem::generatorClosed;
  // The slot binds the raw pointer because a shared one would keep the item alive for as long as
  // the device. Tracking the weak pointer makes the signal drop the slot once the item is gone, so
  // the raw pointer is not followed after that.
  device.destroyed.connect(
      Slot(close, item.get()).track_foreign(std::weak_ptr<AbstractDeviceListItem>(item)));
}

}  // namespace

std::shared_ptr<AbstractHardwareOscilloscope> wrap_stream_only_scope(
    std::shared_ptr<AbstractHardwareOscilloscope> hardware) {
  return HardwareOscilloscopeVirtualBlockMode::create(std::move(hardware));
}

// ignoreHardwareEvents matters for an oscilloscope alone; a generator is built without it.
std::shared_ptr<AbstractDevice> build_device(const AbstractDeviceListItem::Hardware& hardware,
                                             DeviceType type, bool ignoreHardwareEvents) {
  if (type == DeviceType::Oscilloscope)
    return AbstractDevice::create<Oscilloscope>(hardware.oscilloscope, ignoreHardwareEvents);
  return AbstractDevice::create<Generator>(hardware.generator);
}

// The item must not be null, since it is used straight away; open_forced tests it before calling.
uint32_t open_device_list_item(const std::shared_ptr<AbstractDeviceListItem>& item,
                               DeviceType type, bool force, const DeviceBuilder& build) {
  const std::shared_ptr<LibraryContext> context = get_library_context();
  if (!context) {
    set_status(ZORVAN_HW_STATUS_LIBRARY_NOT_INITIALIZED);
    return 0;
  }
  if (!item->hasType(type)) {
    set_status(ZORVAN_HW_STATUS_INVALID_VALUE);
    return 0;
  }
  // Set while this open holds one of the item's open counts that no device
  // object will give back: the count must be released exactly once, here
  // or by the device's destruction, never by both.
  bool countHeld = false;
  try {
    AbstractDeviceListItem::Hardware hardware;
    if (type == DeviceType::Oscilloscope)
      hardware.oscilloscope = item->openOscilloscope(force);
    else
      hardware.generator = item->openGenerator();
    // An open that yields no hardware is taken to hold no count, so this leaves with countHeld
    // still false and the item's own error as the status.
    if (!hardware.oscilloscope && !hardware.generator) {
      set_status_from_item_error(item->getErrorCode(), item->getErrorSubCode(),
                                 ZORVAN_HW_STATUS_UNSUCCESSFUL);
      return 0;
    }
    countHeld = true;
    // The whole mask is compared, not one bit: a mask of 1 gets the wrapper, while 3 includes a
    // further mode and the scope is used as it is.
    if (hardware.oscilloscope && hardware.oscilloscope->getCapabilities().measureModes == kStreamOnly)
      hardware.oscilloscope = wrap_stream_only_scope(std::move(hardware.oscilloscope));
    const std::shared_ptr<AbstractDevice> device = build(hardware, type, force);
    // Thrown to the handler below, so that an empty result from the builder gives the count back
    // and sets a status just as an exception from it does.
    if (!device)
      throw std::runtime_error("no device object");
    close_item_with(*device, item, type);
    // Cleared after the connection stands. If connecting throws, the handler still gives the count
    // back; if adding the handle throws, the device is destroyed on the way out and its signal
    // closes the item.
    countHeld = false;
    return context->getHandleList().add(device);
  } catch (...) {
    if (countHeld)
      item->markClosed(type);
    set_status_from_current_exception();
    return 0;
  }
}

}  // namespace Zorvan
