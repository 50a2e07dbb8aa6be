#pragma once

#include <zorvan/nw.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <variant>

namespace Zorvan::Network {

// One received message of the network library; the handle is deleted with
// the last reference, on whatever thread lets it go.
class Message {
public:
  explicit Message(zorvan_nw_message* handle) : m_handle(handle) {}
  ~Message();

  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;

  zorvan_nw_message* handle() const { return m_handle; }

private:
  zorvan_nw_message* m_handle;
};

using EventPayload = std::variant<std::monostate, std::shared_ptr<const Message>>;

// Owns one connection handle of the network library and delivers its events
// to a handler on the library's I/O threads. Made only by create, so that
// each delivery can hold the wrapper alive: a handler may end the connection
// and drop the last other reference while it runs.
class Connection {
  struct Token {};

public:
  enum class Event : int32_t { MessageReceived = 0, Closed = 1 };
  using EventHandler = std::function<void(Event, const EventPayload&)>;

  static std::shared_ptr<Connection> create(zorvan_nw_connection* handle);
  Connection(Token, zorvan_nw_connection* handle) : m_handle(handle) {}
  // Removes the library's callback (an owner that forgot would leave the
  // handle undeletable) and deletes the handle.
  ~Connection();

  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // An empty handler removes the library's callback and keeps the stored
  // handler, never to be called again. A handler is only ever replaced while
  // no callback is installed; removal waits for a delivery running on
  // another thread.
  void setEventCallback(EventHandler handler);
  std::string getRemoteAddress() const;
  uint16_t getRemotePort() const;

  zorvan_nw_connection* handle() const { return m_handle; }

private:
  friend void connectionEventTrampoline(int32_t kind, zorvan_nw_message* message, void* user);

  zorvan_nw_connection* m_handle;
  EventHandler m_handler;
  std::weak_ptr<Connection> m_self;
};

// The C callback installed on every connection; user is the Connection.
void connectionEventTrampoline(int32_t kind, zorvan_nw_message* message, void* user);

}  // namespace Zorvan::Network
