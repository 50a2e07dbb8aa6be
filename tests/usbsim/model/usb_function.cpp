/*
 * Records what passes between a simulated USB function and its host, and puts the function's
 * answers through its fault rules. A control or OUT transfer is recorded first, then answered by
 * the model's virtual handler, and the fault plan has the last word on the reply. An IN answer
 * goes the other way, faults first and record second, so the transcript holds what the host saw.
 * The transcript and the port pointer have a mutex each, and neither is held while a model's
 * handler runs.
 */
#include "usbsim/model/usb_function.h"

#include "support/bytes.h"
#include "usbsim/model/fault_plan.h"

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <cerrno>
#include <cstdio>

namespace Zorvan::Test::UsbSim {

namespace {

// Transfers are recorded on umockdev's worker thread, which the testbed
// lets end on its own after it goes: under load it ended only once the
// process's exit had run OpenSSL's cleanup, and the error state OpenSSL keeps
// for each thread that used it leaked. The thread's state is released as soon
// as the digest is made.
std::string sha256Of(const std::vector<uint8_t>& data) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(data.data(), data.size(), digest);
  OPENSSL_thread_stop();
  return hex(digest, sizeof digest);
}

// The length is set in both cases, so a line shows the true size even when only the digest is
// kept. A payload of exactly 65536 bytes is still stored whole; one of 65537 is hashed.
Transcript::Record payloadRecord(Transcript::Record record, const std::vector<uint8_t>& data) {
  record.length = data.size();
  if (data.size() > Transcript::largePayload)
    record.sha256 = sha256Of(data);
  else
    record.data = data;
  return record;
}

}  // namespace

void Transcript::addControl(const ControlSetup& setup, const std::vector<uint8_t>& out) {
  std::lock_guard lock(m_mutex);
  m_records.push_back(payloadRecord({.kind = Record::Kind::Control, .setup = setup}, out));
}

void Transcript::addOut(uint8_t endpoint, const std::vector<uint8_t>& data) {
  std::lock_guard lock(m_mutex);
  m_records.push_back(payloadRecord({.kind = Record::Kind::Out, .endpoint = endpoint}, data));
}

void Transcript::addIn(uint8_t endpoint, int status, const uint8_t* data, size_t length) {
  Record record{.kind = Record::Kind::In, .endpoint = endpoint, .status = status};
  // A failed transfer keeps length 0 and never reads data. The copy and any digest are made before
  // the lock is taken, so other users of the transcript do not wait for them.
  if (status == 0)
    record = payloadRecord(std::move(record), std::vector<uint8_t>(data, data + length));
  std::lock_guard lock(m_mutex);
  m_records.push_back(std::move(record));
}

void Transcript::addEndlessIn(uint8_t endpoint, uint64_t position, size_t length) {
  std::lock_guard lock(m_mutex);
  if (!m_records.empty()) {
    // A run of counters is one record, however the host cut it.
    Record& last = m_records.back();
    // Only the last record can grow. After 512 bytes at position 0, a call with position 512 and
    // length 1024 makes it one record of 1536 bytes; an event or OUT transfer in between starts a
    // new record.
    if (last.kind == Record::Kind::In && last.endpoint == endpoint && last.endlessPosition &&
        *last.endlessPosition + last.length == position) {
      last.length += length;
      return;
    }
  }
  m_records.push_back({.kind = Record::Kind::In, .endpoint = endpoint, .length = length,
                       .endlessPosition = position});
}

void Transcript::addEvent(std::string event) {
  std::lock_guard lock(m_mutex);
  m_records.push_back({.kind = Record::Kind::Event, .event = std::move(event)});
}

std::vector<Transcript::Record> Transcript::allRecords() const {
  std::lock_guard lock(m_mutex);
  // Returns a copy made under the lock, so a caller can walk it while another thread adds records.
  return m_records;
}

std::vector<Transcript::Record> Transcript::records() const {
  std::vector<Record> asked;
  // The loop runs over a copy, so moving records out of it leaves m_records whole.
  for (Record& record : allRecords()) {
    if (record.kind == Record::Kind::Control || record.kind == Record::Kind::Out)
      asked.push_back(std::move(record));
  }
  return asked;
}

std::vector<ReceivedControl> Transcript::controlRequests() const {
  std::vector<ReceivedControl> requests;
  // wLength has 16 bits, so a data stage is at most 65535 bytes, under the large-payload limit,
  // and data holds it in full.
  for (const Record& record : records()) {
    if (record.kind == Record::Kind::Control)
      requests.push_back({record.setup, record.data});
  }
  return requests;
}

std::string Transcript::line(const Record& record) {
  // The longest head is the counters line: with two 20-digit numbers it takes 57 characters and
  // the terminator. Payloads and event texts are of any length and are joined on as strings
  // instead.
  char head[64];
  switch (record.kind) {
  case Record::Kind::Control:
    std::snprintf(head, sizeof head, "control %02x %02x %04x %04x %u ", record.setup.requestType,
                  record.setup.request, record.setup.value, record.setup.index,
                  unsigned{record.setup.length});
    break;
  case Record::Kind::Out:
    std::snprintf(head, sizeof head, "out %02x %zu ", record.endpoint, record.length);
    break;
  case Record::Kind::In:
    // Errors and counters have no payload, so they return a finished line here, such as "in 81
    // error -32" for a stall.
    if (record.status != 0) {
      std::snprintf(head, sizeof head, "in %02x error %d\n", record.endpoint, record.status);
      return head;
    }
    if (record.endlessPosition) {
      std::snprintf(head, sizeof head, "in %02x %zu counters@%llu\n", record.endpoint,
                    record.length, static_cast<unsigned long long>(*record.endlessPosition));
      return head;
    }
    std::snprintf(head, sizeof head, "in %02x %zu ", record.endpoint, record.length);
    break;
  case Record::Kind::Event:
    return "event " + record.event + "\n";
  }
  const std::string payload =
    record.sha256.empty() ? hex(record.data.data(), record.data.size()) : record.sha256;
  return head + payload + "\n";
}

std::string Transcript::text() const {
  std::string text;
  for (const Record& record : records())
    text += line(record);
  return text;
}

std::string Transcript::fullText() const {
  std::string text;
  for (const Record& record : allRecords())
    text += line(record);
  return text;
}

UsbFunction::UsbFunction() : m_faults(std::make_shared<FaultPlan>()) {}

UsbFunction::~UsbFunction() = default;

Reply UsbFunction::handleControl(const ControlSetup& setup, const std::vector<uint8_t>& out) {
  m_transcript.addControl(setup, out);
  // The model is asked before the faults are applied, so its own state moves on even when a rule
  // changes what the host gets.
  Reply reply = m_faults->applyToControl(setup, control(setup, out));
  unplugIfAsked(reply.unplugAfter);
  return reply;
}

Reply UsbFunction::handleOut(uint8_t endpoint, const std::vector<uint8_t>& data) {
  m_transcript.addOut(endpoint, data);
  Reply reply = m_faults->applyToOut(endpoint, data, out(endpoint, data));
  unplugIfAsked(reply.unplugAfter);
  return reply;
}

InDelivery UsbFunction::handleIn(uint8_t endpoint, int status, uint8_t* data, size_t length,
                                 std::optional<uint64_t> endlessPosition) {
  InDelivery delivery{.status = status, .length = status == 0 ? length : 0};
  bool spoiled = false;
  if (m_faults->hasInRules())
    delivery = m_faults->applyToIn(endpoint, data, delivery, &spoiled);
  // A dropped answer leaves no record, since the host never sees it.
  if (delivery.dropped)
    return delivery;
  // Counters a fault changed are no longer the stream's.
  if (endlessPosition && !spoiled)
    m_transcript.addEndlessIn(endpoint, *endlessPosition, length);
  else
    m_transcript.addIn(endpoint, delivery.status, data, delivery.length);
  // The host passes the answer on, then leaves the bus itself.
  return delivery;
}

void UsbFunction::plugInto(Port& port) {
  {
    // The lock covers the pointer alone. Were it held during attached(), work there that led to
    // unplugIfAsked() would wait for the same mutex.
    std::lock_guard lock(m_portMutex);
    m_port = &port;
  }
  m_transcript.addEvent("plugged");
  attached(port);
}

void UsbFunction::leftBus() { m_transcript.addEvent("unplugged"); }

void UsbFunction::detachFromPort() {
  {
    std::lock_guard lock(m_portMutex);
    // From here a fault's unplug finds no port and does nothing.
    m_port = nullptr;
  }
  detached();
}

void UsbFunction::unplugIfAsked(bool asked) {
  if (!asked)
    return;
  // Held across the call, so detachFromPort() cannot clear the pointer and let the port go while
  // it is in use.
  std::lock_guard lock(m_portMutex);
  if (m_port != nullptr)
    m_port->unplugAfterAnswer();
}

Reply UsbFunction::control(const ControlSetup&, const std::vector<uint8_t>&) {
  return {.status = -EPIPE, .data = {}, .accepted = {}};
}

Reply UsbFunction::out(uint8_t, const std::vector<uint8_t>&) { return {}; }

void UsbFunction::attached(Port&) {}

void UsbFunction::detached() {}

}  // namespace Zorvan::Test::UsbSim
