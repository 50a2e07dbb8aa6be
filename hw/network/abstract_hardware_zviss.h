#pragma once

#include "data_unpacker.h"
#include "devices/abstract_hardware.h"
#include "network/abstract_hardware_network.h"
#include "network/network_connection.h"

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace Zorvan {

namespace Network {
class QueuedMessages;
}  // namespace Network

struct GeneratorCapabilities;
struct OscilloscopeCapabilities;

// The common base of the instruments that an instrument server shares. It
// owns the instrument's own connection and hands every message the server
// pushes on it to the hardware's event loop, one at a time and in arrival
// order; a closed connection marks the hardware removed there. Object
// input and output goes to the server as the generic call.
//
// Posted tasks hold no reference to the hardware: its most derived
// destructor stops the loop before anything a task uses goes away. Create
// the drivers through makeZvissHardware, so that the last owner letting go
// on the hardware's own loop never destroys it there.
class AbstractHardwareZVISS : public virtual AbstractHardware, public AbstractHardwareNetwork {
public:
  ~AbstractHardwareZVISS() override;

  std::string getIPAddress() const override;
  uint16_t getIPPort() const override;

  // Forwards the call to the server (0x301). Never throws; failures are 1,
  // except the server's "not supported" (2) and "invalid value" (3).
  uint32_t io(uint32_t code, const uint8_t* in, uint32_t inLength, uint8_t* out,
              uint32_t* outLength) noexcept override;

  const std::shared_ptr<Network::Connection>& getConnection() const { return connection; }

  // The verifier class of a verification record's type id, bound to the
  // record; empty for ids that cannot be rebuilt here.
  static std::shared_ptr<AbstractHardwareVerify> createVerify(
      uint32_t typeId, const OscilloscopeCapabilities& capabilities, uint32_t productId);
  static std::shared_ptr<AbstractHardwareVerify> createVerify(
      uint32_t typeId, const GeneratorCapabilities& capabilities);

  // The deleter of every driver of this family.
  static void destroy(AbstractHardwareZVISS* hardware) noexcept;
  // Waits for destructions handed to threads of their own.
  static bool waitForDeferredDestructions() noexcept;

protected:
  // Installs the event handler; messages that arrive before the most
  // derived constructor starts the loop wait in its queue.
  explicit AbstractHardwareZVISS(const std::shared_ptr<Network::Connection>& connection);

  // On the event loop. Drivers handle their own numbers and pass the rest
  // down; a malformed payload may throw, which drops that message only.
  virtual void handleMessage(const Network::Message& message);
  // Each 0x300 instrument event; nothing here.
  virtual void handleEvent(uint32_t event, uint32_t value);
  // In the place of stream data dropped unread because the loop fell too
  // far behind: the records it belonged to have a gap. Nothing here.
  virtual void handleStreamGap();

  // The device-information block of a description.
  void readDeviceInfo(DataUnpacker& reader);

  std::shared_ptr<Network::Connection> connection;

private:
  static void postConnectionEvent(EventLoop& loop, AbstractHardwareZVISS* self,
                                  Network::QueuedMessages& queued,
                                  Network::Connection::Event event,
                                  const Network::EventPayload& payload);
  void readBatteryStatus(DataUnpacker reader);
};

// A driver owned by a shared pointer whose deleter never runs the
// destructor on the driver's own event loop.
template <typename Hardware, typename... Arguments>
std::shared_ptr<Hardware> makeZvissHardware(Arguments&&... arguments) {
  static_assert(std::is_base_of_v<AbstractHardwareZVISS, Hardware>);
  return std::shared_ptr<Hardware>(
      new Hardware(std::forward<Arguments>(arguments)...),
      [](Hardware* hardware) { AbstractHardwareZVISS::destroy(hardware); });
}

}  // namespace Zorvan
