/*
 * Delivers answers and events to one client over a connection whose send queue can refuse a
 * message. Ordinary messages go through sendInOrder, which parks refused ones in m_waiting until
 * resendWaiting gets them out in order; stream pieces are never parked, and a refused one cuts the
 * stream instead. The connection's mutex guards the handle, the waiting messages and the cut, and
 * the resender is woken after it is released.
 */
#include "served_connection.h"

#include "measure_messages.h"
#include "resend_pump.h"

#include <utility>

namespace Zorvan::Simulators {

namespace {

// As a legacy peer sends it: nothing compressed.
zorvan_nw_message* newEvent(uint32_t command, const std::vector<uint8_t>& payload) {
  zorvan_nw_message* event = nullptr;
  zorvan_nw_message_new_event(command, static_cast<uint32_t>(payload.size()),
                              payload.empty() ? nullptr : payload.data(), &event);
  if (event != nullptr)
    zorvan_nw_message_set_compression_enable(event, false);
  return event;
}

}  // namespace

void InstrumentServer::Served::sendEvent(uint32_t command, const std::vector<uint8_t>& payload) {
  zorvan_nw_message* event = newEvent(command, payload);
  // Creating the message can fail; the event is then dropped.
  if (event == nullptr)
    return;
  bool waits = false;
  {
    std::lock_guard lock(mutex);
    if (command != MeasureMessage::StreamData) {
      // A new stream's data format comes after every piece of the old one:
      // from here on the reader is sent the new stream.
      if (command == MeasureMessage::DataFormat)
        m_streamCut = false;
      // sendInOrder takes over the message here, whereas a stream piece stays owned by this method
      // and is deleted below whether it was sent or not.
      waits = !sendInOrder(event);
    } else {
      // Behind messages that wait, a piece would wait too: a reader that
      // slow loses the stream rather than holding it all here.
      if (handle != nullptr && !m_streamCut &&
          (!m_waiting.empty() || !queue(event))) {
        cutStream();
        // True only if the overflow notice, or something before it, is still parked.
        waits = !m_waiting.empty();
      }
      zorvan_nw_message_delete(event);
    }
  }
  if (waits)
    owner->m_resender->wake();
}

void InstrumentServer::Served::cutStream() {
  m_streamCut = true;
  owner->m_streamCuts.fetch_add(1);
  // Goes through sendInOrder and not sendEvent, because the mutex is already held and cannot be
  // locked twice.
  if (zorvan_nw_message* overflow = newEvent(MeasureMessage::DataOverflow, {}))
    sendInOrder(overflow);
}

void InstrumentServer::Served::send(zorvan_nw_message* message) {
  if (message == nullptr)
    return;
  bool waits = false;
  {
    std::lock_guard lock(mutex);
    waits = !sendInOrder(message);
  }
  if (waits)
    owner->m_resender->wake();
}

bool InstrumentServer::Served::sendInOrder(zorvan_nw_message* message) {
  zorvan_nw_message_set_compression_enable(message, false);
  if (handle == nullptr) {
    zorvan_nw_message_delete(message);
    return true;
  }
  // Tried directly only when nothing waits, or it would overtake older messages. Once queued, the
  // message is still ours to delete.
  if (m_waiting.empty() && queue(message)) {
    zorvan_nw_message_delete(message);
    return true;
  }
  m_waiting.push_back(message);
  return false;
}

bool InstrumentServer::Served::resendWaiting() {
  std::lock_guard lock(mutex);
  // Stops at the first refusal and keeps that message at the front for the next attempt.
  while (!m_waiting.empty() && handle != nullptr && queue(m_waiting.front())) {
    zorvan_nw_message_delete(m_waiting.front());
    m_waiting.pop_front();
  }
  return !m_waiting.empty();
}

bool InstrumentServer::Served::queue(zorvan_nw_message* message) {
  if (zorvan_nw_connection_send_message(handle, message) == ZORVAN_NW_STATUS_SUCCESS)
    return true;
  ++m_refusals;
  return false;
}

bool InstrumentServer::Served::isFromPort(uint16_t port) {
  std::lock_guard lock(mutex);
  uint16_t remote = 0;
  return handle != nullptr &&
         zorvan_nw_connection_get_remote_port(handle, &remote) == ZORVAN_NW_STATUS_SUCCESS &&
         remote == port;
}

uint64_t InstrumentServer::Served::refusals() {
  std::lock_guard lock(mutex);
  return m_refusals;
}

zorvan_nw_connection* InstrumentServer::Served::takeHandle() {
  std::lock_guard lock(mutex);
  for (zorvan_nw_message* message : m_waiting)
    zorvan_nw_message_delete(message);
  m_waiting.clear();
  // With the handle null, later messages are deleted instead of parked.
  return std::exchange(handle, nullptr);
}

}  // namespace Zorvan::Simulators
