#include "usbsim/model/usb_function.h"

#include "support/bytes.h"
#include "usbsim/model/fault_plan.h"

#include <openssl/sha.h>

#include <cerrno>
#include <cstdio>

namespace Zorvan::Test::UsbSim {

namespace {

std::string sha256Of(const std::vector<uint8_t>& data) {
  uint8_t digest[SHA256_DIGEST_LENGTH];
  SHA256(data.data(), data.size(), digest);
  return hex(digest, sizeof digest);
}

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

std::vector<Transcript::Record> Transcript::records() const {
  std::lock_guard lock(m_mutex);
  return m_records;
}

std::vector<ReceivedControl> Transcript::controlRequests() const {
  std::vector<ReceivedControl> requests;
  for (const Record& record : records()) {
    if (record.kind == Record::Kind::Control)
      requests.push_back({record.setup, record.data});
  }
  return requests;
}

std::string Transcript::text() const {
  std::string text;
  char line[64];
  for (const Record& record : records()) {
    if (record.kind == Record::Kind::Control) {
      std::snprintf(line, sizeof line, "control %02x %02x %04x %04x %u ", record.setup.requestType,
                    record.setup.request, record.setup.value, record.setup.index,
                    unsigned{record.setup.length});
    } else {
      std::snprintf(line, sizeof line, "out %02x %zu ", record.endpoint, record.length);
    }
    text += line;
    text += record.sha256.empty() ? hex(record.data.data(), record.data.size()) : record.sha256;
    text += "\n";
  }
  return text;
}

UsbFunction::UsbFunction() : m_faults(std::make_shared<FaultPlan>()) {}

UsbFunction::~UsbFunction() = default;

Reply UsbFunction::handleControl(const ControlSetup& setup, const std::vector<uint8_t>& out) {
  m_transcript.addControl(setup, out);
  return m_faults->applyToControl(setup, control(setup, out));
}

Reply UsbFunction::handleOut(uint8_t endpoint, const std::vector<uint8_t>& data) {
  m_transcript.addOut(endpoint, data);
  return m_faults->applyToOut(endpoint, data, out(endpoint, data));
}

Reply UsbFunction::control(const ControlSetup&, const std::vector<uint8_t>&) {
  return {.status = -EPIPE, .data = {}, .accepted = {}};
}

Reply UsbFunction::out(uint8_t, const std::vector<uint8_t>&) { return {}; }

void UsbFunction::attached(Port&) {}

void UsbFunction::detached() {}

}  // namespace Zorvan::Test::UsbSim
