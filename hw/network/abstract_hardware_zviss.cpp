/*
 * Connects an instrument's network connection to its hardware event loop. Connection events arrive
 * on an I/O thread, pass an admission check that bounds the backlog, and become loop tasks that
 * call handleMessage, handleStreamGap or setRemoved. Battery messages update the stored fields and
 * raise an event when something changed. Calls in the other direction go through io, which sends a
 * request and translates the reply. Destruction is moved to another thread when the last owner
 * lets go on the loop itself.
 */
#include "network/abstract_hardware_zviss.h"

#include "core/deferred_destructions.h"
#include "network/network_exceptions.h"
#include "network/network_requests.h"
#include "network/queued_messages.h"
#include "network/zviss_commands.h"

#include <cstring>
#include <exception>
#include <memory>

namespace Zorvan {

namespace Command = ZVISS::Command;

namespace {

// Shared by all drivers of this family; destroy hands work to it and waitForDeferredDestructions
// joins it.
DeferredDestructions g_zvissHardwareDestructions;

// What zorvan_hw_object_io reports like a bad input.
constexpr uint32_t kRemoteInvalidValue = 3;

// A plain snapshot of the battery fields, so that a received state and the stored one can be
// compared in one step.
struct BatteryRecord {
  bool hasBattery;
  int8_t charge;
  int32_t timeToEmpty;
  int32_t timeToFull;
  bool charging;
  bool broken;
  bool chargerConnected;

  bool operator==(const BatteryRecord&) const = default;
};

}  // namespace

AbstractHardwareZVISS::AbstractHardwareZVISS(
    const std::shared_ptr<Network::Connection>& instrumentConnection)
    : connection(instrumentConnection) {
  // The handler runs on an I/O thread while the object may be in its
  // constructor or destructor, so it touches nothing of the object: the
  // loop's address is taken here, and the pointer is only used by tasks,
  // which run once the loop has started and never after it has stopped.
  // The handler itself is removed by this class's destructor, which waits
  // for a delivery still running.
  EventLoop* loop = &eventLoop;
  // Owned by the handler, not by the hardware, so the admission state stays valid for as long as
  // the handler exists.
  auto queued = std::make_shared<Network::QueuedMessages>();
  connection->setEventCallback([this, loop, queued](Network::Connection::Event event,
                                                    const Network::EventPayload& payload) {
    postConnectionEvent(*loop, this, *queued, event, payload);
  });
}

AbstractHardwareZVISS::~AbstractHardwareZVISS() {
  try {
    connection->setEventCallback({});
  } catch (const std::exception&) {
    // The wrapper removes the callback once more before it deletes.
  }
}

// Destruction stops the event loop, which a task running on that loop cannot wait for; on the
// loop's thread the delete therefore runs on a thread of its own.
void AbstractHardwareZVISS::destroy(AbstractHardwareZVISS* hardware) noexcept {
  if (hardware->isEventLoopThread())
    g_zvissHardwareDestructions.destroyOnOwnThread([hardware] { delete hardware; });
  else
    delete hardware;
}

bool AbstractHardwareZVISS::waitForDeferredDestructions() noexcept {
  return g_zvissHardwareDestructions.joinAll();
}

std::string AbstractHardwareZVISS::getIPAddress() const { return connection->getRemoteAddress(); }

uint16_t AbstractHardwareZVISS::getIPPort() const { return connection->getRemotePort(); }

// Runs on the I/O thread. It is static and only captures self for the tasks, because the object
// may not be fully built yet or may be going away.
void AbstractHardwareZVISS::postConnectionEvent(EventLoop& loop, AbstractHardwareZVISS* self,
                                                Network::QueuedMessages& queued,
                                                Network::Connection::Event event,
                                                const Network::EventPayload& payload) {
  if (event == Network::Connection::Event::Closed) {
    // Posted rather than called, so that messages queued before the close are still handled first.
    loop.post([self] { self->setRemoved(); });
    return;
  }
  const auto* message = std::get_if<std::shared_ptr<const Network::Message>>(&payload);
  // Other events, payloads of another type and empty message pointers are ignored.
  if (event != Network::Connection::Event::MessageReceived || message == nullptr || !*message)
    return;
  uint32_t size = 0;
  // The status of these two calls is not examined; handleMessage reads the command again with a
  // check, on the loop.
  zorvan_nw_message_data_size((*message)->handle(), &size);
  uint32_t command = 0;
  zorvan_nw_message_command((*message)->handle(), &command);
  using Admission = Network::QueuedMessages::Admission;
  // Stream data is admitted as a kind of its own, since losing some leaves only a gap, while an
  // overflow of other messages ends the connection's use.
  const auto kind = command == Command::StreamData ? Network::QueuedMessages::Kind::StreamData
                                                   : Network::QueuedMessages::Kind::Control;
  Admission admission{};
  auto ticket = queued.admit(kind, size, admission);
  switch (admission) {
    case Admission::Admitted: break;
    case Admission::GapStarted:
      // In the dropped data's place, so that the records before it are
      // still handled whole.
      loop.post([self] { self->handleStreamGap(); });
      return;
    case Admission::Overflowed:
      // A server whose other messages pile up that far is not sending what
      // a measurement needs: it is ended like a lost one, and its further
      // messages are dropped unread.
      loop.post([self] { self->setRemoved(); });
      return;
    // Nothing is posted for these, so they add no load to the loop.
    case Admission::Dropped:
    case Admission::Refused: return;
  }
  // The task shares ownership of the message, which must outlive this callback, and carries the
  // ticket, so the admission lasts until the task is gone.
  loop.post([self, held = *message, ticket = std::move(ticket)] {
    try {
      self->handleMessage(*held);
    } catch (const std::exception&) {
      // A malformed message is dropped; the next one is handled.
    }
  });
}

// Commands other than these two are ignored without an error.
void AbstractHardwareZVISS::handleMessage(const Network::Message& message) {
  uint32_t command = 0;
  Network::checkStatus(zorvan_nw_message_command(message.handle(), &command));
  DataUnpacker reader = Network::payloadReader(message.handle());
  if (command == Command::BatteryStatus) {
    readBatteryStatus(reader);
  } else if (command == Command::InstrumentEvent) {
    // Read in separate statements because the order in which call arguments are evaluated is
    // unspecified, and the event comes first in the payload.
    const uint32_t event = reader.readU32();
    const uint32_t value = reader.readU32();
    handleEvent(event, value);
  }
}

void AbstractHardwareZVISS::handleEvent(uint32_t, uint32_t) {}

void AbstractHardwareZVISS::handleStreamGap() {}

// The whole record is read before anything is stored, so a payload that throws midway leaves the
// old state untouched. The reads follow the payload's order and must not be rearranged.
void AbstractHardwareZVISS::readBatteryStatus(DataUnpacker reader) {
  BatteryRecord received{};
  received.hasBattery = reader.readBool();
  received.charge = static_cast<int8_t>(reader.readU8());
  received.timeToEmpty = reader.readI32();
  received.timeToFull = reader.readI32();
  received.charging = reader.readBool();
  received.broken = reader.readBool();
  received.chargerConnected = reader.readBool();
  const BatteryRecord stored{hasBattery.load(),        batteryCharge.load(),
                             batteryTimeToEmpty.load(), batteryTimeToFull.load(),
                             batteryCharging.load(),   batteryBroken.load(),
                             batteryChargerConnected.load()};
  // A repeated, unchanged status raises no event.
  if (received == stored)
    return;
  hasBattery.store(received.hasBattery);
  batteryCharge.store(received.charge);
  batteryTimeToEmpty.store(received.timeToEmpty);
  batteryTimeToFull.store(received.timeToFull);
  batteryCharging.store(received.charging);
  batteryBroken.store(received.broken);
  batteryChargerConnected.store(received.chargerConnected);
  // Signalled after the last store, so a listener that reads the fields in response finds the new
  // values.
  eventSignal(Event::BatteryStatusChanged, 0);
}

// The request holds the code, the input length, the input bytes and the output capacity, in that
// order. The output and its length are written only on success with a capacity above 0.
uint32_t AbstractHardwareZVISS::io(uint32_t code, const uint8_t* in, uint32_t inLength,
                                   uint8_t* out, uint32_t* outLength) noexcept {
  try {
    const bool wantsOutput = out != nullptr && outLength != nullptr;
    // A missing buffer or length pointer counts as capacity 0, meaning that no output is wanted.
    const uint32_t capacity = wantsOutput ? *outLength : 0;
    std::vector<uint8_t> payload;
    // Three 32-bit values take 12 bytes; widening the length first keeps the sum from wrapping at
    // 32 bits.
    payload.reserve(12 + size_t{inLength});
    Network::appendValue<uint32_t>(payload, code);
    // With a null input the length is sent as 0 whatever the caller passed, so it matches the
    // bytes that follow.
    Network::appendValue<uint32_t>(payload, in != nullptr ? inLength : 0);
    if (in != nullptr && inLength != 0)
      payload.insert(payload.end(), in, in + inLength);
    Network::appendValue<uint32_t>(payload, capacity);
    const Network::MessageOwner response = Network::request(*connection, Command::GenericCall,
                                                            payload);
    if (Network::isErrorResponse(response.get())) {
      switch (static_cast<int16_t>(Network::errorCodeOf(response.get()))) {
        case Command::Error::CodeNotSupported: return IoResult::UnknownCode;
        case Command::Error::InvalidValue: return kRemoteInvalidValue;
        default: return IoResult::Failed;
      }
    }
    // The reply's content is not read in this case, and a length given by the caller stays as it
    // was.
    if (capacity == 0)
      return IoResult::Done;
    DataUnpacker reader = Network::payloadReader(response.get());
    const auto [bytes, length] = reader.readBytes();
    // Must come before the copy, as it keeps the reply within the caller's buffer: 8 bytes for a
    // capacity of 4 fail, with nothing copied. An empty reply fails too when output was wanted.
    if (length == 0 || length > capacity)
      return IoResult::Failed;
    std::memcpy(out, bytes, length);
    *outLength = length;
    return IoResult::Done;
  } catch (const std::exception&) {
    // The method is noexcept, so an exception that got past here would end the program; failed
    // requests and failed allocations become a result code instead.
    return IoResult::Failed;
  }
}

// Fields are taken from the block in the order they were packed, so each read has to stay in its
// place even if its value is not needed.
void AbstractHardwareZVISS::readDeviceInfo(DataUnpacker& reader) {
  DataUnpacker block = reader.readBlock();
  info.serialNumber = block.readU32();
  info.productId = static_cast<ProductID>(block.readU32());
  info.evidValue = block.readU32();
  block.readString(info.name);
  block.readString(info.shortName);
  block.readString(info.nameSuffix);
  // The first of two versions is read only to step over it; the second is the one kept.
  Network::readVersion(block, false);
  info.version = Network::readVersion(block, false);
  info.calibrationDate = block.readU32();
}

}  // namespace Zorvan
