/*
 * Lets libzorvan-usb open a function on the in-process bus as if it were a real device. A list
 * item claims the function and makes a DeviceSim, which holds the claim until it is destroyed.
 * Control and OUT transfers call the model directly under the function's handler mutex, while IN
 * transfers wait on its queue through takeIn. Model errors are turned into library status codes on
 * the way back.
 */
#include "usbsim/inprocess/device_sim.h"

#include "usbsim/inprocess/sim_in_channel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace Zorvan::Test::UsbSim {
namespace {

constexpr auto g_simTimeout = std::chrono::milliseconds(1000);

// What a transfer's errno becomes, as libusb reports it through the library.
int simStatusOf(int error) {
  // Only a time-out stays distinguishable; a stall (-EPIPE) and a vanished device both become the
  // unknown error.
  return error == -ETIMEDOUT ? ZORVAN_USB_STATUS_TIMEOUT : ZORVAN_USB_STATUS_UNKNOWN_ERROR;
}

}  // namespace

DeviceListItemSim::DeviceListItemSim(std::shared_ptr<SimPlugged> plugged)
  : m_plugged(std::move(plugged)) {
  const DeviceDescription description = m_plugged->description();
  m_vendorId = description.vendorId;
  m_productId = description.productId;
}

int DeviceListItemSim::open(std::shared_ptr<Usb::AbstractUsbDevice>& result,
                            Usb::AbstractUsbDevice::EventHandler handler) {
  // Presence is tested first, so that a function that has left is not claimed. The claim lets in
  // one host at a time: a second open fails here until the first device is destroyed.
  if (!m_plugged->present() || !m_plugged->claim())
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  std::shared_ptr<Usb::AbstractUsbDevice> created;
  try {
    created = std::make_shared<DeviceSim>(m_plugged, std::move(handler));
  } catch (const std::bad_alloc&) {
    // No DeviceSim exists whose destructor would give the claim back, so it is released here;
    // otherwise the function could not be opened again.
    m_plugged->release();
    return ZORVAN_USB_STATUS_NO_MEMORY;
  }
  setOpenedDevice(created);
  result = std::move(created);
  return ZORVAN_USB_STATUS_SUCCESS;
}

DeviceSim::DeviceSim(std::shared_ptr<SimPlugged> plugged, EventHandler handler)
  : TransportDevice(std::move(handler), plugged->description().bcdUSB),
    m_plugged(std::move(plugged)) {}

DeviceSim::~DeviceSim() {
  // Transfers are stopped before the claim is given up, so that another host cannot take the
  // function while this call is still ending them.
  stopTransfers();
  m_plugged->release();
}

zorvan_usb_device_descriptor DeviceSim::descriptorRecord() const {
  const DeviceDescription d = m_plugged->description();
  zorvan_usb_device_descriptor record{};
  record.bcd_usb = d.bcdUSB;
  record.device_class = d.deviceClass;
  record.device_sub_class = d.deviceSubClass;
  record.device_protocol = d.deviceProtocol;
  record.vendor_id = d.vendorId;
  record.product_id = d.productId;
  record.bcd_device = d.bcdDevice;
  record.manufacturer_string = d.iManufacturer;
  record.product_string = d.iProduct;
  record.serial_number_string = d.iSerialNumber;
  // Matches the single configuration that descriptorBytes announces.
  record.configuration_count = 1;
  return record;
}

int DeviceSim::endpointPacketSize(uint8_t endpoint, uint16_t* size) {
  const DeviceDescription d = m_plugged->description();
  const EndpointDescription* found = d.endpoint(endpoint);
  // The caller's size is left untouched on this path.
  if (found == nullptr)
    return ZORVAN_USB_STATUS_ENDPOINT_NOT_SUPPORTED;
  *size = found->maxPacketSize;
  return ZORVAN_USB_STATUS_SUCCESS;
}

int DeviceSim::controlOnce(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index,
                           uint8_t* data, uint16_t length, uint64_t* moved) {
  if (!m_plugged->present())
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  const ControlSetup setup{requestType, request, value, index, length};
  // Bit 7 of the request type is the direction: 0xC0 reads from the device, 0x40 writes to it.
  const bool in = (requestType & 0x80) != 0;
  std::vector<uint8_t> out;
  if (!in && length > 0)
    out.assign(data, data + length);
  Reply reply;
  {
    // Serialises the model's control and OUT handlers. The back end's replacement thread takes the
    // same mutex to wait for this answer before it removes the function.
    std::lock_guard lock(m_plugged->handlerMutex());
    reply = m_plugged->function().handleControl(setup, out);
  }
  if (reply.status != 0)
    return simStatusOf(reply.status);
  // A reply longer than the request is cut: 18 bytes for a request of 8 move 8. For OUT, a model
  // that gives no accepted count has taken everything.
  if (in) {
    *moved = std::min<uint64_t>(reply.data.size(), length);
    if (*moved > 0)
      std::memcpy(data, reply.data.data(), *moved);
  } else {
    *moved = std::min<uint64_t>(reply.accepted.value_or(length), length);
  }
  return ZORVAN_USB_STATUS_SUCCESS;
}

int DeviceSim::transferPiece(TransferKind, Direction direction, uint8_t endpoint, uint8_t* data,
                             uint64_t length, uint64_t* moved) {
  // An endpoint the description lacks fails at once instead of waiting for the time-out.
  if (m_plugged->description().endpoint(endpoint) == nullptr)
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  return direction == Direction::In ? readIn(endpoint, data, length, moved)
                                    : writeOut(endpoint, data, length, moved);
}

int DeviceSim::readIn(uint8_t endpoint, uint8_t* data, uint64_t length, uint64_t* moved) {
  // No presence test is needed before the wait, as unplugging closes the queue it waits on. The
  // count is passed on even when the status is an error.
  const InQueue::Result result = m_plugged->takeIn(
    endpoint, data, length, std::chrono::steady_clock::now() + g_simTimeout);
  *moved = result.length;
  return result.status == 0 ? ZORVAN_USB_STATUS_SUCCESS : simStatusOf(result.status);
}

int DeviceSim::writeOut(uint8_t endpoint, uint8_t* data, uint64_t length, uint64_t* moved) {
  if (!m_plugged->present())
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  Reply reply;
  {
    std::lock_guard lock(m_plugged->handlerMutex());
    // The model takes a vector, so the caller's buffer is copied for the call.
    const std::vector<uint8_t> bytes(data, data + length);
    reply = m_plugged->function().handleOut(endpoint, bytes);
  }
  if (reply.status != 0)
    return simStatusOf(reply.status);
  *moved = std::min<uint64_t>(reply.accepted.value_or(length), length);
  return ZORVAN_USB_STATUS_SUCCESS;
}

std::unique_ptr<Usb::InChannel> DeviceSim::openInChannel(uint8_t endpoint, size_t slots,
                                                         Usb::InChannel::Completion completion) {
  try {
    // A failure to build the channel is reported as a null pointer, so no standard exception
    // leaves this method.
    return std::make_unique<SimInChannel>(m_plugged, endpoint, slots, std::move(completion));
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace Zorvan::Test::UsbSim
