#include "usbsim/inprocess/device_sim.h"

#include "thread_name.h"

#include "transfer_rules.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace Zorvan::Test::UsbSim {
namespace {

constexpr auto g_timeout = std::chrono::milliseconds(1000);

// Transfers without a time-out (the event pipe, the stream) wait in rounds
// of this length; a round that ends with nothing simply starts again.
constexpr auto g_round = std::chrono::seconds(60);

// Waits for the endpoint's next answer for as long as it takes, or until
// the flag is set.
InQueue::Result takeWithoutTimeout(InQueue& in, uint8_t endpoint, uint8_t* data, size_t room,
                                   const std::atomic<bool>& stop) {
  for (;;) {
    const InQueue::Result result =
      in.take(endpoint, data, room, std::chrono::steady_clock::now() + g_round, &stop);
    if (result.status != -ETIMEDOUT)
      return result;
  }
}

// What a transfer's errno becomes, as libusb reports it through the library.
int statusOf(int error) {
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
  if (!m_plugged->present() || !m_plugged->claim())
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  std::shared_ptr<Usb::AbstractUsbDevice> created;
  try {
    created = std::make_shared<DeviceSim>(m_plugged, std::move(handler));
  } catch (const std::bad_alloc&) {
    m_plugged->release();
    return ZORVAN_USB_STATUS_NO_MEMORY;
  }
  setOpenedDevice(created);
  result = std::move(created);
  return ZORVAN_USB_STATUS_SUCCESS;
}

DeviceSim::DeviceSim(std::shared_ptr<SimPlugged> plugged, EventHandler handler)
  : AbstractUsbDevice(std::move(handler)), m_plugged(std::move(plugged)) {
  m_eventPipeSupported = true;
  m_dataStreamMemorySizeMax = Usb::dataStreamMemorySizeMax;
  m_dataStreamRateMax = Usb::dataStreamRateMaxFor(m_plugged->description().bcdUSB);
}

DeviceSim::~DeviceSim() {
  // Events end first: the caller's callback may not run while the device
  // goes away under it.
  stopEvents();
  stopPipe();
  stopStream();
  m_plugged->release();
}

int DeviceSim::deviceDescriptor(void* out, uint64_t) {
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
  record.configuration_count = 1;
  Usb::writeDescriptorRecord(out, record);
  return ZORVAN_USB_STATUS_SUCCESS;
}

int DeviceSim::maxPacketSize(uint8_t endpoint, uint16_t* size) {
  const DeviceDescription d = m_plugged->description();
  const EndpointDescription* found = d.endpoint(endpoint);
  if (found == nullptr)
    return ZORVAN_USB_STATUS_ENDPOINT_NOT_SUPPORTED;
  *size = found->maxPacketSize;
  return ZORVAN_USB_STATUS_SUCCESS;
}

int DeviceSim::controlTransfer(unsigned direction, unsigned type, unsigned recipient,
                               uint8_t request, uint16_t value, uint16_t index, void* data,
                               uint64_t length, uint64_t* transferred) {
  if (length > Usb::controlLengthMax)
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  if (!m_plugged->present())
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  const ControlSetup setup{Usb::requestType(direction, type, recipient), request, value, index,
                           static_cast<uint16_t>(length)};
  const bool in = direction == Usb::g_deviceToHost;
  std::vector<uint8_t> out;
  if (!in && length > 0)
    out.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
  Reply reply;
  {
    std::lock_guard lock(m_plugged->handlerMutex());
    reply = m_plugged->function().handleControl(setup, out);
  }
  if (reply.status != 0)
    return statusOf(reply.status);
  uint64_t moved;
  if (in) {
    moved = std::min<uint64_t>(reply.data.size(), length);
    if (moved > 0)
      std::memcpy(data, reply.data.data(), moved);
  } else {
    moved = std::min<uint64_t>(reply.accepted.value_or(length), length);
  }
  return Usb::controlResult(moved, length, transferred);
}

int DeviceSim::readIn(uint8_t endpoint, void* data, uint64_t length, uint64_t* transferred) {
  const DeviceDescription d = m_plugged->description();
  if (d.endpoint(endpoint) == nullptr)
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  return Usb::transferInPieces(
    static_cast<uint8_t*>(data), length, transferred,
    [&](uint8_t* piece, uint64_t size, uint64_t* moved) -> int {
      const InQueue::Result result = m_plugged->in().take(
        endpoint, piece, size, std::chrono::steady_clock::now() + g_timeout);
      *moved = result.length;
      return result.status == 0 ? ZORVAN_USB_STATUS_SUCCESS : statusOf(result.status);
    });
}

int DeviceSim::writeOut(uint8_t endpoint, const void* data, uint64_t length,
                        uint64_t* transferred) {
  const DeviceDescription d = m_plugged->description();
  if (d.endpoint(endpoint) == nullptr || !m_plugged->present())
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  return Usb::transferInPieces(
    static_cast<uint8_t*>(const_cast<void*>(data)), length, transferred,
    [&](uint8_t* piece, uint64_t size, uint64_t* moved) -> int {
      Reply reply;
      {
        std::lock_guard lock(m_plugged->handlerMutex());
        const std::vector<uint8_t> bytes(piece, piece + size);
        reply = m_plugged->function().handleOut(endpoint, bytes);
      }
      if (reply.status != 0)
        return statusOf(reply.status);
      *moved = std::min<uint64_t>(reply.accepted.value_or(size), size);
      return ZORVAN_USB_STATUS_SUCCESS;
    });
}

int DeviceSim::interruptRead(uint8_t endpoint, void* data, uint64_t length,
                             uint64_t* transferred) {
  return readIn(endpoint, data, length, transferred);
}

int DeviceSim::interruptWrite(uint8_t endpoint, const void* data, uint64_t length,
                              uint64_t* transferred) {
  return writeOut(endpoint, data, length, transferred);
}

int DeviceSim::bulkRead(uint8_t endpoint, void* data, uint64_t length, uint64_t* transferred) {
  return readIn(endpoint, data, length, transferred);
}

int DeviceSim::bulkWrite(uint8_t endpoint, const void* data, uint64_t length,
                         uint64_t* transferred) {
  return writeOut(endpoint, data, length, transferred);
}

int DeviceSim::enablePipe(uint8_t endpoint) {
  if (m_eventPipeActive)
    return ZORVAN_USB_STATUS_EVENT_PIPE_ACTIVE;
  uint16_t packetSize = 0;
  if (maxPacketSize(endpoint, &packetSize) != ZORVAN_USB_STATUS_SUCCESS)
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  if (packetSize == 0)
    return ZORVAN_USB_STATUS_INVALID_PARAMETERS;
  stopPipe();
  m_pipeStop = false;
  m_pipe = std::thread(&DeviceSim::runPipe, this, endpoint, packetSize);
  m_eventPipeActive = true;
  return ZORVAN_USB_STATUS_SUCCESS;
}

int DeviceSim::disablePipe() {
  stopPipe();
  m_eventPipeActive = false;
  return ZORVAN_USB_STATUS_SUCCESS;
}

void DeviceSim::runPipe(uint8_t endpoint, uint16_t packetSize) {
  setThreadName("usb-sim");
  std::vector<uint8_t> buffer(packetSize);
  for (;;) {
    const InQueue::Result result =
      takeWithoutTimeout(m_plugged->in(), endpoint, buffer.data(), buffer.size(), m_pipeStop);
    // The pipe ends on the first error, as a failed transfer ends it.
    if (result.status != 0)
      return;
    for (size_t i = 0; i < result.length; ++i)
      pushEvent(buffer[i]);
  }
}

void DeviceSim::stopPipe() {
  if (!m_pipe.joinable())
    return;
  m_pipeStop = true;
  m_plugged->in().wake();
  m_pipe.join();
}

int DeviceSim::streamStart(uint8_t endpoint, uint64_t bufferSize, uint64_t bufferCount) {
  stopStream();
  uint16_t packetSize = 0;
  if (maxPacketSize(endpoint, &packetSize) != ZORVAN_USB_STATUS_SUCCESS || packetSize == 0)
    return ZORVAN_USB_STATUS_UNKNOWN_ERROR;
  if (bufferSize < packetSize)
    return ZORVAN_USB_STATUS_INVALID_PARAMETERS;
  try {
    m_ring = std::make_unique<Usb::DataStreamRing>(bufferSize, bufferCount, packetSize);
  } catch (const std::bad_alloc&) {
    return ZORVAN_USB_STATUS_NO_MEMORY;
  }
  m_streamStop = false;
  pushEvent(ZORVAN_USB_DEVICE_EVENT_STREAM_STARTED);
  m_dataStreamActive = true;
  m_stream = std::thread(&DeviceSim::runStream, this, endpoint);
  return ZORVAN_USB_STATUS_SUCCESS;
}

void DeviceSim::runStream(uint8_t endpoint) {
  setThreadName("usb-sim");
  for (;;) {
    const std::optional<Usb::DataStreamRing::Target> target = m_ring->nextTarget();
    if (!target) {
      // The consumer has not given a buffer back: the stream overflows.
      pushEvent(ZORVAN_USB_DEVICE_EVENT_STREAM_ERROR);
      return;
    }
    const InQueue::Result result =
      takeWithoutTimeout(m_plugged->in(), endpoint, target->data, target->length, m_streamStop);
    // Stopped, or the device went away: the caller hears of the removal.
    if (result.status == -ECANCELED || result.status == -ESHUTDOWN)
      return;
    if (result.status != 0 || result.length != target->length) {
      // Bytes that never arrived must not reach the consumer.
      pushEvent(ZORVAN_USB_DEVICE_EVENT_STREAM_ERROR);
      return;
    }
    if (m_ring->completeOldest())
      pushEvent(ZORVAN_USB_DEVICE_EVENT_STREAM_BUFFER_FULL);
  }
}

void DeviceSim::stopStream() {
  if (m_stream.joinable()) {
    m_streamStop = true;
    m_plugged->in().wake();
    m_stream.join();
  }
  m_ring.reset();
}

int DeviceSim::streamStop() {
  stopStream();
  m_dataStreamActive = false;
  if (!removed())
    pushEvent(ZORVAN_USB_DEVICE_EVENT_STREAM_STOPPED);
  return ZORVAN_USB_STATUS_SUCCESS;
}

int DeviceSim::streamLock(void** data, uint64_t* size) {
  return m_ring ? m_ring->lock(data, size) : ZORVAN_USB_STATUS_DATA_STREAM_BUFFER_EMPTY;
}

int DeviceSim::streamUnlock() {
  return m_ring ? m_ring->unlock() : ZORVAN_USB_STATUS_UNKNOWN_ERROR;
}

}  // namespace Zorvan::Test::UsbSim
