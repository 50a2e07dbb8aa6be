/*
 * Simulates controllers that are loaded over USB control requests, so that a host's upload code
 * can run without hardware. Each model checks a request, stores the uploaded bytes or blocks under
 * its own mutex, and answers with success, data or a stall. When an upload starts its firmware,
 * the Fx2 and Fx3 models can ask their port to replace them with a successor function, while the
 * Imx7 model queues reports on an interrupt endpoint. Calls into the port are made after the mutex
 * is released.
 */
#include "usbsim/controller_models.h"

#include "usbsim/firmware_identity.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace Zorvan::Test::UsbSim {
namespace {

constexpr uint8_t g_vendorOut = 0x40;
constexpr uint8_t g_classOutInterface = 0x21;
constexpr uint8_t g_classInInterface = 0xA1;
constexpr uint16_t g_cpucs = 0xE600;

const Reply g_ok{};
// Linux reports a stalled endpoint as -EPIPE.
const Reply g_stall{.status = -EPIPE, .data = {}, .accepted = {}};

DeviceDescription controller(uint16_t vendorId, uint16_t productId) {
  return {.vendorId = vendorId, .productId = productId, .endpoints = {}};
}

// Works on the exclusive end, so 16 bytes at 0x3FF0 end at 0x4000 and fit, while 17 do not. A
// write may not span the two ranges.
bool insideInternalRam(uint32_t address, size_t length) {
  const uint32_t end = address + static_cast<uint32_t>(length);
  return end <= 0x4000 || (address >= 0xE000 && end <= 0xE200);
}

uint32_t bigEndian32(const uint8_t* bytes) {
  return uint32_t{bytes[0]} << 24 | uint32_t{bytes[1]} << 16 | uint32_t{bytes[2]} << 8 | bytes[3];
}

}  // namespace

Fx2Model::Fx2Model(ProgramRecords secondStageLoader, std::shared_ptr<UsbFunction> successor)
  : Fx2Model(controller(0x04B4, 0x8613), std::move(secondStageLoader), std::move(successor)) {}

Fx2Model::Fx2Model(DeviceDescription persona, ProgramRecords secondStageLoader,
                   std::shared_ptr<UsbFunction> successor)
  : m_description(std::move(persona)),
    m_loader(std::move(secondStageLoader)),
    m_successor(std::move(successor)) {}

std::array<uint8_t, 0x10000> Fx2Model::memory() const {
  std::lock_guard lock(m_stateMutex);
  return m_memory;
}

bool Fx2Model::heldInReset() const {
  std::lock_guard lock(m_stateMutex);
  return m_reset;
}

void Fx2Model::stallRequest(size_t number) {
  std::lock_guard lock(m_stateMutex);
  m_stall = number;
}

// Called with m_stateMutex held. Every record must match byte for byte at its address; with no
// records the result is true.
bool Fx2Model::loaderInMemory() const {
  return std::all_of(m_loader.begin(), m_loader.end(), [this](const auto& record) {
    return std::equal(record.second.begin(), record.second.end(),
                      m_memory.begin() + record.first);
  });
}

bool Fx2Model::firmwareInMemory() const {
  return readIdentity(m_memory.data() + fx2IdentityAddress,
                      m_memory.size() - fx2IdentityAddress).has_value();
}

// The port is called with the model's lock released: the host may be
// waiting for it.
Reply Fx2Model::control(const ControlSetup& setup, const std::vector<uint8_t>& out) {
  bool reenumerate = false;
  Reply reply;
  {
    std::lock_guard lock(m_stateMutex);
    reply = controlLocked(setup, out, reenumerate);
  }
  // A model without a port has nothing to replace, so the request then only returns its reply.
  if (reenumerate && m_port.load() != nullptr)
    m_port.load()->replaceWith(m_successor);
  return reply;
}

Reply Fx2Model::controlLocked(const ControlSetup& setup, const std::vector<uint8_t>& out,
                              bool& reenumerate) {
  // The counter goes up for each request, including those that stall further down, and is compared
  // before it goes up. A request stalled here changes nothing else.
  if (m_stall == m_requests++)
    return g_stall;
  if (setup.requestType != g_vendorOut)
    return g_stall;
  const uint32_t address = setup.value;
  switch (setup.request) {
  case 0xA0:
    // Bit 0 of this one byte holds the processor in reset. A longer write to the same address
    // falls through to the range check and stalls, as 0xE600 lies outside both ranges.
    if (address == g_cpucs && out.size() == 1) {
      const bool reset = (out[0] & 1) != 0;
      // Only the step from held to released starts something: the loader runs if its records are
      // in memory at that moment. Entering reset stops it, and a repeated release leaves it as it
      // was.
      if (m_reset && !reset)
        m_loaderRunning = loaderInMemory();
      else if (reset)
        m_loaderRunning = false;
      // Compares with the old m_reset, so the assignment below has to come after it. Firmware
      // counts as present when an identity can be read from memory.
      if (m_reset && !reset && m_successor != nullptr && firmwareInMemory())
        reenumerate = true;
      m_reset = reset;
      return g_ok;
    }
    if (!insideInternalRam(address, out.size()))
      return g_stall;
    std::copy(out.begin(), out.end(), m_memory.begin() + address);
    return g_ok;
  case 0xA3:
    // Unlike 0xA0, this request reaches the whole 64 KiB, but only while the loader runs. 16 bytes
    // at 0xFFF0 end exactly at 0x10000 and pass; one more stalls.
    if (!m_loaderRunning || address + out.size() > m_memory.size())
      return g_stall;
    std::copy(out.begin(), out.end(), m_memory.begin() + address);
    return g_ok;
  case 0xD2:
    if (m_reset)
      return g_stall;
    // Without a successor the request still succeeds, and the model stays in place.
    reenumerate = m_successor != nullptr;
    return g_ok;
  default:
    return g_stall;
  }
}

Fx3Model::Fx3Model(std::shared_ptr<UsbFunction> successor)
  : Fx3Model(controller(0x04B4, 0x00F3), std::move(successor), nullptr) {}

Fx3Model::Fx3Model(DeviceDescription persona, std::shared_ptr<UsbFunction> successor,
                   StartObserver observer)
  : m_description(std::move(persona)), m_successor(std::move(successor)),
    m_observer(std::move(observer)) {}

DeviceDescription Fx3Model::description() const { return m_description; }

std::map<uint32_t, uint8_t> Fx3Model::memory() const {
  std::lock_guard lock(m_stateMutex);
  return m_memory;
}

std::optional<uint32_t> Fx3Model::startedAt() const {
  std::lock_guard lock(m_stateMutex);
  return m_startedAt;
}

Reply Fx3Model::control(const ControlSetup& setup, const std::vector<uint8_t>& out) {
  {
    std::lock_guard lock(m_stateMutex);
    // Once started, the model stalls every further request, so memory and the start address stay
    // as they were at the start.
    if (setup.requestType != g_vendorOut || setup.request != 0xA0 || m_startedAt)
      return g_stall;
    // The index is the upper half of the address: index 0x4000 and value 0x0100 give 0x40000100. A
    // request with a length writes there; one without starts execution there.
    const uint32_t address = uint32_t{setup.index} << 16 | setup.value;
    if (setup.length != 0) {
      for (size_t i = 0; i < out.size(); ++i)
        m_memory[address + static_cast<uint32_t>(i)] = out[i];
      return g_ok;
    }
    m_startedAt = address;
  }
  if (m_observer) {
    // memory() takes m_stateMutex itself, so this runs after the block above has released it.
    const auto loaded = memory();
    std::vector<uint8_t> start;
    uint32_t next = loaded.empty() ? 0 : loaded.begin()->first;
    for (const auto& [at, byte] : loaded) {
      // Collects the unbroken run from the lowest loaded address, up to firmwareIdentitySize
      // bytes. With bytes at 0x100, 0x101 and 0x103 it stops at 0x103, since 0x102 was expected,
      // and keeps two. With nothing loaded the observer is still called, on zero bytes.
      if (at != next++ || start.size() == firmwareIdentitySize)
        break;
      start.push_back(byte);
    }
    m_observer(readIdentity(start.data(), start.size()));
  }
  if (m_successor != nullptr && m_port.load() != nullptr)
    m_port.load()->replaceWith(m_successor);
  return g_ok;
}

DfuModel::DfuModel(uint16_t vendorId, uint16_t productId)
  : m_description(controller(vendorId, productId)) {}

void DfuModel::queueStatus(Status status) {
  std::lock_guard lock(m_stateMutex);
  m_script.push_back(status);
}

void DfuModel::setDefaultStatus(Status status) {
  std::lock_guard lock(m_stateMutex);
  m_default = status;
}

std::vector<DfuModel::Block> DfuModel::blocks() const {
  std::lock_guard lock(m_stateMutex);
  return m_blocks;
}

std::vector<std::chrono::steady_clock::time_point> DfuModel::statusTimes() const {
  std::lock_guard lock(m_stateMutex);
  return m_statusTimes;
}

Reply DfuModel::control(const ControlSetup& setup, const std::vector<uint8_t>& out) {
  std::lock_guard lock(m_stateMutex);
  // Request 1 is the DFU download. The block number comes from the value field, and blocks are
  // kept in arrival order without checking the numbers.
  if (setup.requestType == g_classOutInterface && setup.request == 1) {
    m_blocks.push_back({setup.value, out});
    return g_ok;
  }
  if (setup.requestType == g_classInInterface && setup.request == 3) {
    // Recorded for each status request, so the gap between two entries shows how long the host
    // waited before asking again.
    m_statusTimes.push_back(std::chrono::steady_clock::now());
    Status status = m_default;
    // Queued statuses are used up one per request, oldest first; after that the default answers
    // each time.
    if (!m_script.empty()) {
      status = m_script.front();
      m_script.pop_front();
    }
    const uint32_t poll = status.pollTimeoutMs;
    // The poll timeout goes out as three bytes, lowest first: 1000 ms is 0x3E8 and becomes E8 03
    // 00. Anything above 0xFFFFFF loses its top byte.
    return {.status = 0,
            .data = {status.status, static_cast<uint8_t>(poll), static_cast<uint8_t>(poll >> 8),
                     static_cast<uint8_t>(poll >> 16), status.state, 0},
            .accepted = {}};
  }
  return g_stall;
}

Imx7Model::Imx7Model() = default;

DeviceDescription Imx7Model::description() const {
  return {.vendorId = 0x15A2,
          .productId = 0x0076,
          .deviceClass = 0,
          .endpoints = {{.address = replyEndpoint, .attributes = 3, .maxPacketSize = 64,
                         .interval = 1}}};
}

std::vector<uint8_t> Imx7Model::memory(uint32_t address, size_t length) const {
  std::lock_guard lock(m_stateMutex);
  std::vector<uint8_t> bytes(length);
  for (size_t i = 0; i < length; ++i) {
    auto it = m_memory.find(address + static_cast<uint32_t>(i));
    // Addresses never written read as 0, the same as a written zero.
    bytes[i] = it != m_memory.end() ? it->second : 0;
  }
  return bytes;
}

std::optional<uint32_t> Imx7Model::jumpedTo() const {
  std::lock_guard lock(m_stateMutex);
  return m_jumpedTo;
}

std::vector<std::vector<uint8_t>> Imx7Model::dataReports() const {
  std::lock_guard lock(m_stateMutex);
  return m_dataReports;
}

void Imx7Model::refuseReports(size_t count) {
  std::lock_guard lock(m_stateMutex);
  m_refuse = count;
}

void Imx7Model::answerAfterJump(bool answer) {
  std::lock_guard lock(m_stateMutex);
  m_answerAfterJump = answer;
}

// Queues report 3 and then report 4; the host gets them in this order. Report 4 has its id, the
// status in the machine's byte order, and zeros up to 65 bytes.
void Imx7Model::replyHabAndStatus(Answers& answers, uint32_t status) {
  answers.push_back({3, 0x12, 0x34, 0x34, 0x12});
  std::vector<uint8_t> report(65, 0);
  report[0] = 4;
  std::memcpy(&report[1], &status, sizeof status);
  answers.push_back(std::move(report));
}

// The reports go out with the model's lock released: the host may be
// waiting for it.
Reply Imx7Model::control(const ControlSetup& setup, const std::vector<uint8_t>& out) {
  Answers answers;
  Reply reply;
  {
    std::lock_guard lock(m_stateMutex);
    reply = controlLocked(setup, out, answers);
  }
  // Without a port the answers are dropped, though the reply to the request is unaffected.
  if (Port* port = m_port.load()) {
    for (std::vector<uint8_t>& answer : answers)
      port->queueIn(replyEndpoint, std::move(answer));
  }
  return reply;
}

Reply Imx7Model::controlLocked(const ControlSetup& setup, const std::vector<uint8_t>& out,
                               Answers& answers) {
  if (setup.requestType != g_classOutInterface || setup.request != 9 || out.empty())
    return g_stall;
  // Counted before the report number is checked, so a malformed report also uses up a refusal.
  // Refused data reports do not appear in dataReports().
  if (m_refuse > 0) {
    --m_refuse;
    return g_stall;
  }
  const uint8_t report = static_cast<uint8_t>(setup.value & 0xFF);
  // The high byte of the value is the HID report type, 2 for output; the low byte is the report
  // id, which must be repeated as the first data byte.
  if ((setup.value >> 8) != 2 || out[0] != report)
    return g_stall;
  if (report == 2) {
    m_dataReports.push_back(out);
    // Byte 0 is the report id, so the payload is one shorter than the report. With 1000 bytes
    // remaining and a 1025-byte report, 1000 of the 1024 payload bytes are stored and the rest is
    // ignored.
    const uint32_t n = std::min<uint32_t>(m_writeRemaining, static_cast<uint32_t>(out.size() - 1));
    for (uint32_t i = 0; i < n; ++i)
      m_memory[m_writeAddress + i] = out[1 + i];
    m_writeAddress += n;
    m_writeRemaining -= n;
    // The n > 0 test keeps a data report that comes after the end of a write from being answered a
    // second time.
    if (n > 0 && m_writeRemaining == 0)
      replyHabAndStatus(answers, writeComplete);
    return g_ok;
  }
  // A command report is 17 bytes with the command byte given twice; the address starts at byte 3
  // and the count at byte 8, both big-endian.
  if (report != 1 || out.size() != 17 || out[1] != out[2])
    return g_stall;
  const uint32_t address = bigEndian32(&out[3]);
  switch (out[1]) {
  case 0x05:
    replyHabAndStatus(answers, 0xF0F0F0F0);
    break;
  // Only sets up the write and queues nothing: the answer follows the data report that brings the
  // last byte. A new write command replaces an unfinished one.
  case 0x04:
    m_writeAddress = address;
    m_writeRemaining = bigEndian32(&out[8]);
    break;
  case 0x0B:
    m_jumpedTo = address;
    answers.push_back({3, 0x12, 0x34, 0x34, 0x12});
    // A jump normally gets report 3 alone; with answerAfterJump(true) a report 4 with a zero
    // status follows it.
    if (m_answerAfterJump) {
      std::vector<uint8_t> refusal(65, 0);
      refusal[0] = 4;
      answers.push_back(std::move(refusal));
    }
    break;
  default:
    return g_stall;
  }
  return g_ok;
}

}  // namespace Zorvan::Test::UsbSim
