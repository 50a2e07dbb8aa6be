/*
 * Runs a server that lets network clients work with demo instruments, and lets its user script how
 * commands are answered. A message travels from onNewConnection's Served object through
 * onConnectionEvent to handleRequest, which first looks up scripted behaviour and otherwise builds
 * a payload, then replies at once or from a delayed thread. Sharing, removing or marking an
 * instrument busy changes m_instruments and then broadcasts an event. m_mutex guards the maps and
 * the connection list; functions that send to or close several connections copy the list first and
 * work with the lock released.
 */
#include "instrument_server.h"

#include "demo/demo_catalogue.h"
#include "devices/abstract_hardware_oscilloscope.h"
#include "library/demo_device_creation.h"
#include "library/library_context.h"
#include "list/abstract_device_list_item.h"
#include "payload_writer.h"
#include "resend_pump.h"
#include "scope_measurement.h"
#include "served_connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <utility>

namespace Zorvan::Simulators {

namespace {

namespace Command {
constexpr uint32_t OpenOscilloscope = 0x102;
constexpr uint32_t OpenGenerator = 0x103;
constexpr uint32_t ServerInfo = 0x105;
constexpr uint32_t FlagC = 0x109;
constexpr uint32_t EntryRecords = 0x10B;
constexpr uint32_t CurrentEntryRecord = 0x10C;
constexpr uint32_t FlagD = 0x10E;
// The next two and CanOpenChanged go out as broadcast events; DeviceList, numbered between them,
// is a request that answerOf answers.
constexpr uint32_t DeviceAdded = 0x205;
constexpr uint32_t DeviceRemoved = 0x206;
constexpr uint32_t DeviceList = 0x207;
constexpr uint32_t CanOpenChanged = 0x208;
}  // namespace Command

// The one event kind that carries a request; onConnectionEvent closes the connection on every
// other kind.
constexpr uint32_t kMessageReceived = 0;
// Device types are bit positions in the masks of a device record, so types 0 and 1 appear there as
// the values 1 and 2.
constexpr uint32_t kLastDeviceType = 1;

// A TCP socket bound to address:port; -1 with the system's reason in why
// when it cannot be, so that the user learns what to change (an address
// this machine does not have, a port in use).
int boundSocket(const std::string& address, uint16_t port, std::string& why) {
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  // Only a dotted IPv4 address passes, not a host name. A malformed address does not set errno,
  // hence the fixed text.
  if (inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1) {
    why = "not an IPv4 address";
    return -1;
  }
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = std::system_category().message(errno);
    return -1;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
    // The message is fetched before close, which may overwrite errno.
    why = std::system_category().message(errno);
    ::close(fd);
    return -1;
  }
  // The caller owns the descriptor and has to close it.
  return fd;
}

// The system's choice of a free TCP port on address. The network library
// reports no port it chose itself, so the choice is made here; inside the
// tests' private namespaces nobody else takes it meanwhile.
uint16_t freePort(const std::string& address) {
  std::string why;
  // Binding to port 0 makes the system pick a free port, which getsockname then reads back from
  // the socket.
  const int fd = boundSocket(address, 0, why);
  if (fd < 0)
    throw std::runtime_error("cannot bind " + address + ": " + why);
  sockaddr_in where{};
  socklen_t length = sizeof where;
  getsockname(fd, reinterpret_cast<sockaddr*>(&where), &length);
  ::close(fd);
  return ntohs(where.sin_port);
}

// Why the network library could not listen on address:port. Its status
// does not carry the system's error, so a socket bound here asks the system
// again; the status's own text serves when that bind succeeds.
std::string listenFailure(const std::string& address, uint16_t port, zorvan_nw_status status) {
  if (status == ZORVAN_NW_STATUS_ADDRESS_IN_USE)
    return std::system_category().message(EADDRINUSE);
  std::string why;
  const int fd = boundSocket(address, port, why);
  if (fd < 0)
    return why;
  ::close(fd);
  return zorvan_nw_get_status_str(status);
}

PayloadWriter entryRecord(const std::string& first, const std::string& second, uint32_t base) {
  PayloadWriter entry;
  entry.text(first).text(second).u32(base).u32(base + 1).u32(base + 2).f32(0.5f).f32(-1.25f);
  return entry;
}

// A new demo instrument of the product id, not listed anywhere; empty when
// the id has no demo or every demo serial number is taken.
std::shared_ptr<AbstractDeviceListItem> demoItem(const std::shared_ptr<LibraryContext>& context,
                                                 uint32_t productId) {
  const DemoModel* model = find_demo_model(productId);
  if (model == nullptr)
    return nullptr;
  std::shared_ptr<AbstractDeviceListItem> item;
  // The callback writes to a local variable, so this relies on it running before
  // create_demo_device returns. If it is not called, item stays null and the caller gets an empty
  // pointer.
  create_demo_device(context, *model,
                     [&item](const std::shared_ptr<AbstractDeviceListItem>& made) { item = made; });
  return item;
}

// The contained-device records of a combined item, in member order: each
// member's names as a combined item's contained-device answers give them.
PayloadWriter memberRecords(const AbstractDeviceListItem& item) {
  PayloadWriter records;
  const auto* combined = dynamic_cast<const DeviceListItemCombinedOscilloscope*>(&item);
  // An item that is not combined yields no bytes at all, not a count of zero.
  if (combined == nullptr)
    return records;
  // The member count comes first, then one block per member: two members give the number 2
  // followed by two blocks.
  records.u32(static_cast<uint32_t>(combined->getItems().size()));
  for (const auto& member : combined->getItems()) {
    const HardwareInfo& info = member->getInfo();
    PayloadWriter record;
    record.u32(info.serialNumber)
        .u32(static_cast<uint32_t>(info.productId))
        .u32(info.evidValue)
        .text(info.name + info.nameSuffix)
        .text(info.shortName + info.nameSuffix)
        .text(info.shortName)
        .version(1, 0, 0, 0)
        .version(info.version.getMajor(), info.version.getMinor(), info.version.getRelease(),
                 info.version.getBuild())
        .u32(info.calibrationDate)
        .u16(static_cast<uint16_t>(member->getCapabilities().channels.size()));
    records.block(record);
  }
  return records;
}

// Looks up with find, so that asking about a command that was not seen returns 0 without adding an
// entry. The map is a shared member, so callers hold m_mutex.
uint64_t countOf(const std::map<uint32_t, uint64_t>& counts, uint32_t command) {
  const auto found = counts.find(command);
  return found == counts.end() ? 0 : found->second;
}

}  // namespace

InstrumentServer::InstrumentServer(const std::string& address, uint16_t port)
    : m_context(get_library_context()) {
  if (!m_context)
    throw std::runtime_error("the instrument library is not initialised");
  // Polls all listed connections and returns true while at least one still has something to
  // resend. The list is copied so that m_mutex is free during the polling.
  m_resender = std::make_unique<ResendPump>([this] {
    std::vector<std::shared_ptr<Served>> connections;
    {
      std::lock_guard lock(m_mutex);
      connections = m_connections;
    }
    bool waiting = false;
    // The call stands left of the || on purpose: with the operands swapped, the first waiting
    // connection would short-circuit the rest and they would not be polled.
    for (const auto& served : connections)
      waiting = served->resendWaiting() || waiting;
    return waiting;
  });
  // From here m_port holds the real port, also when the caller passed 0.
  m_port = port != 0 ? port : freePort(address);
  const zorvan_nw_status status =
      zorvan_nw_server_new("zorvan-instrument-server", address.c_str(), m_port, &m_server);
  if (status != ZORVAN_NW_STATUS_SUCCESS)
    throw std::runtime_error("cannot listen on " + address + ":" + std::to_string(m_port) + ": " +
                             listenFailure(address, m_port, status));
  // The callback is set before the start, so that it is in place when the first connection
  // arrives.
  if (zorvan_nw_server_set_new_connection_callback(m_server, onNewConnection, this) != 0 ||
      zorvan_nw_server_start(m_server) != 0) {
    // A constructor that throws does not get its destructor run, so the server has to be deleted
    // here.
    zorvan_nw_server_delete(m_server);
    throw std::runtime_error("cannot start the server");
  }
}

// The order matters. The server goes first, then everything that may still use this object is
// brought to an end: delayed threads, measurements, connections and running event handlers. Only
// then are the pump and the instruments released.
InstrumentServer::~InstrumentServer() {
  zorvan_nw_server_delete(m_server);
  joinDelayedAnswers();
  for (const auto& measurement : measurements(std::nullopt, std::nullopt))
    measurement->detach();
  closeConnections();
  {
    // A handler that was already running when its connection closed still uses the members, so
    // they must outlive it.
    std::unique_lock lock(m_mutex);
    m_eventsDone.wait(lock, [this] { return m_runningEvents == 0; });
  }
  // A request delivered until its connection closed may have delayed one
  // more answer; it finds the connection closed.
  joinDelayedAnswers();
  m_resender.reset();
  {
    // Declared before the lock, so it is destroyed after the unlock: the instruments are torn down
    // with m_mutex free.
    std::map<uint32_t, Instrument> instruments;
    std::lock_guard lock(m_mutex);
    instruments.swap(m_instruments);
  }
  ScopeMeasurement::waitForDeferredDestructions();
}

// Takes the threads out under the lock but joins them without it. A delayed refusal locks m_mutex
// in answer to count itself, so joining with the lock held would deadlock.
void InstrumentServer::joinDelayedAnswers() {
  std::vector<std::thread> delayed;
  {
    std::lock_guard lock(m_mutex);
    delayed.swap(m_delayed);
  }
  for (std::thread& thread : delayed)
    thread.join();
}

void InstrumentServer::onNewConnection(void* user, zorvan_nw_connection* connection) {
  auto* self = static_cast<InstrumentServer*>(user);
  auto served = std::make_shared<Served>();
  served->owner = self;
  served->handle = connection;
  {
    std::lock_guard lock(self->m_mutex);
    // The list owns the Served object. It is stored before the callback is set, because the
    // callback gets only a raw pointer.
    self->m_connections.push_back(served);
  }
  zorvan_nw_connection_set_event_callback(connection, onConnectionEvent, served.get());
}

void InstrumentServer::onConnectionEvent(int32_t kind, zorvan_nw_message* message, void* user) {
  // Holds a reference for the whole event: close erases the connection from the list, which could
  // otherwise free the object while it is in use here.
  const std::shared_ptr<Served> served = static_cast<Served*>(user)->shared_from_this();
  InstrumentServer& self = *served->owner;
  // Counts this event as running until the function returns; the server's destructor waits for the
  // count to reach 0.
  const RunningEvent running(self);
  if (kind != kMessageReceived) {
    self.close(served);
    return;
  }
  self.handleRequest(served, message);
  // Deleted only after handleRequest has returned, since that reads the request's bytes in place.
  zorvan_nw_message_delete(message);
}

// Locks m_mutex, as its destructor does, so neither may run in a scope that already holds it.
InstrumentServer::RunningEvent::RunningEvent(InstrumentServer& server) : m_server(server) {
  std::lock_guard lock(m_server.m_mutex);
  ++m_server.m_runningEvents;
}

InstrumentServer::RunningEvent::~RunningEvent() {
  // Notified under the lock: the destructor may end the moment it sees 0.
  std::lock_guard lock(m_server.m_mutex);
  if (--m_server.m_runningEvents == 0)
    m_server.m_eventsDone.notify_all();
}

// Settles a request in a fixed order of precedence: ignored, error, fixed answer, raw echo, then
// the normal answer. A delay and a preceding event combine with any of these except ignored.
void InstrumentServer::handleRequest(const std::shared_ptr<Served>& served,
                                     zorvan_nw_message* message) {
  uint32_t command = 0;
  uint32_t type = 0;
  uint32_t requestId = 0;
  uint8_t* data = nullptr;
  uint32_t size = 0;
  zorvan_nw_message_command(message, &command);
  zorvan_nw_message_get_type(message, &type);
  zorvan_nw_message_request_id(message, &requestId);
  zorvan_nw_message_data(message, &data);
  zorvan_nw_message_data_size(message, &size);
  // Messages of other types are dropped before the counting, so requestCount covers requests only.
  if (type != ZORVAN_NW_MESSAGE_TYPE_REQUEST)
    return;
  int16_t error = 0;
  std::chrono::milliseconds wait{0};
  std::optional<std::vector<uint8_t>> fixedAnswer;
  std::optional<std::pair<uint32_t, std::vector<uint8_t>>> precedingEvent;
  {
    std::lock_guard lock(m_mutex);
    // Counted before the ignore check, so a test can see that an ignored request did arrive.
    ++m_counts[command];
    if (m_ignored[command])
      return;
    // The scripted settings are copied out, so that the lock ends before the answer is built;
    // answerOf and currentIdentity take m_mutex themselves.
    if (const auto found = m_fixedAnswers.find(command); found != m_fixedAnswers.end())
      fixedAnswer = found->second;
    if (const auto found = m_errors.find(command); found != m_errors.end())
      error = found->second;
    if (const auto found = m_delays.find(command); found != m_delays.end())
      wait = found->second;
    if (const auto found = m_precedingEvents.find(command); found != m_precedingEvents.end())
      precedingEvent = found->second;
  }
  std::vector<uint8_t> payload;
  if (fixedAnswer && error == 0)
    payload = std::move(*fixedAnswer);
  else if (command == kRawEchoCommand && error == 0)
    payload = rawEchoAnswer(data, data == nullptr ? 0 : size);
  else if (error == 0) {
    // The two open commands, and every command on a connection already bound to an instrument, go
    // to answerInstrument. Other commands get the server-wide answers.
    if (command == Command::OpenOscilloscope || command == Command::OpenGenerator ||
        served->boundScope() != nullptr || served->boundGenerator() != nullptr)
      payload = answerInstrument(*served, command, data, data == nullptr ? 0 : size, error);
    else
      payload = answerOf(command);
  }
  // Captures everything but this by value. A delayed answer runs after the message has been
  // deleted, so it may not refer to the request's data, and its copy of served keeps the
  // connection object alive.
  const auto respond = [this, served, command, requestId, error, payload, precedingEvent] {
    if (precedingEvent) {
      served->sendEvent(precedingEvent->first, precedingEvent->second);
    }
    answer(served, command, requestId, error, payload);
    // Follows the answer, so the battery status is sent only after the client's open request has
    // been answered.
    if (command == Command::OpenOscilloscope && error == 0)
      pushBatteryStatus(served);
  };
  if (wait.count() == 0) {
    respond();
    return;
  }
  std::lock_guard lock(m_mutex);
  // The wait happens on a thread of its own so that it does not hold up the delivery of further
  // requests. With a delay of 200 ms, a later request without one can be answered first. The
  // thread stays in m_delayed until it is joined.
  m_delayed.emplace_back([respond, wait] {
    std::this_thread::sleep_for(wait);
    respond();
  });
}

// The request's first four bytes, in host byte order, say how many filler bytes to return: 1000
// gives 1000 bytes of 0x5A. A request shorter than four bytes leaves the count at 0 and gets an
// empty answer. memcpy is used because data need not be aligned.
std::vector<uint8_t> InstrumentServer::rawEchoAnswer(const uint8_t* data, uint32_t size) {
  uint32_t count = 0;
  if (size >= sizeof count)
    std::memcpy(&count, data, sizeof count);
  // Bounded like a measured-data answer of the largest shared block.
  constexpr uint32_t kRawEchoLimit = 256u << 20;
  // The limit is 268435456 bytes; a count of 300000000 is cut down to it.
  return std::vector<uint8_t>(std::min(count, kRawEchoLimit), 0x5A);
}

void InstrumentServer::answer(const std::shared_ptr<Served>& served, uint32_t command,
                              uint32_t requestId, int16_t error,
                              const std::vector<uint8_t>& payload) {
  zorvan_nw_message* response = nullptr;
  if (error != 0) {
    {
      std::lock_guard lock(m_mutex);
      // Counted before the response is sent, so a client that has received the error finds it
      // already included in refusalCount.
      ++m_refusals[command];
    }
    zorvan_nw_message_new_error_response(requestId, command, error, 0, nullptr, &response);
  } else {
    zorvan_nw_message_new_response(requestId, command, static_cast<uint32_t>(payload.size()),
                                   payload.empty() ? nullptr : payload.data(), &response);
  }
  served->send(response);
}

// Builds the answers that need no opened instrument. Several cases lock m_mutex, so callers must
// not hold it.
std::vector<uint8_t> InstrumentServer::answerOf(uint32_t command) const {
  PayloadWriter payload;
  switch (command) {
    case Command::ServerInfo: {
      static const uint8_t uuid[16] = {0x5a, 0x0f, 0x1e, 0x2d, 0x3c, 0x4b, 0x5a, 0x69,
                                       0x78, 0x87, 0x96, 0xa5, 0xb4, 0xc3, 0xd2, 0xe1};
      // One copy serves the whole answer, so a setIdentity running meanwhile cannot mix old and
      // new values.
      const Identity identity = currentIdentity();
      const uint16_t* second = identity.secondVersion;
      payload.version(3, 1, 4, 1).text("-sim").version(second[0], second[1], second[2], second[3]);
      payload.text(identity.secondVersionText);
      payload.text("Simulated instrument server").text("Demo instruments for tests");
      payload.u32(0).raw(uuid, sizeof uuid);
      payload.block(PayloadWriter()).block(PayloadWriter());
      payload.u8(identity.flagA ? 1 : 0).u8(identity.flagB ? 1 : 0);
      break;
    }
    case Command::FlagC:
      payload.u8(currentIdentity().flagC ? 1 : 0);
      break;
    case Command::FlagD:
      payload.u8(currentIdentity().flagD ? 1 : 0);
      break;
    case Command::DeviceList: {
      std::lock_guard lock(m_mutex);
      // The map is ordered by serial number, so the records come in that order. No count precedes
      // the blocks, and without instruments the answer is empty.
      for (const auto& entry : m_instruments) {
        PayloadWriter record;
        const std::vector<uint8_t> bytes = deviceRecord(entry.second);
        record.raw(bytes.data(), bytes.size());
        payload.block(record);
      }
      break;
    }
    case Command::EntryRecords:
      payload.block(entryRecord("first", "one", 10)).block(entryRecord("second", "two", 20));
      break;
    case Command::CurrentEntryRecord:
      payload = entryRecord("current", "now", 30);
      break;
    default:  // the confirmation, the texts, the plain command: an empty answer
      break;
  }
  return payload.bytes();
}

// Reads the instrument's item and busy state, so the caller must hold m_mutex, as share and
// answerOf do.
std::vector<uint8_t> InstrumentServer::deviceRecord(const Instrument& instrument) const {
  const AbstractDeviceListItem& item = *instrument.item;
  const Version& version = item.getVersion();
  const uint32_t types = item.getTypes();
  // Starts from all supported types and clears a bit for each busy one: with types 3 and type 0
  // busy, 3 & ~1 leaves 2, so only type 1 can still be opened.
  uint32_t canOpen = types;
  for (const auto& busy : instrument.busyBy)
    canOpen &= ~(uint32_t{1} << busy.first);
  PayloadWriter record;
  record.u32(item.getSerialNumber())
      .u32(static_cast<uint32_t>(item.getProductId()))
      .u32(item.getSecondModelNumber())
      .text(item.getName())
      .text(item.getShortName())
      .text(item.getNameSuffix())
      .version(1, 0, 0, 0)
      .version(1, 0, 0, 0)
      .version(version.getMajor(), version.getMinor(), version.getRelease(), version.getBuild())
      .u32(item.getCalibrationDate())
      .u32(types)
      .u64(0)
      .u32(canOpen)
      .block(memberRecords(item));
  // No count is written. The bits set in types but cleared in canOpen tell a reader how many texts
  // follow and whose they are: 3 and 2 mean one text, for type 0.
  for (const auto& busy : instrument.busyBy)  // in increasing type order
    record.text(busy.second);
  return record.bytes();
}

uint32_t InstrumentServer::share(std::shared_ptr<AbstractDeviceListItem> item,
                                 std::vector<std::shared_ptr<AbstractDeviceListItem>> memberItems) {
  // Read before item is moved into the map. Serial number 0 is refused, because 0 is the failure
  // result here and means no instrument in pushEvent.
  const uint32_t serialNumber = item->getSerialNumber();
  if (serialNumber == 0)
    return 0;
  std::vector<uint8_t> record;
  {
    std::lock_guard lock(m_mutex);
    // A serial number already in the map reuses its entry: the item and members are replaced,
    // while the busy state and measurement stay.
    Instrument& instrument = m_instruments[serialNumber];
    instrument.item = std::move(item);
    instrument.memberItems = std::move(memberItems);
    record = deviceRecord(instrument);
  }
  // Sent after the lock's scope has ended, since broadcast locks m_mutex itself.
  broadcast(Command::DeviceAdded, record);
  return serialNumber;
}

uint32_t InstrumentServer::addInstrument(uint32_t productId) {
  const std::shared_ptr<AbstractDeviceListItem> item = demoItem(m_context, productId);
  return item ? share(item) : 0;
}

// All or nothing: if one product id has no demo item or its oscilloscope does not open, the result
// is 0 and nothing is shared. An empty item pointer is checked before use.
uint32_t InstrumentServer::addCombinedInstrument(const std::vector<uint32_t>& memberProductIds,
                                                 CombinedHardwareFactory factory) {
  std::vector<std::shared_ptr<AbstractDeviceListItem>> memberItems;
  DeviceListItemCombinedOscilloscope::Members members;
  for (const uint32_t productId : memberProductIds) {
    std::shared_ptr<AbstractDeviceListItem> item = demoItem(m_context, productId);
    std::shared_ptr<AbstractHardwareOscilloscope> scope =
        item ? item->openOscilloscope(true) : nullptr;
    if (!scope)
      return 0;
    members.push_back(std::move(scope));
    // The items are handed to share along with the opened scopes and stay with the instrument's
    // entry until it is replaced or removed.
    memberItems.push_back(std::move(item));
  }
  return share(
      std::make_shared<DeviceListItemCombinedOscilloscope>(std::move(members), factory, true),
      std::move(memberItems));
}

// Moves the entry out under the lock, so that detaching, broadcasting and the final release of the
// instrument happen without it. An unknown serial number returns false and sends no event.
bool InstrumentServer::removeInstrument(uint32_t serialNumber) {
  Instrument removed;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_instruments.find(serialNumber);
    if (found == m_instruments.end())
      return false;
    removed = std::move(found->second);
    m_instruments.erase(found);
  }
  if (removed.measurement)
    removed.measurement->detach();
  PayloadWriter payload;
  payload.u32(serialNumber);
  broadcast(Command::DeviceRemoved, payload.bytes());
  return true;
}

// Returns false, without an event, for an unknown instrument or a type the item does not have.
// Busy types are therefore always a subset of the item's types at the time of marking.
bool InstrumentServer::setBusy(uint32_t serialNumber, uint32_t deviceType, bool busy,
                               const std::string& user) {
  // Checked first, which also keeps the shifts below within the 32 bits of the mask.
  if (deviceType > kLastDeviceType)
    return false;
  {
    std::lock_guard lock(m_mutex);
    const auto found = m_instruments.find(serialNumber);
    if (found == m_instruments.end() ||
        (found->second.item->getTypes() & (uint32_t{1} << deviceType)) == 0)
      return false;
    if (busy)
      found->second.busyBy[deviceType] = user;
    else
      found->second.busyBy.erase(deviceType);
  }
  PayloadWriter payload;
  // The last byte says whether the type can be opened, the reverse of busy. Marking type 1 of
  // instrument 77 busy for "lab" sends 77, 2, 0 and the text; freeing it sends 77, 2, 1 and no
  // text.
  payload.u32(serialNumber).u32(uint32_t{1} << deviceType).u8(busy ? 0 : 1);
  if (busy)
    payload.text(user);
  broadcast(Command::CanOpenChanged, payload.bytes());
  return true;
}

// Must be called without m_mutex. The copied pointers keep a connection object alive even if it is
// closed during the loop.
void InstrumentServer::broadcast(uint32_t command, const std::vector<uint8_t>& payload) {
  std::vector<std::shared_ptr<Served>> connections;
  {
    std::lock_guard lock(m_mutex);
    connections = m_connections;
  }
  for (const auto& served : connections) {
    served->sendEvent(command, payload);
  }
}

// An error, ignoring and a fixed answer exclude each other for a command, so each setter erases
// the other two and the last call wins. A code of 0 amounts to the normal answer, since
// handleRequest reads 0 as no error.
void InstrumentServer::respondWithError(uint32_t command, int16_t code) {
  std::lock_guard lock(m_mutex);
  m_errors[command] = code;
  m_ignored.erase(command);
  m_fixedAnswers.erase(command);
}

// The client gets nothing at all for such a request, not even a preceding event.
void InstrumentServer::ignore(uint32_t command) {
  std::lock_guard lock(m_mutex);
  m_ignored[command] = true;
  m_errors.erase(command);
  m_fixedAnswers.erase(command);
}

// An empty payload is still a fixed answer: the client gets a successful response without data.
void InstrumentServer::respondWith(uint32_t command, const std::vector<uint8_t>& payload) {
  std::lock_guard lock(m_mutex);
  m_fixedAnswers[command] = payload;
  m_ignored.erase(command);
  m_errors.erase(command);
}

void InstrumentServer::precedeAnswers(uint32_t command, uint32_t eventCommand,
                                      const std::vector<uint8_t>& eventPayload) {
  std::lock_guard lock(m_mutex);
  // Event command 0 cancels the setting, so an event with that number cannot be scripted.
  if (eventCommand == 0)
    m_precedingEvents.erase(command);
  else
    m_precedingEvents[command] = {eventCommand, eventPayload};
}

// Clears the scripted event and outcome. A delay and the counters stay; delay with 0 ms ends a
// delay.
void InstrumentServer::answerNormally(uint32_t command) {
  std::lock_guard lock(m_mutex);
  m_precedingEvents.erase(command);
  m_fixedAnswers.erase(command);
  m_ignored.erase(command);
  m_errors.erase(command);
}

uint64_t InstrumentServer::requestCount(uint32_t command) const {
  std::lock_guard lock(m_mutex);
  return countOf(m_counts, command);
}

uint64_t InstrumentServer::refusalCount(uint32_t command) const {
  std::lock_guard lock(m_mutex);
  return countOf(m_refusals, command);
}

// Works on a copy because close locks m_mutex and erases from m_connections.
void InstrumentServer::closeInstrumentConnections(uint32_t serialNumber) {
  std::vector<std::shared_ptr<Served>> connections;
  {
    std::lock_guard lock(m_mutex);
    connections = m_connections;
  }
  for (const auto& served : connections) {
    if (served->isBoundTo(serialNumber))
      close(served);
  }
}

void InstrumentServer::setIdentity(const Identity& identity) {
  std::lock_guard lock(m_mutex);
  m_identity = identity;
}

InstrumentServer::Identity InstrumentServer::currentIdentity() const {
  std::lock_guard lock(m_mutex);
  return m_identity;
}

void InstrumentServer::delay(uint32_t command, std::chrono::milliseconds wait) {
  std::lock_guard lock(m_mutex);
  // Applies to requests handled from now on; answers already waiting keep their old delay. A wait
  // of 0 answers on the delivering thread again.
  m_delays[command] = wait;
}

void InstrumentServer::raiseVerifyVersion(bool raise) {
  std::lock_guard lock(m_mutex);
  m_raiseVerifyVersion = raise;
}

// True means that at least one connection was bound to the instrument and was passed the event,
// not that the client received it. Serial number 0 matches none.
bool InstrumentServer::pushEvent(uint32_t serialNumber, uint32_t command,
                                 const std::vector<uint8_t>& payload) {
  std::vector<std::shared_ptr<Served>> connections;
  {
    std::lock_guard lock(m_mutex);
    connections = m_connections;
  }
  bool sent = false;
  for (const auto& served : connections) {
    if (serialNumber == 0 || !served->isBoundTo(serialNumber))
      continue;
    served->sendEvent(command, payload);
    sent = true;
  }
  return sent;
}

size_t InstrumentServer::instrumentConnectionCount() const {
  std::lock_guard lock(m_mutex);
  size_t count = 0;
  for (const auto& served : m_connections)
    count += served->isBoundTo(0) ? 1 : 0;
  return count;
}

// Sums over the connections still listed, so the refusals of a connection drop out of the result
// once it is closed.
uint64_t InstrumentServer::refusedSends(uint16_t clientPort) const {
  std::vector<std::shared_ptr<Served>> connections;
  {
    std::lock_guard lock(m_mutex);
    connections = m_connections;
  }
  uint64_t refused = 0;
  for (const auto& served : connections)
    if (served->isFromPort(clientPort))
      refused += served->refusals();
  return refused;
}

size_t InstrumentServer::connectionCount() const {
  std::lock_guard lock(m_mutex);
  return m_connections.size();
}

// Closes the connections listed at the time of the copy; one accepted later stays open. The
// destructor therefore deletes the server before calling this.
void InstrumentServer::closeConnections() {
  std::vector<std::shared_ptr<Served>> connections;
  {
    std::lock_guard lock(m_mutex);
    connections = m_connections;
  }
  for (const auto& served : connections)
    close(served);
}

// Whoever takes the handle out deletes it; the callback is removed first
// (on another thread that waits for a delivery still running).
void InstrumentServer::close(const std::shared_ptr<Served>& served) {
  // Several threads may close the same connection. Only the one that gets a non-null handle goes
  // on to delete it, and erasing an entry that is already gone does nothing.
  zorvan_nw_connection* handle = served->takeHandle();
  {
    std::lock_guard lock(m_mutex);
    std::erase(m_connections, served);
  }
  if (handle == nullptr)
    return;
  // Called with m_mutex released: the delivery it may wait for needs that lock to finish.
  zorvan_nw_connection_set_event_callback(handle, nullptr, nullptr);
  zorvan_nw_connection_delete(handle);
}

}  // namespace Zorvan::Simulators
