#pragma once

#include "usbsim/device_description.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Zorvan::Test::UsbSim {

// The eight setup bytes of a control transfer.
struct ControlSetup {
  uint8_t requestType = 0;
  uint8_t request = 0;
  uint16_t value = 0;
  uint16_t index = 0;
  uint16_t length = 0;
};

// How the device answers one transfer.
struct Reply {
  int status = 0;                 // 0, or a negative errno as the URB status (-EPIPE: stall)
  std::vector<uint8_t> data;      // IN: the bytes returned (cut to the length asked)
  std::optional<size_t> accepted; // OUT: bytes taken; all when unset
  // Set by a fault: the function leaves the bus once this answer is out.
  bool unplugAfter = false;
};

// A control request as the device received it.
struct ReceivedControl {
  ControlSetup setup;
  std::vector<uint8_t> out;  // the data stage of an OUT request
};

// What passed between a function and its host, in order: control requests,
// OUT transfers, IN answers and events (on and off the bus, and the notes a
// model adds). Payloads above 64 KiB are kept as their length and SHA-256;
// IN answers from the endless source as their stream position, one record
// for a run of them.
class Transcript {
public:
  struct Record {
    enum class Kind { Control, Out, In, Event } kind;
    ControlSetup setup{};           // Control
    uint8_t endpoint = 0;           // Out, In
    std::vector<uint8_t> data{};    // the payload, or nothing when it was large
    size_t length = 0;
    std::string sha256{};           // of a large payload
    int status = 0;                 // In: the negative errno a transfer failed with
    std::optional<uint64_t> endlessPosition{};  // In: where the counters began
    std::string event{};            // Event
  };

  void addControl(const ControlSetup& setup, const std::vector<uint8_t>& out);
  void addOut(uint8_t endpoint, const std::vector<uint8_t>& data);
  void addIn(uint8_t endpoint, int status, const uint8_t* data, size_t length);
  void addEndlessIn(uint8_t endpoint, uint64_t position, size_t length);
  void addEvent(std::string event);

  // What the function was asked: control requests and OUT transfers only.
  std::vector<Record> records() const;
  std::vector<ReceivedControl> controlRequests() const;
  // One line a record of records(), for decoders in Python: "control
  // bmRequestType bRequest wValue wIndex wLength hex" or "out endpoint
  // length hex|sha256".
  std::string text() const;

  // Every record, IN answers and events included.
  std::vector<Record> allRecords() const;
  // text() with IN and event lines among them: "in endpoint length
  // hex|sha256", "in endpoint length counters@position", "in endpoint
  // error -errno", "event text".
  std::string fullText() const;

  static constexpr size_t largePayload = 64 * 1024;

private:
  static std::string line(const Record& record);

  mutable std::mutex m_mutex;
  std::vector<Record> m_records;
};

// What a host does with an IN transfer's answer once the function's faults
// have seen it.
struct InDelivery {
  int status = 0;           // 0, or a negative errno (-EPIPE: a stall)
  size_t length = 0;        // bytes the transfer returns
  bool dropped = false;     // never answered: the transfer waits for the next answer
  bool unplugAfter = false; // the function leaves the bus once this is answered
};

class FaultPlan;
class UsbFunction;

// What a model can do to the bus it is attached to; each host has its own.
// A model never calls its port while holding its own mutex: the host may be
// inside one of the model's handlers, waiting for that mutex.
class Port {
public:
  virtual ~Port() = default;

  // The device's next answer on an IN endpoint. A transfer takes at most
  // the length it asked for; the rest goes to the next transfer.
  virtual void queueIn(uint8_t endpoint, std::vector<uint8_t> bytes) = 0;
  // The next IN transfer fails with this negative errno (-EPIPE: a stall).
  virtual void queueInStatus(uint8_t endpoint, int status) = 0;
  // Once its answers are used up, the endpoint fills every transfer whole
  // with the stream of 32-bit little-endian counters 0, 1, 2, ...
  virtual void setEndlessIn(uint8_t endpoint) = 0;
  virtual void pauseEndlessIn(bool paused) = 0;
  // The endless source waits rather than pass this stream position.
  virtual void setEndlessLimit(uint64_t position) = 0;
  // Bytes the endless source has handed out.
  virtual uint64_t endlessPosition() const = 0;
  // IN transfers waiting for an answer on the endpoint.
  virtual size_t pendingIn(uint8_t endpoint) const = 0;
  // Re-enumerates as the successor once the current answer has gone out.
  virtual void replaceWith(std::shared_ptr<UsbFunction> successor) = 0;
  // Leaves the bus.
  virtual void unplug() = 0;
  // Leaves the bus once the current answer has gone out, off the handler's
  // thread.
  virtual void unplugAfterAnswer() { replaceWith(nullptr); }
};

// A simulated USB device as the models write it, free of any host: a host
// calls its handlers one at a time.
class UsbFunction {
public:
  virtual ~UsbFunction();

  // What the hosts call: records the request, then asks the model.
  Reply handleControl(const ControlSetup& setup, const std::vector<uint8_t>& out);
  Reply handleOut(uint8_t endpoint, const std::vector<uint8_t>& data);
  // An IN transfer on the endpoint got an answer (status, or length bytes
  // at data, which the faults may change); records what the host passes on.
  // From the endless source the bytes began at endlessPosition.
  InDelivery handleIn(uint8_t endpoint, int status, uint8_t* data, size_t length,
                      std::optional<uint64_t> endlessPosition = std::nullopt);
  // Hosts: the function came onto the bus through the port, left it, and
  // the port is gone. They call attached() and detached() in turn.
  void plugInto(Port& port);
  void leftBus();
  void detachFromPort();
  // An event record: hosts and models note what happened.
  void noteEvent(std::string event) { m_transcript.addEvent(std::move(event)); }

  const Transcript& transcript() const { return m_transcript; }
  // Faults the test sets on this function's answers.
  FaultPlan& faults() { return *m_faults; }

  UsbFunction();
  std::vector<ReceivedControl> controlRequests() const { return m_transcript.controlRequests(); }

  virtual DeviceDescription description() const = 0;
  // Unless overridden every request stalls.
  virtual Reply control(const ControlSetup& setup, const std::vector<uint8_t>& out);
  // Unless overridden the bytes are taken whole.
  virtual Reply out(uint8_t endpoint, const std::vector<uint8_t>& data);
  // The port lives until detached() returns.
  virtual void attached(Port& port);
  virtual void detached();

  // Byte i of the endless source's stream.
  static uint8_t endlessByte(uint64_t position) {
    return static_cast<uint8_t>((position / 4) >> (8 * (position % 4)));
  }

private:
  // Acts on a fault's unplug once the answer has been recorded.
  void unplugIfAsked(bool asked);

  Transcript m_transcript;
  const std::shared_ptr<FaultPlan> m_faults;
  std::mutex m_portMutex;
  Port* m_port = nullptr;
};

// A function that only shows itself on the bus: every request stalls.
class DescribedFunction : public UsbFunction {
public:
  explicit DescribedFunction(DeviceDescription description)
    : m_description(std::move(description)) {}
  DeviceDescription description() const override { return m_description; }

private:
  const DeviceDescription m_description;
};

}  // namespace Zorvan::Test::UsbSim
