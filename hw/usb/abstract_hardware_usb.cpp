/*
 * Brings device events from the USB library's thread to the hardware's event loop, answers queries
 * from the device descriptor and destroys the hardware off its own loop. receiveUsbEvent holds
 * events back until startEventDelivery has run; after that each goes through postUsbEvent, which
 * wraps it in a task that reaches onUsbEvent only while the hardware is still owned. deliveryMutex
 * and delivering keep the held events ahead of later ones.
 */
#include "usb/abstract_hardware_usb.h"

#include "core/counted_delivery.h"
#include "core/deferred_destructions.h"

#include <cstring>

namespace Zorvan {
namespace {

constexpr uint32_t kVendorId = 0x40001;
constexpr uint32_t kProductId = 0x40002;
constexpr uint32_t kUsbRelease = 23;
constexpr uint32_t kDeviceRelease = 22;

DeferredDestructions g_usbHardwareDestructions;

struct ProductIdRow {
  uint16_t usb;
  uint32_t library;
};

constexpr ProductIdRow kProductIds[] = {
  {9, 13},  {11, 15}, {15, 20}, {19, 18}, {27, 22}, {32, 24}, {33, 25},
  {35, 31}, {36, 32}, {37, 34}, {38, 36}, {39, 37}, {40, 38}, {64, 19},
  {65, 18}, {68, 33}, {70, 35}, {71, 39}, {72, 40},
};

// A 16-bit answer: exact says whether the output room must be exactly 2.
uint32_t answerWord(uint16_t value, bool exact, const uint8_t* in, uint32_t inLength,
                    uint8_t* out, uint32_t* outLength) {
  // These queries take no input, so even a non-null pointer of length 0 is refused. A room of 4
  // bytes passes when exact is false, and the length is then set to 2.
  if (in != nullptr || inLength != 0 || out == nullptr || outLength == nullptr ||
      (exact ? *outLength != 2 : *outLength < 2))
    return IoResult::WrongInput;
  // A descriptor value of 0 counts as not available; the output stays unwritten.
  if (value == 0)
    return IoResult::Failed;
  std::memcpy(out, &value, 2);
  *outLength = 2;
  return IoResult::Done;
}

}  // namespace

AbstractHardwareUSB::AbstractHardwareUSB(std::shared_ptr<USBIO> io) : usbio(std::move(io)) {
  if (usbio == nullptr)
    return;
  // An unlisted product id leaves info.productId as it was.
  const ProductID product = productIdFor(usbio->getDeviceDescriptor().product_id);
  if (product != ProductID::None)
    info.productId = product;
  // Tracked: the connection is cut when the most derived destructor tears
  // the hardware down, before anything the handlers use goes away.
  connectTracked(usbio->deviceEvent,
                 [this](zorvan_usb_device_event event) { receiveUsbEvent(event); });
}

AbstractHardwareUSB::~AbstractHardwareUSB() = default;

void AbstractHardwareUSB::receiveUsbEvent(uint32_t event) {
  if (!delivering.load()) {
    std::lock_guard lock(deliveryMutex);
    // Checked again under the lock, because delivery may have started between the first check and
    // taking the mutex; an event held then would never be posted.
    if (!delivering.load()) {
      heldEvents.push_back(event);
      return;
    }
  }
  postUsbEvent(event);
}

void AbstractHardwareUSB::startEventDelivery() {
  std::lock_guard lock(deliveryMutex);
  // Under the lock: an event that comes meanwhile waits, and follows these.
  for (const uint32_t event : heldEvents)
    postUsbEvent(event);
  heldEvents.clear();
  // Set last: if it were true during the loop, a new event would skip the mutex and overtake those
  // still held.
  delivering.store(true);
}

void AbstractHardwareUSB::postUsbEvent(uint32_t event) { eventLoop.post(usbEventTask(event)); }

std::function<void()> AbstractHardwareUSB::usbEventTask(std::function<void()> handle) {
  std::weak_ptr<AbstractHardwareUSB> weak = weak_from_this();
  // The task may hold the driver last, after its device has gone on
  // another thread: a counted delivery, so that the fini sees its release.
  return [weak, handle = std::move(handle)] {
    // Declared before self, so it ends after self has released its reference, and a destruction
    // set off by that release falls within the count.
    const CountedDelivery counted(CountedDelivery::kNewestContext);
    if (auto self = weak.lock())
      handle();
  };
}

std::function<void()> AbstractHardwareUSB::usbEventTask(uint32_t event) {
  // The raw this is used only after the outer task has locked the weak reference.
  return usbEventTask([this, event] { onUsbEvent(event); });
}

void AbstractHardwareUSB::onUsbEvent(uint32_t event) {
  if (event == eventDeviceRemoved)
    setRemoved();
}

uint32_t AbstractHardwareUSB::io(uint32_t code, const uint8_t* in, uint32_t inLength,
                                 uint8_t* out, uint32_t* outLength) noexcept {
  if (usbio == nullptr)
    return AbstractHardware::io(code, in, inLength, out, outLength);
  const auto& descriptor = usbio->getDeviceDescriptor();
  switch (code) {
    case kVendorId: return answerWord(descriptor.vendor_id, true, in, inLength, out, outLength);
    case kProductId: return answerWord(descriptor.product_id, true, in, inLength, out, outLength);
    case kUsbRelease: return answerWord(descriptor.bcd_usb, false, in, inLength, out, outLength);
    case kDeviceRelease:
      return answerWord(descriptor.bcd_device, false, in, inLength, out, outLength);
    default: return AbstractHardware::io(code, in, inLength, out, outLength);
  }
}

ProductID AbstractHardwareUSB::productIdFor(uint16_t usbProductId) {
  // The mapping is not reversible: USB ids 19 and 65 both give 18.
  for (const auto& row : kProductIds) {
    if (row.usb == usbProductId)
      return static_cast<ProductID>(row.library);
  }
  return ProductID::None;
}

void AbstractHardwareUSB::destroy(AbstractHardwareUSB* hardware) noexcept {
  // The last reference can go at the end of a task on this very loop. The deletion then runs
  // elsewhere, and waitForDeferredDestructions joins it.
  if (hardware->isEventLoopThread())
    g_usbHardwareDestructions.destroyOnOwnThread([hardware] { delete hardware; });
  else
    delete hardware;
}

bool AbstractHardwareUSB::waitForDeferredDestructions() noexcept {
  return g_usbHardwareDestructions.joinAll();
}

}  // namespace Zorvan
