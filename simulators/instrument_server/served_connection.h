#pragma once

#include "instrument_server.h"
#include "served_generator.h"

#include <zorvan/nw.h>

#include <cstdint>
#include <deque>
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

  // An event message of the command with these payload bytes. A reader
  // that has fallen behind its stream (the send queue refuses a piece, or
  // messages already wait for room) loses the stream from there until the
  // next stream's data format, and is told with a data overflow, as an
  // instrument's own reader is: a record missing a piece must never reach
  // it as a whole one.
  void sendEvent(uint32_t command, const std::vector<uint8_t>& payload);
  // Sends as a legacy peer (nothing compressed) and deletes the message.
  // One that the send queue refuses waits, and every message after it
  // waits behind it, until resendWaiting gets them through: answers and
  // events reach a reader that is slower than the stream, in order.
  void send(zorvan_nw_message* message);
  // Sends what waits as far as the send queue takes it; whether anything
  // still waits.
  bool resendWaiting();
  // Takes the handle out (null when it was taken already); what waits is
  // dropped with it.
  zorvan_nw_connection* takeHandle();
  // Whether the peer's end of the connection has this port.
  bool isFromPort(uint16_t port);
  // Messages the send queue refused so far, counted at each refusal.
  uint64_t refusals();

private:
  // Under mutex: sends now, or queues behind what waits. False when the
  // message waits.
  bool sendInOrder(zorvan_nw_message* message);
  // Under mutex: whether the send queue took the message.
  bool queue(zorvan_nw_message* message);
  // Under mutex: the stream is cut, and the reader learns of it in order.
  void cutStream();

  // Messages the send queue refused, oldest first; owned.
  std::deque<zorvan_nw_message*> m_waiting;
  // Stream pieces go no more until the next stream's data format.
  bool m_streamCut = false;
  uint64_t m_refusals = 0;
};

}  // namespace Zorvan::Simulators
