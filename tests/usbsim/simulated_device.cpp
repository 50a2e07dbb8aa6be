/*
 * Plays the kernel's usbdevfs for one device: umockdev hands each ioctl on the device's node to
 * handleIoctl(), which answers as the kernel would. An accepted URB waits in m_pendingIn for IN
 * data or in m_unanswered for a time-out, or goes straight to m_completed, where reap() collects
 * it. serveIn() matches waiting IN transfers with the answers in m_in and runs whenever either
 * side may have changed. m_mutex guards these lists but is released while control() and out() run,
 * so that handlers can call back into the device.
 */
#include "usbsim/simulated_device.h"

#include "usbsim/simulated_bus.h"

#include <umockdev.h>

#include <sys/ioctl.h>

#include <linux/usbdevice_fs.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstring>
#include <set>

namespace Zorvan::Test::UsbSim {
namespace {

// What the simulated usbdevfs offers, as current kernels on scatter-gather
// host controllers do: libusb then sends each transfer as one URB of any
// length, and may reap after a disconnect.
constexpr uint32_t g_capabilities =
  USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM |
  USBDEVFS_CAP_BULK_SCATTER_GATHER | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;

usbdevfs_urb* urbOf(UMockdevIoctlData* data) { return reinterpret_cast<usbdevfs_urb*>(data->data); }

// Resolves the pointer at offset of data into a local copy of length bytes.
UMockdevIoctlData* resolve(UMockdevIoctlData* data, size_t offset, size_t length) {
  // A pointer that cannot be read gives null, and the error's text is dropped. The caller owns the
  // result and must unref it.
  GError* error = nullptr;
  UMockdevIoctlData* resolved = umockdev_ioctl_data_resolve(data, offset, length, &error);
  g_clear_error(&error);
  return resolved;
}

void finish(UMockdevIoctlClient* client, long result, int error = 0) {
  umockdev_ioctl_client_complete(client, result, error);
}

}  // namespace

SimulatedDevice::SimulatedDevice(DeviceDescription description)
  : m_description(std::move(description)) {}

SimulatedDevice::~SimulatedDevice() {
  for (auto* urbs : {&m_pendingIn, &m_completed}) {
    for (const Urb& urb : *urbs)
      releaseUrb(urb);
  }
}

void SimulatedDevice::setControlHandler(ControlHandler handler) {
  std::lock_guard lock(m_mutex);
  m_controlHandler = std::move(handler);
}

void SimulatedDevice::setOutHandler(OutHandler handler) {
  std::lock_guard lock(m_mutex);
  m_outHandler = std::move(handler);
}

// Serving under the same lock gives the bytes to a transfer that already waits. With none waiting
// they stay in m_in until a later submit or reap runs serveIn(). The other setters for IN answers
// work the same way.
void SimulatedDevice::queueIn(uint8_t endpoint, std::vector<uint8_t> bytes) {
  std::lock_guard lock(m_mutex);
  m_in.queue(endpoint, std::move(bytes));
  serveIn();
  changed();
}

void SimulatedDevice::queueInStatus(uint8_t endpoint, int status) {
  std::lock_guard lock(m_mutex);
  m_in.queueStatus(endpoint, status);
  serveIn();
  changed();
}

void SimulatedDevice::setEndlessIn(uint8_t endpoint) {
  std::lock_guard lock(m_mutex);
  m_in.setEndless(endpoint);
  serveIn();
  changed();
}

void SimulatedDevice::pauseEndlessIn(bool paused) {
  std::lock_guard lock(m_mutex);
  m_in.pauseEndless(paused);
  // When the source is resumed, transfers may already be waiting for it, and they are filled here
  // without waiting for the host's next request.
  serveIn();
  changed();
}

void SimulatedDevice::setEndlessLimit(uint64_t position) {
  std::lock_guard lock(m_mutex);
  m_in.setEndlessLimit(position);
  serveIn();
  changed();
}

uint64_t SimulatedDevice::endlessPosition() const {
  std::lock_guard lock(m_mutex);
  return m_in.endlessPosition();
}

std::vector<SubmittedUrb> SimulatedDevice::submittedUrbs() const {
  std::lock_guard lock(m_mutex);
  return m_submitted;
}

std::vector<ReceivedControl> SimulatedDevice::controlRequests() const {
  std::lock_guard lock(m_mutex);
  return m_controlRequests;
}

std::vector<uint8_t> SimulatedDevice::written(uint8_t endpoint) const {
  std::lock_guard lock(m_mutex);
  auto it = m_written.find(endpoint);
  // Holds all OUT bytes the endpoint was sent, joined together, even those the handler refused, as
  // submit() logs them before it asks.
  return it == m_written.end() ? std::vector<uint8_t>{} : it->second;
}

size_t SimulatedDevice::pendingIn(uint8_t endpoint) const {
  std::lock_guard lock(m_mutex);
  return std::count_if(m_pendingIn.begin(), m_pendingIn.end(),
                       [endpoint](const Urb& urb) { return urb.endpoint == endpoint; });
}

bool SimulatedDevice::claimed() const {
  std::lock_guard lock(m_mutex);
  return m_claimedBy != nullptr;
}

bool SimulatedDevice::waitUntil(const std::function<bool()>& condition,
                                std::chrono::milliseconds limit) const {
  std::unique_lock lock(m_mutex);
  // The condition runs with m_mutex held and is tried again after each changed(). The result is
  // false if it still does not hold when the limit has passed.
  return m_changed.wait_for(lock, limit, condition);
}

Reply SimulatedDevice::control(const ControlSetup& setup, const std::vector<uint8_t>& out) {
  ControlHandler handler;
  {
    std::lock_guard lock(m_mutex);
    // The handler is copied and then called without the lock, so it may queue IN answers, and a
    // test may set another handler while it runs.
    handler = m_controlHandler;
  }
  if (!handler)
    return {.status = -EPIPE, .data = {}, .accepted = {}};
  return handler(setup, out);
}

Reply SimulatedDevice::out(uint8_t endpoint, const std::vector<uint8_t>& data) {
  OutHandler handler;
  {
    std::lock_guard lock(m_mutex);
    handler = m_outHandler;
  }
  if (!handler)
    return {};
  return handler(endpoint, data);
}

void SimulatedDevice::reenumerate(std::shared_ptr<SimulatedDevice> successor) {
  std::lock_guard lock(m_mutex);
  // Only noted here; handOver() acts on it when the ioctl being handled is done. A second call
  // before that replaces the first successor.
  m_successor = std::move(successor);
}

void SimulatedDevice::leaveBus() {
  // Leaves at once on the caller's thread, unlike leaveAfterAnswer(). unplug() throws if the
  // device has already left.
  if (m_bus != nullptr)
    m_bus->unplug(*this);
}

void SimulatedDevice::attach(SimulatedBus* bus, UMockdevIoctlBase* handler, uint8_t busNumber,
                             uint8_t address) {
  m_bus = bus;
  m_busNumber = busNumber;
  m_address = address;
  g_signal_connect(handler, "handle-ioctl", G_CALLBACK(&SimulatedDevice::onIoctl), this);
  g_signal_connect(handler, "client-vanished", G_CALLBACK(&SimulatedDevice::onClientVanished),
                   this);
}

void SimulatedDevice::disconnect() {
  std::lock_guard lock(m_mutex);
  m_disconnected = true;
  m_in.close();
  // The URBs are not thrown away but completed with -ESHUTDOWN and no bytes, so the host can still
  // reap them. Those that had completed earlier keep their result.
  for (auto* urbs : {&m_pendingIn, &m_unanswered}) {
    while (!urbs->empty()) {
      Urb urb = urbs->front();
      urbs->pop_front();
      complete(urb, -ESHUTDOWN, 0);
    }
  }
  changed();
}

int SimulatedDevice::onIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self) {
  static_cast<SimulatedDevice*>(self)->handleIoctl(client);
  // TRUE tells umockdev that the request has been dealt with.
  return TRUE;
}

void SimulatedDevice::onClientVanished(UMockdevIoctlBase*, UMockdevIoctlClient* client,
                                       void* self) {
  auto* device = static_cast<SimulatedDevice*>(self);
  std::lock_guard lock(device->m_mutex);
  // Without this a host that closed the node while holding the interface would block the next one
  // with EBUSY.
  if (device->m_claimedBy == client)
    device->m_claimedBy = nullptr;
  for (auto* urbs : {&device->m_pendingIn, &device->m_completed, &device->m_unanswered}) {
    // Nobody is left to reap these URBs, so they are released without being completed. Those of
    // other clients stay.
    std::erase_if(*urbs, [client](Urb& urb) {
      if (urb.client != client)
        return false;
      releaseUrb(urb);
      return true;
    });
  }
  device->changed();
}

void SimulatedDevice::handleIoctl(UMockdevIoctlClient* client) {
  const unsigned long request = umockdev_ioctl_client_get_request(client);
  bool disconnected;
  {
    std::lock_guard lock(m_mutex);
    disconnected = m_disconnected;
  }
  // The first four kinds come before the test for a lost device because each handles that itself:
  // reap() must still hand out finished URBs, while submit() and claim() refuse with ENODEV.
  if (request == USBDEVFS_SUBMITURB) {
    submit(client);
  } else if (request == USBDEVFS_REAPURBNDELAY || request == USBDEVFS_REAPURB) {
    reap(client);
  } else if (request == USBDEVFS_DISCARDURB) {
    discard(client);
  } else if (request == USBDEVFS_CLAIMINTERFACE || request == USBDEVFS_RELEASEINTERFACE) {
    claim(client, request == USBDEVFS_RELEASEINTERFACE);
  } else if (disconnected) {
    finish(client, -1, ENODEV);
  } else if (request == USBDEVFS_CONTROL) {
    controlNow(client);
  } else if (request == USBDEVFS_GET_CAPABILITIES) {
    UMockdevIoctlData* caps = resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(uint32_t));
    std::memcpy(caps->data, &g_capabilities, sizeof g_capabilities);
    finish(client, 0);
    g_object_unref(caps);
  } else if (request == USBDEVFS_GETDRIVER) {
    finish(client, -1, ENODATA);  // no kernel driver is bound
  } else if (request == USBDEVFS_SETINTERFACE || request == USBDEVFS_SETCONFIGURATION ||
             request == USBDEVFS_CLEAR_HALT || request == USBDEVFS_RESETEP ||
             request == USBDEVFS_RESET) {
    // These succeed without touching queues, claims or waiting transfers.
    finish(client, 0);
  } else {
    finish(client, -1, ENOTTY);
  }
  // A re-enumeration or a leave asked for by an answer of this request, or
  // of one answered since, starts once the answer has gone out.
  handOver();
}

// A refused URB is released here and its errno is the ioctl's own result. Once a URB is accepted
// the ioctl returns 0, and even a stall reaches the host only through reap(), as the URB's status.
void SimulatedDevice::submit(UMockdevIoctlClient* client) {
  Urb urb{.client = client};
  urb.data = resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(usbdevfs_urb));
  if (urb.data == nullptr) {
    finish(client, -1, EFAULT);
    return;
  }
  usbdevfs_urb* request = urbOf(urb.data);
  urb.type = request->type;
  urb.endpoint = request->endpoint;
  // A negative length counts as 0; cast directly it would become a huge size.
  const size_t length = request->buffer_length > 0 ? static_cast<size_t>(request->buffer_length) : 0;
  if (length > 0)
    urb.buffer = resolve(urb.data, offsetof(usbdevfs_urb, buffer), length);

  int refusal = 0;
  {
    std::lock_guard lock(m_mutex);
    // Noted before the checks, so submittedUrbs() lists refused URBs too.
    m_submitted.push_back({urb.type, urb.endpoint, static_cast<uint32_t>(length)});
    const EndpointDescription* endpoint = m_description.endpoint(urb.endpoint);
    // The order counts. A lost device gives ENODEV whatever the URB holds, and control URBs are
    // settled before the endpoint lookup, as they need only endpoint 0 and room for the eight
    // setup bytes. The null test guards the read of attributes, whose low two bits are 2 for bulk
    // and 3 for interrupt.
    if (m_disconnected)
      refusal = ENODEV;
    else if (length > 0 && urb.buffer == nullptr)
      refusal = EFAULT;
    else if (urb.type == USBDEVFS_URB_TYPE_CONTROL)
      refusal = (urb.endpoint & 0x7F) == 0 && length >= 8 ? 0 : EINVAL;
    else if (urb.type != USBDEVFS_URB_TYPE_BULK && urb.type != USBDEVFS_URB_TYPE_INTERRUPT)
      refusal = EINVAL;
    else if (endpoint == nullptr)
      refusal = ENOENT;
    else if ((endpoint->attributes & 3) != (urb.type == USBDEVFS_URB_TYPE_BULK ? 2 : 3))
      refusal = EINVAL;
    changed();
  }
  if (refusal != 0) {
    releaseUrb(urb);
    finish(client, -1, refusal);
    return;
  }

  // Null only for a bulk or interrupt URB of length 0: a control URB has at least 8 bytes, and a
  // buffer that could not be read was refused above.
  uint8_t* bytes = urb.buffer != nullptr ? urb.buffer->data : nullptr;
  if (urb.type == USBDEVFS_URB_TYPE_CONTROL) {
    // The 16-bit fields are little-endian: the bytes 80 06 00 01 00 00 12 00 give value 0x0100,
    // index 0 and length 18.
    ControlSetup setup{bytes[0], bytes[1], static_cast<uint16_t>(bytes[2] | bytes[3] << 8),
                       static_cast<uint16_t>(bytes[4] | bytes[5] << 8),
                       static_cast<uint16_t>(bytes[6] | bytes[7] << 8)};
    // Bounded by both the setup's length and the buffer behind the setup bytes: a length of 64
    // with a buffer of 26 gives 18. The check for 8 bytes above keeps the subtraction from
    // wrapping.
    const size_t dataLength = std::min<size_t>(setup.length, length - 8);
    const bool in = (setup.requestType & 0x80) != 0;
    std::vector<uint8_t> outData;
    if (!in)
      outData.assign(bytes + 8, bytes + 8 + dataLength);
    {
      std::lock_guard lock(m_mutex);
      m_controlRequests.push_back({setup, outData});
    }
    const Reply reply = control(setup, outData);
    size_t actual;
    if (in) {
      // A longer reply is cut to what was asked, so 18 bytes for a request of 8 return 8. The data
      // goes behind the setup bytes, which are not part of the count.
      actual = std::min(reply.data.size(), dataLength);
      if (actual > 0)
        std::memcpy(bytes + 8, reply.data.data(), actual);
    } else {
      actual = std::min(reply.accepted.value_or(dataLength), dataLength);
    }
    std::lock_guard lock(m_mutex);
    // The lock is taken again only now, after the handler. A failed transfer reports 0 bytes.
    answer(urb, reply.status, reply.status == 0 ? actual : 0);
  } else if ((urb.endpoint & 0x80) == 0) {
    std::vector<uint8_t> data(bytes, bytes + length);
    {
      std::lock_guard lock(m_mutex);
      std::vector<uint8_t>& log = m_written[urb.endpoint];
      log.insert(log.end(), data.begin(), data.end());
    }
    const Reply reply = out(urb.endpoint, data);
    std::lock_guard lock(m_mutex);
    answer(urb, reply.status,
           reply.status == 0 ? std::min(reply.accepted.value_or(length), length) : 0);
  } else {
    std::lock_guard lock(m_mutex);
    // Goes to the back, behind earlier transfers on its endpoint. If an answer is already queued,
    // serveIn() may complete it before the submit itself returns.
    m_pendingIn.push_back(urb);
    serveIn();
  }
  finish(client, 0);
}

// The synchronous form makes no URB: the byte count or the errno is the ioctl's own result, and
// nothing enters the lists.
void SimulatedDevice::controlNow(UMockdevIoctlClient* client) {
  UMockdevIoctlData* arg = resolve(umockdev_ioctl_client_get_arg(client), 0,
                                   sizeof(usbdevfs_ctrltransfer));
  if (arg == nullptr) {
    finish(client, -1, EFAULT);
    return;
  }
  const auto* transfer = reinterpret_cast<const usbdevfs_ctrltransfer*>(arg->data);
  const ControlSetup setup{transfer->bRequestType, transfer->bRequest, transfer->wValue,
                           transfer->wIndex, transfer->wLength};
  UMockdevIoctlData* data = setup.length > 0
                              ? resolve(arg, offsetof(usbdevfs_ctrltransfer, data), setup.length)
                              : nullptr;
  // With no data stage data stays null, which is no error; the code below touches it only when
  // there are bytes to move.
  if (setup.length > 0 && data == nullptr) {
    g_object_unref(arg);
    finish(client, -1, EFAULT);
    return;
  }
  const bool in = (setup.requestType & 0x80) != 0;
  std::vector<uint8_t> outData;
  if (!in && data != nullptr)
    outData.assign(data->data, data->data + setup.length);
  {
    std::lock_guard lock(m_mutex);
    m_controlRequests.push_back({setup, outData});
  }
  const Reply reply = control(setup, outData);
  size_t actual = 0;
  // On failure the host's buffer is left alone, and the status changes sign to become an errno:
  // -EPIPE is reported as EPIPE.
  if (reply.status == 0 && in) {
    actual = std::min(reply.data.size(), size_t{setup.length});
    if (actual > 0)
      std::memcpy(data->data, reply.data.data(), actual);
  } else if (reply.status == 0) {
    actual = std::min(reply.accepted.value_or(setup.length), size_t{setup.length});
  }
  // A request never answered times out, as the kernel reports it.
  if (reply.status == 0)
    finish(client, static_cast<long>(actual));
  else
    finish(client, -1, -reply.status);
  if (data != nullptr)
    g_object_unref(data);
  g_object_unref(arg);
}

void SimulatedDevice::reap(UMockdevIoctlClient* client) {
  Urb urb;
  {
    std::lock_guard lock(m_mutex);
    // Gives waiting transfers another turn, among them those whose endless answer a fault dropped
    // last time.
    serveIn();
    // The list is in order of completion, so each client gets its oldest finished URB and never
    // another client's.
    auto it = std::find_if(m_completed.begin(), m_completed.end(),
                           [client](const Urb& u) { return u.client == client; });
    if (it == m_completed.end()) {
      // ENODEV comes only when this client has nothing left, so after a disconnect the host first
      // collects the URBs that were shut down.
      finish(client, -1, m_disconnected ? ENODEV : EAGAIN);
      return;
    }
    urb = *it;
    m_completed.erase(it);
    // Wakes the bus's worker, which waits for m_completed to empty before it takes the device
    // away.
    changed();
  }
  UMockdevIoctlData* slot = resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(void*));
  // The host gets back the address of the URB it submitted, which tells it which transfer ended.
  umockdev_ioctl_data_set_ptr(slot, 0, urb.data);
  finish(client, 0);
  g_object_unref(slot);
  // Comes after finish(), as the URB's status, count and bytes are still needed for the answer.
  releaseUrb(urb);
}

void SimulatedDevice::discard(UMockdevIoctlClient* client) {
  UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
  unsigned long address = 0;
  // The argument is itself the URB's address in the host, so it is compared with the address each
  // URB was submitted from and not followed.
  std::memcpy(&address, arg->data, std::min<size_t>(sizeof address, arg->data_len));
  std::lock_guard lock(m_mutex);
  for (auto* urbs : {&m_pendingIn, &m_unanswered}) {
    auto it = std::find_if(urbs->begin(), urbs->end(), [&](const Urb& urb) {
      return urb.client == client && urb.data->client_addr == address;
    });
    if (it != urbs->end()) {
      Urb urb = *it;
      urbs->erase(it);
      // A discarded URB still has to be reaped; -ENOENT tells the host it was cancelled.
      complete(urb, -ENOENT, 0);
      finish(client, 0);
      return;
    }
  }
  // Also the answer for a URB that has already completed: it is in neither list searched, and the
  // host reaps it with its real result.
  finish(client, -1, EINVAL);
}

void SimulatedDevice::claim(UMockdevIoctlClient* client, bool release) {
  UMockdevIoctlData* number = resolve(umockdev_ioctl_client_get_arg(client), 0, sizeof(unsigned));
  unsigned interface = 0;
  std::memcpy(&interface, number->data, sizeof interface);
  g_object_unref(number);
  std::lock_guard lock(m_mutex);
  // Interface 0 is the only one. Its holder may claim it again, another client gets EBUSY, and
  // only the holder can release it.
  int error = 0;
  if (m_disconnected)
    error = ENODEV;
  else if (interface != 0)
    error = ENOENT;
  else if (release)
    error = m_claimedBy == client ? 0 : EINVAL;
  else
    error = m_claimedBy == nullptr || m_claimedBy == client ? 0 : EBUSY;
  if (error == 0)
    m_claimedBy = release ? nullptr : client;
  changed();
  finish(client, error == 0 ? 0 : -1, error);
}

// The caller holds m_mutex.
void SimulatedDevice::serveIn() {
  // Once a transfer on an endpoint waits, later ones on it wait too, so
  // that transfers complete in the order they were submitted.
  std::set<uint8_t> waiting;
  for (auto it = m_pendingIn.begin(); it != m_pendingIn.end();) {
    // Say transfers wait on 81, 82 and 81 again, and only 82 has an answer: the first puts 81 in
    // the set, the second is served, and the third is skipped without asking m_in.
    if (waiting.count(it->endpoint) != 0) {
      ++it;
      continue;
    }
    // A transfer without a buffer has no room but still takes part, with a null pointer.
    const size_t room = it->buffer != nullptr ? static_cast<size_t>(it->buffer->data_len) : 0;
    uint8_t* data = room > 0 ? it->buffer->data : nullptr;
    const std::optional<InQueue::Result> taken = m_in.tryTake(it->endpoint, data, room);
    if (!taken) {
      waiting.insert(it->endpoint);
      ++it;
      continue;
    }
    // Only what the device answered goes past its faults and transcript.
    const InDelivery delivery =
      taken->answered
        ? inAnswered(it->endpoint, taken->status, data, taken->length, taken->endlessPosition)
        : InDelivery{.status = taken->status, .length = 0};
    // A lost answer leaves the transfer waiting for the next one; the
    // endless source's next one comes at the next turn.
    if (delivery.dropped) {
      // The iterator has not moved, so the loop tries the same transfer again with the next queued
      // answer. The endless source could keep giving answers to drop, so its endpoint is marked as
      // waiting and the loop moves on.
      if (taken->endlessPosition)
        waiting.insert(it->endpoint);
      continue;
    }
    // Only noted, since the answer has not reached the host yet. If a test's queueIn() led here,
    // handOver() sees it at the end of the next ioctl.
    m_leaveAfterAnswer = m_leaveAfterAnswer || delivery.unplugAfter;
    // Copied first, as erasing the entry ends the life of what the iterator points to.
    const Urb urb = *it;
    it = m_pendingIn.erase(it);
    complete(urb, delivery.status, delivery.length);
  }
}

// By default the answer goes through unchanged. serveIn() calls this with m_mutex held, so an
// override must not wait for a thread that needs that mutex.
InDelivery SimulatedDevice::inAnswered(uint8_t, int status, uint8_t*, size_t length,
                                       std::optional<uint64_t>) {
  return {.status = status, .length = length};
}

// The bus calls both hooks while it holds its slot mutex, disconnected() only after the waiting
// transfers have been failed.
void SimulatedDevice::connected() {}

void SimulatedDevice::disconnected() {}

void SimulatedDevice::leaveAfterAnswer() {
  std::lock_guard lock(m_mutex);
  m_leaveAfterAnswer = true;
}

void SimulatedDevice::handOver() {
  std::shared_ptr<SimulatedDevice> successor;
  bool leave;
  {
    std::lock_guard lock(m_mutex);
    // Both wishes are taken and cleared under one lock, so each is acted on once. A leave without
    // a successor passes null on, which makes the bus only unplug.
    successor = std::move(m_successor);
    leave = m_leaveAfterAnswer;
    m_leaveAfterAnswer = false;
  }
  if ((successor != nullptr || leave) && m_bus != nullptr)
    m_bus->replaceLater(*this, std::move(successor));
}

// The caller holds m_mutex. An unanswered URB stays in its list until the host discards it, the
// client goes away or the device is disconnected.
void SimulatedDevice::answer(const Urb& urb, int status, size_t actualLength) {
  // Never answered: the host's time-out discards it.
  if (status == -ETIMEDOUT)
    m_unanswered.push_back(urb);
  else
    complete(urb, status, actualLength);
}

// The caller holds m_mutex and has taken the URB out of any list it waited in. The result goes
// into the local copy of the URB; the host sees it only at reap().
void SimulatedDevice::complete(Urb urb, int status, size_t actualLength) {
  usbdevfs_urb* request = urbOf(urb.data);
  request->status = status;
  request->actual_length = static_cast<int>(actualLength);
  m_completed.push_back(urb);
  changed();
}

void SimulatedDevice::changed() { m_changed.notify_all(); }

// Drops the references submit() took. It must run once for each URB, after the URB has left the
// lists or while its entry is being erased.
void SimulatedDevice::releaseUrb(const Urb& urb) {
  if (urb.buffer != nullptr)
    g_object_unref(urb.buffer);
  g_object_unref(urb.data);
}

}  // namespace Zorvan::Test::UsbSim
