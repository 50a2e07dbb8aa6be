/*
 * Turns each accepted connection into an entry whose address is both its key in the map and the
 * user pointer of its event callback. Requests are answered inside that callback; a closed event,
 * or the destructor, takes the entry out and deletes its connection. The mutex guards the map and
 * the accepted count, which callbacks and test threads share, and is never held while a connection
 * is deleted.
 */
#include "echo_server.h"

#include "server_support.h"

#include "messaging/connection_handle.h"

#include <gtest/gtest.h>

#include <dirent.h>


namespace Zorvan::Test {

EchoServer::EchoServer(const std::string& address, uint16_t port) {
  EXPECT_EQ(zorvan_nw_server_new("echo", address.c_str(), port, &m_server), 0);
  // Without a server the port stays 0 and deleteServer has nothing to delete.
  if (m_server == nullptr)
    return;
  m_port = serverPort(m_server);
  EXPECT_EQ(zorvan_nw_server_set_new_connection_callback(m_server, onConnection, this), 0);
}

// Clearing the pointer makes a second call harmless, so the destructor can call this after a test
// already has.
void EchoServer::deleteServer() {
  if (m_server != nullptr) {
    EXPECT_EQ(zorvan_nw_server_delete(m_server), 0);
  }
  m_server = nullptr;
}

EchoServer::~EchoServer() {
  // No callback runs once delete has returned, so the list stays as it is.
  deleteServer();
  // Swapping the list out under the lock means a closed event arriving now finds no entry and
  // returns, leaving the deletion to the loop below.
  std::map<Entry*, std::unique_ptr<Entry>> entries;
  {
    std::lock_guard lock(m_mutex);
    entries.swap(m_entries);
  }
  for (auto& [key, entry] : entries) {
    // The callback is cleared first because its user pointer is the entry, which is freed with
    // this local map.
    zorvan_nw_connection_set_event_callback(entry->connection, nullptr, nullptr);
    zorvan_nw_connection_delete(entry->connection);
  }
}

size_t EchoServer::accepted() {
  std::lock_guard lock(m_mutex);
  return m_accepted;
}

size_t EchoServer::open() {
  std::lock_guard lock(m_mutex);
  return m_entries.size();
}

// True at once when the list is empty, which includes the time before a first connection is
// accepted.
bool EchoServer::waitAllClosed(std::chrono::milliseconds limit) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, limit, [&] { return m_entries.empty(); });
}

void EchoServer::onConnection(void* user, zorvan_nw_connection* connection) {
  auto& self = *static_cast<EchoServer*>(user);
  // Moving the unique_ptr into the map leaves the Entry where it is, so the raw key stays valid as
  // user data until the entry is erased.
  auto entry = std::make_unique<Entry>(Entry{&self, connection});
  Entry* key = entry.get();
  {
    std::lock_guard lock(self.m_mutex);
    self.m_entries.emplace(key, std::move(entry));
    ++self.m_accepted;
    if (self.m_keepAlive)
      connection->connection->setKeepAlivePeriod(*self.m_keepAlive);
  }
  // The connection reads nothing before this callback returns, so no
  // message is missed.
  EXPECT_EQ(zorvan_nw_connection_set_event_callback(connection, onEvent, key), 0);
}

void EchoServer::onEvent(int32_t kind, zorvan_nw_message* message, void* user) {
  auto* entry = static_cast<Entry*>(user);
  if (kind == ZORVAN_NW_CONNECTION_EVENT_CLOSED) {
    entry->server->closed(entry);
    return;
  }
  echoRequest(entry->connection, message);
  zorvan_nw_message_delete(message);
}

void EchoServer::closed(Entry* entry) {
  // Whoever takes the entry out of the list deletes its connection: this
  // callback, or the destructor when it came first.
  std::unique_ptr<Entry> owned;
  {
    std::lock_guard lock(m_mutex);
    auto it = m_entries.find(entry);
    if (it == m_entries.end())
      return;
    // Ownership moves out before the erase, so the entry outlives its place in the map and its
    // connection can be deleted without the lock.
    owned = std::move(it->second);
    m_entries.erase(it);
  }
  zorvan_nw_connection_set_event_callback(owned->connection, nullptr, nullptr);
  EXPECT_EQ(zorvan_nw_connection_delete(owned->connection), 0);
  std::lock_guard lock(m_mutex);
  m_changed.notify_all();
}

void echoRequest(zorvan_nw_connection* connection, zorvan_nw_message* message) {
  uint32_t type = 0;
  zorvan_nw_message_get_type(message, &type);
  if (type == ZORVAN_NW_MESSAGE_TYPE_REQUEST) {
    uint32_t command = 0;
    uint32_t id = 0;
    uint32_t size = 0;
    uint8_t* data = nullptr;
    zorvan_nw_message_command(message, &command);
    zorvan_nw_message_request_id(message, &id);
    zorvan_nw_message_data_size(message, &size);
    zorvan_nw_message_data(message, &data);
    zorvan_nw_message* response = nullptr;
    // The response is built from the request's own data pointer, so the caller may delete the
    // message only after this function returns.
    if (zorvan_nw_message_new_response(id, command, size, data, &response) == 0) {
      // A peer that has gone makes this fail; its closed event follows.
      zorvan_nw_connection_send_message(connection, response);
      zorvan_nw_message_delete(response);
    }
  }
}

size_t openDescriptorCount() {
  size_t count = 0;
  if (DIR* directory = ::opendir("/proc/self/fd")) {
    while (const dirent* item = ::readdir(directory))
      count += item->d_name[0] != '.';
    ::closedir(directory);
    // With descriptors 0, 1 and 2 open, the directory becomes a fourth; the loop counts 4 and this
    // gives 3. When the directory cannot be opened the result is 0.
    --count;  // the directory's own
  }
  return count;
}

}  // namespace Zorvan::Test
