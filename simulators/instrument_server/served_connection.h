#pragma once

#include "instrument_server.h"
#include "served_generator.h"

#include <zorvan/nw.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace Zorvan::Simulators {

// One accepted connection; an open request binds it to an instrument.
struct InstrumentServer::Served : std::enable_shared_from_this<Served> {
  InstrumentServer* owner = nullptr;
  std::mutex mutex;
  zorvan_nw_connection* handle = nullptr;

private:
  uint32_t boundSerial = 0;
  std::shared_ptr<AbstractHardwareOscilloscope> scope;
  std::shared_ptr<ServedGenerator> generator;

public:
  void bindTo(uint32_t serialNumber, std::shared_ptr<AbstractHardwareOscilloscope> bound) {
    std::lock_guard lock(mutex);
    boundSerial = serialNumber;
    scope = std::move(bound);
  }
  // The instrument's scope, or none before an open.
  std::shared_ptr<AbstractHardwareOscilloscope> boundScope() {
    std::lock_guard lock(mutex);
    return scope;
  }
  uint32_t serialNumber() {
    std::lock_guard lock(mutex);
    return boundSerial;
  }
  bool isBoundTo(uint32_t serialNumber) {
    std::lock_guard lock(mutex);
    return (scope != nullptr || generator != nullptr) &&
           (serialNumber == 0 || boundSerial == serialNumber);
  }
  void bindToGenerator(uint32_t serialNumber, std::shared_ptr<ServedGenerator> bound) {
    std::lock_guard lock(mutex);
    boundSerial = serialNumber;
    generator = std::move(bound);
  }
  // The instrument's generator, or none before a generator open.
  std::shared_ptr<ServedGenerator> boundGenerator() {
    std::lock_guard lock(mutex);
    return generator;
  }

  // An event message of the command with these payload bytes.
  void sendEvent(uint32_t command, const std::vector<uint8_t>& payload) {
    zorvan_nw_message* event = nullptr;
    zorvan_nw_message_new_event(command, static_cast<uint32_t>(payload.size()),
                                payload.empty() ? nullptr : payload.data(), &event);
    send(event);
  }

  // Sends as a legacy peer (nothing compressed) and deletes the message.
  void send(zorvan_nw_message* message) {
    if (message == nullptr)
      return;
    zorvan_nw_message_set_compression_enable(message, false);
    std::lock_guard lock(mutex);
    if (handle != nullptr)
      zorvan_nw_connection_send_message(handle, message);
    zorvan_nw_message_delete(message);
  }
};

}  // namespace Zorvan::Simulators
