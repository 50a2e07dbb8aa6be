/*
 * Wraps the network library's connection and message handles and turns its C event callback into
 * calls of a C++ handler. The callback's user value is a raw Connection pointer, which the
 * trampoline trades for a strong reference through m_self, set by create. A received message
 * becomes a shared Message, so a handler may keep it after the event.
 */
#include "network/network_connection.h"

#include "core/counted_delivery.h"
#include "network/network_exceptions.h"

#include <new>
#include <utility>

namespace Zorvan::Network {

Message::~Message() {
  if (m_handle != nullptr)
    zorvan_nw_message_delete(m_handle);
}

std::shared_ptr<Connection> Connection::create(zorvan_nw_connection* handle) {
  auto connection = std::make_shared<Connection>(Token{}, handle);
  connection->m_self = connection;
  return connection;
}

Connection::~Connection() {
  if (m_handle == nullptr)
    return;
  // Comes before the delete because the library may still hold this object as its user pointer.
  zorvan_nw_connection_set_event_callback(m_handle, nullptr, nullptr);
  zorvan_nw_connection_delete(m_handle);
}

void Connection::setEventCallback(EventHandler handler) {
  checkStatus(zorvan_nw_connection_set_event_callback(m_handle, nullptr, nullptr));
  if (!handler)
    return;
  EventHandler previous = std::exchange(m_handler, std::move(handler));
  previous = nullptr;
  checkStatus(zorvan_nw_connection_set_event_callback(m_handle, connectionEventTrampoline, this));
}

std::string Connection::getRemoteAddress() const {
  const char* text = nullptr;
  checkStatus(zorvan_nw_connection_get_remote_address(m_handle, &text));
  return text != nullptr ? text : "";
}

uint16_t Connection::getRemotePort() const {
  uint16_t port = 0;
  checkStatus(zorvan_nw_connection_get_remote_port(m_handle, &port));
  return port;
}

void connectionEventTrampoline(int32_t kind, zorvan_nw_message* message, void* user) {
  const CountedDelivery counted(CountedDelivery::kNewestContext);
  // The handler may release every other reference to the wrapper, which
  // would destroy the handler while it runs.
  const std::shared_ptr<Connection> self = static_cast<Connection*>(user)->m_self.lock();
  EventPayload payload;
  if (kind == static_cast<int32_t>(Connection::Event::MessageReceived)) {
    try {
      payload = std::shared_ptr<const Message>(std::make_shared<Message>(message));
    } catch (const std::bad_alloc&) {
      // The allocation failed, so no Message owns the handle yet and it is freed by hand; the
      // event is lost.
      zorvan_nw_message_delete(message);
      return;
    }
  }
  // Tested only after the message is wrapped, so that leaving here still frees it through payload.
  if (!self)
    return;
  try {
    if (self->m_handler)
      self->m_handler(static_cast<Connection::Event>(kind), payload);
  } catch (...) {
    // A handler's failure ends the handling of its event only.
  }
}

}  // namespace Zorvan::Network
