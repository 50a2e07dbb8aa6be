/*
 * Decodes one device record into an identity, its device types and whether each can be opened,
 * then opens the instruments through the server that the item holds. m_canOpen keeps the last
 * known remote state, against which setCanOpen() tells changes from repeats. m_openedHardware
 * holds what was opened here weakly, so the item never keeps an instrument alive. After
 * construction both are used under m_remoteMutex, which is not held during calls to the server or
 * to the hardware.
 */
#include "network/device_list_item_zviss.h"

#include "devices/abstract_hardware.h"
#include "devices/abstract_hardware_generator.h"
#include "devices/abstract_hardware_oscilloscope.h"
#include "network/network_requests.h"
#include "network/zviss_server.h"

#include <utility>

namespace Zorvan {

namespace {

constexpr uint32_t kCombinedProductId = 2;
constexpr uint64_t kSkippedAfterTypes = 8;

// Fields are read by position, so their order here is the record's layout. The first of the two
// versions is read only to reach the second.
RemoteMemberRecord readMember(DataUnpacker reader) {
  RemoteMemberRecord member;
  member.serialNumber = reader.readU32();
  member.productId = reader.readU32();
  member.secondModelNumber = reader.readU32();
  reader.readString(member.name);
  reader.readString(member.shortName);
  reader.readString(member.shortestName);
  Network::readVersion(reader, false);
  member.version = Network::readVersion(reader, false);
  member.calibrationDate = reader.readU32();
  member.channelCount = reader.readU16();
  return member;
}

}  // namespace

DeviceListItemZVISS::DeviceListItemZVISS(std::shared_ptr<ZVISSServer> server, DataUnpacker record)
    : m_server(std::move(server)) {
  Identity identity;
  identity.serialNumber = record.readU32();
  identity.productId = static_cast<ProductID>(record.readU32());
  identity.secondModelNumber = record.readU32();
  record.readString(identity.name);
  record.readString(identity.shortName);
  record.readString(identity.nameSuffix);
  // Two versions are passed over to reach the third, the one kept; dropping either call would
  // shift every later field.
  Network::readVersion(record, false);
  Network::readVersion(record, false);
  identity.version = Network::readVersion(record, false);
  identity.calibrationDate = record.readU32();
  const uint32_t typeMask = record.readU32();
  record.skip(kSkippedAfterTypes);
  const uint32_t canOpenMask = record.readU32();
  // Read for every product, even when its content goes unused, because the names of the openers
  // follow it in the record.
  DataUnpacker members = record.readBlock();
  if (static_cast<uint32_t>(identity.productId) == kCombinedProductId)
    readMembers(members);
  setIdentity(std::move(identity));
  // Bit n of the mask stands for the device type of value n: a mask of 5 adds types 0 and 2.
  for (uint32_t type = 0; type < 32; ++type) {
    if ((typeMask >> type & 1) != 0)
      addType(static_cast<DeviceType>(type));
  }
  // Nobody follows the item's signals yet, so counting the remote users in
  // notifies nobody.
  for (uint32_t type = 0; type < 32; ++type) {
    // A type the device lacks has no name in the record; reading one for it would take the name of
    // a later type.
    if ((typeMask >> type & 1) == 0)
      continue;
    const auto deviceType = static_cast<DeviceType>(type);
    const bool canOpen = (canOpenMask >> type & 1) != 0;
    if (!canOpen) {
      std::string openedBy;
      // Names come only for types that cannot be opened, in rising type order. With types 0 and 2
      // present and only bit 2 set in canOpenMask, one name is read, for type 0. A record that
      // ends early leaves the name empty.
      if (record.remaining() > 0)
        record.readString(openedBy);
      markOpened(deviceType, openedBy);
    }
    m_canOpen[deviceType] = canOpen;
  }
}

void DeviceListItemZVISS::readMembers(DataUnpacker block) {
  const uint32_t count = block.readU32();
  for (uint32_t i = 0; i < count; ++i)
    m_members.push_back(readMember(block.readBlock()));
}

DeviceListItemZVISS::~DeviceListItemZVISS() {
  std::map<DeviceType, std::weak_ptr<AbstractHardware>> opened;
  {
    std::lock_guard lock(m_remoteMutex);
    // Taken out under the lock and told after it, so that setRemoved() never runs with
    // m_remoteMutex held.
    opened.swap(m_openedHardware);
  }
  for (const auto& entry : opened) {
    if (const auto hardware = entry.second.lock())
      hardware->setRemoved();
  }
}

std::shared_ptr<AbstractZVIPServer> DeviceListItemZVISS::getServer() { return m_server; }

std::shared_ptr<const AbstractZVIPServer> DeviceListItemZVISS::getServer() const {
  return m_server;
}

// Empty when none was opened, when its last user has released it, or when the last open failed.
std::shared_ptr<AbstractHardwareOscilloscope> DeviceListItemZVISS::openedOscilloscope() const {
  std::lock_guard lock(m_remoteMutex);
  const auto found = m_openedHardware.find(DeviceType::Oscilloscope);
  if (found == m_openedHardware.end())
    return {};
  return std::dynamic_pointer_cast<AbstractHardwareOscilloscope>(found->second.lock());
}

std::shared_ptr<AbstractHardwareOscilloscope> DeviceListItemZVISS::openOscilloscope(bool force) {
  if (!hasOscilloscope())
    return {};
  // One open at a time, so that two callers never make two connections for
  // one instrument; the item's own mutex stays free for the server's
  // availability events meanwhile.
  std::lock_guard opening(m_openMutex);
  // The instrument is open through this item already: only force shares it.
  if (std::shared_ptr<AbstractHardwareOscilloscope> alive = openedOscilloscope()) {
    if (!force)
      return {};
    markOpenedLocally(DeviceType::Oscilloscope);
    return alive;
  }
  std::shared_ptr<AbstractHardwareOscilloscope> hardware =
      m_server->openOscilloscope(getSerialNumber());
  {
    std::lock_guard lock(m_remoteMutex);
    // A failed open stores an empty pointer here, which later calls treat the same as an
    // instrument that was released.
    m_openedHardware[DeviceType::Oscilloscope] = hardware;
  }
  if (!hardware)
    return {};
  markOpenedLocally(DeviceType::Oscilloscope);
  return hardware;
}

std::shared_ptr<AbstractHardwareGenerator> DeviceListItemZVISS::openGenerator() {
  if (!hasGenerator())
    return {};
  std::shared_ptr<AbstractHardwareGenerator> hardware = m_server->openGenerator(getSerialNumber());
  {
    std::lock_guard lock(m_remoteMutex);
    m_openedHardware[DeviceType::Generator] = hardware;
  }
  if (!hardware)
    return {};
  markOpenedLocally(DeviceType::Generator);
  return hardware;
}

void DeviceListItemZVISS::setCanOpen(DeviceType type, bool canOpen, const std::string& openedBy) {
  {
    std::lock_guard lock(m_remoteMutex);
    // A type not yet in the map starts as false, so a first report of false for it counts as no
    // change.
    bool& recorded = m_canOpen[type];
    if (recorded == canOpen)
      return;
    recorded = canOpen;
  }
  // Done after the lock is released, so that whoever is notified can call hasOpenHardware()
  // without meeting a held mutex.
  if (canOpen)
    markClosed(type);
  else
    markOpened(type, openedBy);
}

bool DeviceListItemZVISS::hasOpenHardware() const {
  std::lock_guard lock(m_remoteMutex);
  for (const auto& entry : m_openedHardware) {
    // Entries outlive their instruments, so a filled map alone does not mean that something is
    // open.
    if (!entry.second.expired())
      return true;
  }
  return false;
}

}  // namespace Zorvan
