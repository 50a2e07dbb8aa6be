#pragma once

#include "usbsim/device_description.h"
#include "usbsim/model/in_queue.h"
#include "usbsim/model/usb_function.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace Zorvan::Test::UsbSim {

class SimulatedBus;

// One transfer request (URB) as the host submitted it.
struct SubmittedUrb {
  uint8_t type = 0;  // USBDEVFS_URB_TYPE_*
  uint8_t endpoint = 0;
  uint32_t length = 0;
};

// A USB device behind usbdevfs, served to the real libusb through umockdev.
// It answers control transfers through a handler, records what the host
// writes, and completes IN transfers from per-endpoint queues of scripted
// replies; an IN transfer with nothing queued waits like a device that keeps
// NAKing. Interface claims behave like the kernel's: a second owner gets
// EBUSY. Instrument models derive from it and override control() and
// out(); everything is thread-safe.
class SimulatedDevice {
public:
  using ControlHandler = std::function<Reply(const ControlSetup&, const std::vector<uint8_t>& out)>;
  using OutHandler = std::function<Reply(uint8_t endpoint, const std::vector<uint8_t>& data)>;

  explicit SimulatedDevice(DeviceDescription description);
  virtual ~SimulatedDevice();

  SimulatedDevice(const SimulatedDevice&) = delete;
  SimulatedDevice& operator=(const SimulatedDevice&) = delete;

  const DeviceDescription& description() const { return m_description; }
  uint8_t busNumber() const { return m_busNumber; }
  uint8_t address() const { return m_address; }

  // Without a handler every control request stalls.
  void setControlHandler(ControlHandler handler);
  // Without a handler every OUT transfer is taken whole.
  void setOutHandler(OutHandler handler);

  // The device's next answer on an IN endpoint. A transfer takes at most
  // the length it asked for; what is left of the answer goes to the next
  // transfer, so an answer shorter than the transfer ends it short.
  void queueIn(uint8_t endpoint, std::vector<uint8_t> bytes);
  // The next IN transfer on the endpoint fails with the given URB status.
  void queueInStatus(uint8_t endpoint, int status);

  // Makes the endpoint an endless source once its queued answers are used
  // up: every IN transfer is filled whole with the next bytes of a stream
  // of 32-bit little-endian counters 0, 1, 2, ... (byte i of the stream is
  // endlessByte(i)). While paused, transfers wait.
  void setEndlessIn(uint8_t endpoint);
  void pauseEndlessIn(bool paused);
  // A transfer that would take the source past this stream position waits
  // until the limit is raised (a consumer that paces its producer).
  void setEndlessLimit(uint64_t position);
  static uint8_t endlessByte(uint64_t position) { return UsbFunction::endlessByte(position); }
  // Bytes the endless source has handed out.
  uint64_t endlessPosition() const;

  std::vector<SubmittedUrb> submittedUrbs() const;
  std::vector<ReceivedControl> controlRequests() const;
  std::vector<uint8_t> written(uint8_t endpoint) const;
  // IN transfers waiting for an answer on the endpoint.
  size_t pendingIn(uint8_t endpoint) const;
  // Whether a host currently holds interface 0.
  bool claimed() const;

  // Waits until the condition (evaluated under the device's lock, so it may
  // call nothing of this object) holds; false when the limit passed first.
  bool waitUntil(const std::function<bool()>& condition,
                 std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

protected:
  // Called from control(): once this request has been answered, the device
  // leaves the bus and the successor is plugged in its place, as a
  // controller that re-enumerates with new firmware.
  void reenumerate(std::shared_ptr<SimulatedDevice> successor);
  // Leaves the bus as if pulled out; not from under the device's lock.
  void leaveBus();
  // Leaves the bus once the current answer has gone out.
  void leaveAfterAnswer();
  // An IN transfer on the endpoint got an answer (a status, or length
  // bytes at data, from the endless source at endlessPosition): what the
  // host gets of it. Called under the device's lock: it may call nothing of
  // this object. Unless overridden, the answer as it is.
  virtual InDelivery inAnswered(uint8_t endpoint, int status, uint8_t* data, size_t length,
                                std::optional<uint64_t> endlessPosition);
  // The device has come onto the bus, before anyone can hear of it; called
  // under the bus's lock. A successor dropped because its predecessor had
  // already left never comes.
  virtual void connected();
  // The device has left the bus, before the removal is announced; called
  // under the bus's lock.
  virtual void disconnected();

  virtual Reply control(const ControlSetup& setup, const std::vector<uint8_t>& out);
  virtual Reply out(uint8_t endpoint, const std::vector<uint8_t>& data);

private:
  friend class SimulatedBus;

  struct Urb {
    UMockdevIoctlClient* client = nullptr;
    UMockdevIoctlData* data = nullptr;    // the usbdevfs_urb, owned
    UMockdevIoctlData* buffer = nullptr;  // its transfer buffer, owned
    uint8_t type = 0;
    uint8_t endpoint = 0;
  };

  // Drops the request's copies of the URB and its buffer.
  static void releaseUrb(const Urb& urb);

  void attach(SimulatedBus* bus, UMockdevIoctlBase* handler, uint8_t busNumber, uint8_t address);
  void disconnect();

  static int onIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
  static void onClientVanished(UMockdevIoctlBase* handler, UMockdevIoctlClient* client,
                               void* self);
  void handleIoctl(UMockdevIoctlClient* client);
  void submit(UMockdevIoctlClient* client);
  // A synchronous control transfer (USBDEVFS_CONTROL), as tools like
  // fxload send them.
  void controlNow(UMockdevIoctlClient* client);
  void reap(UMockdevIoctlClient* client);
  void discard(UMockdevIoctlClient* client);
  void claim(UMockdevIoctlClient* client, bool release);

  // Passes on a re-enumeration or leave that an answer asked for.
  void handOver();

  // Callers hold m_mutex.
  void serveIn();
  // Completes the request, or leaves it to the host's time-out when the
  // answer was none.
  void answer(const Urb& urb, int status, size_t actualLength);
  void complete(Urb urb, int status, size_t actualLength);
  void changed();

  const DeviceDescription m_description;
  SimulatedBus* m_bus = nullptr;
  uint8_t m_busNumber = 0;
  uint8_t m_address = 0;

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_changed;
  ControlHandler m_controlHandler;
  OutHandler m_outHandler;
  InQueue m_in;
  std::deque<Urb> m_pendingIn;
  std::deque<Urb> m_completed;
  std::deque<Urb> m_unanswered;  // control and OUT requests never answered
  bool m_leaveAfterAnswer = false;
  std::vector<SubmittedUrb> m_submitted;
  std::vector<ReceivedControl> m_controlRequests;
  std::map<uint8_t, std::vector<uint8_t>> m_written;
  UMockdevIoctlClient* m_claimedBy = nullptr;
  bool m_disconnected = false;
  std::shared_ptr<SimulatedDevice> m_successor;
};

}  // namespace Zorvan::Test::UsbSim
