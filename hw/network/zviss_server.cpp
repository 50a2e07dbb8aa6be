/*
 * Keeps the client's picture of one instrument server and opens instruments on it. A new
 * connection starts a numbered session: afterConnect installs the event handler and posts the
 * set-up requests, and the responses and later announcements come back through handleEvent and
 * handleMessage, which fill m_info and m_items and keep the shared device list in step. The device
 * list response completes the set-up. A disconnect ends the session and withdraws its instruments,
 * and work still carrying the old number changes nothing. m_mutex guards the session, the info and
 * the items; opening an instrument uses a further connection of its own.
 */
#include "network/zviss_server.h"

#include "list/device_list.h"
#include "network/device_list_item_zviss.h"
#include "network/hardware_generator_zviss.h"
#include "network/hardware_oscilloscope_zviss.h"
#include "network/legacy_connect.h"
#include "network/network_exceptions.h"
#include "network/network_requests.h"
#include "network/zviss_commands.h"
#include "network/zvip_error_exception.h"

#include <atomic>
#include <bit>
#include <utility>
#include <vector>

namespace Zorvan {

namespace Command = ZVISS::Command;

namespace {

// The set-up requests, pipelined in this order; the device list comes last
// so that its response completes the set-up.
constexpr uint32_t kSetUpRequests[] = {Command::ServerInfo, Command::FlagC, Command::FlagD,
                                       Command::ConnectConfirm, Command::DeviceList};

// Highest device type bit a 0x208 event may name.
constexpr uint32_t kLastAvailabilityBit = 2;
// Serial number, type mask and flag; a user text may follow.
constexpr uint64_t kAvailabilityFixedSize = 9;

// Shared by all servers, though each counts its own m_items against it. Lowering it removes
// nothing: with 10 items and a new limit of 5, the 10 stay and further ones are refused until
// fewer than 5 are left.
std::atomic<size_t> g_instrumentLimit{ZVISSServer::kDefaultInstrumentLimit};

}  // namespace

size_t ZVISSServer::instrumentLimit() { return g_instrumentLimit.load(); }

void ZVISSServer::setInstrumentLimit(size_t limit) { g_instrumentLimit.store(limit); }

// Once constructed, the server touches m_deviceList only inside m_deviceListLifetime->run, in
// addItem and withdraw; a new use must go the same way.
ZVISSServer::ZVISSServer(const std::string& url, DeviceList& deviceList,
                         std::shared_ptr<Network::ConnectScope> scope)
    : AbstractZVIPServer(url, false, std::move(scope)),
      m_deviceList(deviceList),
      m_deviceListLifetime(deviceList.lifetimeGuard()) {}

ZVISSServer::~ZVISSServer() {
  stopConnectThread();
  setRemoveOnDisconnect(false);
  disconnect(true);
}

const std::string& ZVISSServer::getId() const {
  static const std::string id = "ZVISS";
  return id;
}

Version ZVISSServer::getVersion() const {
  std::lock_guard lock(m_mutex);
  return m_info.version;
}

std::string ZVISSServer::getDescription() const {
  std::lock_guard lock(m_mutex);
  return m_info.description;
}

// Returns a copy, since the event handler may rewrite m_info as soon as the mutex is free.
ZVISSServer::Info ZVISSServer::getInfo() const {
  std::lock_guard lock(m_mutex);
  return m_info;
}

// Copies the weak pointers under the mutex and locks them after it, so that no item is called, or
// loses its last reference, while m_mutex is held. Items that are already gone count as not open.
bool ZVISSServer::hasOpenDevice() const {
  std::vector<std::weak_ptr<DeviceListItemZVISS>> items;
  {
    std::lock_guard lock(m_mutex);
    for (const auto& entry : m_items)
      items.push_back(entry.second);
  }
  for (const auto& weak : items) {
    const auto item = weak.lock();
    if (item && item->hasOpenHardware())
      return true;
  }
  return false;
}

// Gives an empty pointer when the connect throws; the status it reports is not passed on.
std::shared_ptr<Network::Connection> ZVISSServer::newConnection() const {
  try {
    int32_t status = 0;
    return connectAttempts().connect(getUrl(), status);
  } catch (const std::exception&) {
    return {};
  }
}

// Waits for the response and returns only if the server accepted; a refusal becomes an
// ErrorException with the server's code. The payload is 9 bytes: 4 for the serial number, 1 and 4.
void ZVISSServer::requestOpen(const Network::Connection& connection, uint32_t command,
                              uint32_t serialNumber) {
  std::vector<uint8_t> payload;
  Network::appendValue<uint32_t>(payload, serialNumber);
  Network::appendValue<uint8_t>(payload, 1);
  Network::appendValue<uint32_t>(payload, 0);
  const Network::MessageOwner response = Network::request(connection, command, payload);
  if (Network::isErrorResponse(response.get()))
    throw ZVIP::ErrorException(Network::errorCodeOf(response.get()));
}

// Two kinds of failure reach the caller: a refusal by the server as an ErrorException, anything
// else that goes wrong as an empty pointer.
template <typename Hardware>
std::shared_ptr<Hardware> ZVISSServer::openRemote(uint32_t command, uint32_t serialNumber) const {
  const std::shared_ptr<Network::Connection> connection = newConnection();
  if (!connection)
    return {};
  try {
    requestOpen(*connection, command, serialNumber);
    return makeZvissHardware<Hardware>(connection);
  } catch (const ZVIP::ErrorException&) {
    // ErrorException is itself a std::exception, so this handler must stand before the general
    // one, which would turn the server's code into an empty pointer.
    throw;
  } catch (const std::exception&) {
    return {};
  }
}

std::shared_ptr<AbstractHardwareOscilloscope> ZVISSServer::openOscilloscope(uint32_t serialNumber) {
  return openRemote<HardwareOscilloscopeZVISS>(Command::OpenOscilloscope, serialNumber);
}

std::shared_ptr<AbstractHardwareGenerator> ZVISSServer::openGenerator(uint32_t serialNumber) {
  return openRemote<HardwareGeneratorZVISS>(Command::OpenGenerator, serialNumber);
}

void ZVISSServer::afterConnect(const std::shared_ptr<Network::Connection>& connection) {
  uint64_t session = 0;
  {
    std::lock_guard lock(m_mutex);
    // onDisconnect empties the slot before it takes this lock: a connection
    // still in the slot here has a session that the disconnect will end.
    if (!holdsConnection(connection))
      return;
    // Connects and disconnects both raise the number: the first connect gets 1, its disconnect
    // makes it 2, the next connect gets 3. An event bound to session 1 therefore never matches a
    // later connection.
    session = ++m_session;
    m_sessionOpen = true;
  }
  // The handler must not own the server: the server owns the connection
  // that owns the handler.
  std::weak_ptr<ZVISSServer> weak = std::static_pointer_cast<ZVISSServer>(shared_from_this());
  // Installed before the requests are posted, so that no response can arrive without a handler.
  connection->setEventCallback(
      [weak, session](Network::Connection::Event event, const Network::EventPayload& payload) {
        if (const auto server = weak.lock())
          server->handleEvent(session, event, payload);
      });
  for (const uint32_t command : kSetUpRequests)
    Network::post(*connection, command);
}

// Ends the session and empties m_items in one locked step, so an addItem under way either has its
// entry in the map taken here or finds the session over and adds nothing. The items are withdrawn
// after the lock is released.
void ZVISSServer::onDisconnect() {
  const std::shared_ptr<Network::Connection> connection = takeConnection();
  std::map<uint32_t, std::weak_ptr<DeviceListItemZVISS>> entries;
  {
    std::lock_guard lock(m_mutex);
    m_sessionOpen = false;
    ++m_session;
    entries.swap(m_items);
  }
  std::vector<std::shared_ptr<DeviceListItemZVISS>> items;
  for (const auto& entry : entries) {
    if (auto item = entry.second.lock())
      items.push_back(std::move(item));
  }
  withdraw(items);
  if (connection) {
    try {
      connection->setEventCallback({});
    } catch (const std::exception&) {
      // The wrapper removes the callback once more before it deletes.
    }
  }
}

// The mutex is let go before the event is handled, because the handlers take it again. A
// disconnect can come in between, so they check the session once more where they store anything.
void ZVISSServer::handleEvent(uint64_t session, Network::Connection::Event event,
                              const Network::EventPayload& payload) {
  {
    std::lock_guard lock(m_mutex);
    if (!isCurrentLocked(session))
      return;
  }
  if (event == Network::Connection::Event::Closed) {
    abandonConnect();
    return;
  }
  const auto* message = std::get_if<std::shared_ptr<const Network::Message>>(&payload);
  // Events of other kinds, and a message event without a message, are ignored.
  if (event == Network::Connection::Event::MessageReceived && message != nullptr && *message)
    handleMessage(session, (*message)->handle());
}

// An error response to the server info, the connect confirmation or the device list gives up the
// connect; commands not named here are ignored.
void ZVISSServer::handleMessage(uint64_t session, zorvan_nw_message* message) {
  uint32_t command = 0;
  Network::checkStatus(zorvan_nw_message_command(message, &command));
  const bool error = Network::isErrorResponse(message);
  switch (command) {
    case Command::ConnectConfirm:
      if (error)
        abandonConnect();
      break;
    case Command::ServerInfo:
      if (error)
        abandonConnect();
      else
        readServerInfo(session, Network::payloadReader(message));
      break;
    // Either flag request may be refused without harm to the set-up: the flag then keeps its
    // value.
    case Command::FlagC:
      if (!error)
        setFlag(session, &Info::flagC, Network::payloadReader(message));
      break;
    case Command::FlagD:
      if (!error)
        setFlag(session, &Info::flagD, Network::payloadReader(message));
      break;
    case Command::DeviceAdded:
      addItem(session, Network::payloadReader(message));
      break;
    case Command::DeviceRemoved: {
      DataUnpacker reader = Network::payloadReader(message);
      // A payload too short to hold a serial number is dropped.
      if (reader.size() >= 4)
        removeItem(session, reader.readU32());
      break;
    }
    case Command::DeviceList:
      if (error)
        abandonConnect();
      else
        readDeviceList(session, Network::payloadReader(message));
      break;
    case Command::CanOpenChanged:
      updateCanOpen(session, Network::payloadReader(message));
      break;
    default:
      break;
  }
}

// Starts from a copy of the current info, so that fields this payload does not carry, such as
// flagC and flagD, survive when the whole struct is stored back.
void ZVISSServer::readServerInfo(uint64_t session, DataUnpacker reader) {
  Info info = getInfo();
  std::string name;
  bool nameRead = false;
  // What was read before a short payload ended stays read.
  const auto store = [&] {
    std::lock_guard lock(m_mutex);
    if (!isCurrentLocked(session))
      return false;
    m_info = info;
    return true;
  };
  try {
    info.version = Network::readVersion(reader, true);
    info.secondVersion = Network::readVersion(reader, true);
    reader.readString(name);
    nameRead = true;
    reader.readString(info.description);
    Network::readUuid(reader, info.uuid);
    // Two blocks are read only to get past them to flagA.
    reader.readBlock();
    reader.readBlock();
    info.flagA = reader.readBool();
    if (reader.remaining() > 0)
      info.flagB = reader.readBool();
  } catch (...) {
    if (store() && nameRead)
      setName(std::move(name));
    throw;
  }
  if (store())
    setName(std::move(name));
}

void ZVISSServer::setFlag(uint64_t session, bool Info::*flag, DataUnpacker reader) {
  const bool value = reader.readBool();
  std::lock_guard lock(m_mutex);
  if (isCurrentLocked(session))
    m_info.*flag = value;
}

// Also used for an empty payload, which completes the connect with no instruments.
void ZVISSServer::readDeviceList(uint64_t session, DataUnpacker reader) {
  try {
    while (reader.remaining() > 0)
      addItem(session, reader.readBlock());
  } catch (const std::exception&) {
    // A list that cannot be read whole would leave the server half set up.
    abandonConnect();
    return;
  }
  completeConnect();
}

void ZVISSServer::addItem(uint64_t session, const DataUnpacker& record) {
  // Reads from a copy, so that the item made below gets the record from its beginning.
  DataUnpacker peek = record;
  const uint32_t serialNumber = peek.readU32();
  {
    // Turns away duplicates and excess before an item is made; the same tests run again below,
    // since the mutex is free in between.
    std::lock_guard lock(m_mutex);
    if (!isCurrentLocked(session) || m_items.count(serialNumber) != 0)
      return;
    // A server that announces without end would grow the list without end.
    if (m_items.size() >= instrumentLimit()) {
      setLastError(InstrumentLimitReached);
      return;
    }
  }
  auto item = std::make_shared<DeviceListItemZVISS>(
      std::static_pointer_cast<ZVISSServer>(shared_from_this()), record);
  m_deviceListLifetime->run([&] {
    std::lock_guard lock(m_mutex);
    // The session may have ended while the item was made; onDisconnect then
    // has cleared the items already and would never remove this one.
    if (!isCurrentLocked(session) || m_items.count(serialNumber) != 0 ||
        m_items.size() >= instrumentLimit())
      return;
    // The map entry and the listing are made under one lock, so a disconnect cannot find one
    // without the other.
    m_items.emplace(serialNumber, item);
    m_deviceList.add(item);
  });
}

// With erase, the entry goes even if its item no longer exists, in which case the result is null
// as it is for an unknown serial number.
std::shared_ptr<DeviceListItemZVISS> ZVISSServer::findItem(uint64_t session,
                                                           uint32_t serialNumber, bool erase) {
  std::lock_guard lock(m_mutex);
  if (!isCurrentLocked(session))
    return nullptr;
  const auto found = m_items.find(serialNumber);
  if (found == m_items.end())
    return nullptr;
  std::shared_ptr<DeviceListItemZVISS> item = found->second.lock();
  if (erase)
    m_items.erase(found);
  return item;
}

// The entry is erased before the item is withdrawn, which leaves the serial number free to be
// announced again.
void ZVISSServer::removeItem(uint64_t session, uint32_t serialNumber) {
  if (auto item = findItem(session, serialNumber, true))
    withdraw({std::move(item)});
}

void ZVISSServer::withdraw(const std::vector<std::shared_ptr<DeviceListItemZVISS>>& items) {
  // The list lets go of them here, on the thread that listed them, rather
  // than when the library's loop takes up their removed signal: a server
  // that announces and removes without end would otherwise have the list
  // hold far more of its instruments than its bound while the loop lags.
  m_deviceListLifetime->run([&] {
    DeviceList::UpdateScope bracket(m_deviceList);
    for (const auto& item : items)
      m_deviceList.remove(item);
  });
  // Marked removed only after the list has let go of them, and outside the guarded call.
  for (const auto& item : items)
    item->setRemoved();
}

void ZVISSServer::updateCanOpen(uint64_t session, DataUnpacker reader) {
  const uint32_t serialNumber = reader.readU32();
  const uint32_t mask = reader.readU32();
  const bool canOpen = reader.readBool();
  std::string openedBy;
  // The fixed part is 4 + 4 + 1 = 9 bytes; without more, openedBy stays empty.
  if (reader.size() > kAvailabilityFixedSize)
    reader.readString(openedBy);
  // The mask must name exactly one type: 4 gives bit 2 and passes, 8 gives bit 3 and is ignored,
  // as are 3 with its two bits and 0 with none.
  if (!std::has_single_bit(mask) ||
      static_cast<uint32_t>(std::countr_zero(mask)) > kLastAvailabilityBit)
    return;
  if (const auto item = findItem(session, serialNumber, false))
    item->setCanOpen(static_cast<DeviceType>(std::countr_zero(mask)), canOpen, openedBy);
}

}  // namespace Zorvan
