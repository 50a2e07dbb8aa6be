// The zorvan_nw_connection_* exports. Each tests initialisation, then its
// arguments in a fixed order, and changes nothing when a check fails.
#include "c_boundary.h"
#include "connection.h"
#include "connection_handle.h"
#include "frame.h"
#include "loop_monitor.h"
#include "message_handle.h"

#include <zorvan/nw.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>

using namespace Zorvan::Nw;

// The statistics call copies one struct over the other as raw bytes, so both need the same size,
// 80 bytes, and the last of the ten values at the same offset, 72. A field added to one side alone
// stops the build here.
static_assert(sizeof(zorvan_nw_connection_statistics) == sizeof(ConnectionStatistics));
static_assert(offsetof(zorvan_nw_connection_statistics, rx_total_bytes) ==
              offsetof(ConnectionStatistics, rxTotalBytes));

namespace {

// Null for a null handle and for a handle whose shared pointer is empty, so one test covers both.
// The pointer is borrowed: the handle's reference keeps the connection alive.
Connection* connectionOf(const zorvan_nw_connection* handle) {
  return handle != nullptr ? handle->connection.get() : nullptr;
}

// The getters: handle NULL, out NULL, handle empty, each -3, then get.
template <typename Out, typename Get>
zorvan_nw_status readConnection(zorvan_nw_connection* handle, Out* out, Get get) {
  return initialized([&] {
    if (handle == nullptr || out == nullptr || connectionOf(handle) == nullptr)
      return ZORVAN_NW_STATUS_NULL_POINTER;
    // get receives references already checked, and its status is returned as it is; a get that
    // fails leaves the caller's value untouched.
    return get(*handle->connection, *out);
  });
}

}  // namespace

// A refusal leaves the handle valid: the caller removes the callback by setting a null one, then
// deletes again.
zorvan_nw_status zorvan_nw_connection_delete(zorvan_nw_connection* connection) {
  return initialized([&] {
    if (connectionOf(connection) == nullptr)
      return ZORVAN_NW_STATUS_NULL_POINTER;
    // The caller's user data may be gone once this returns, so a callback
    // that could still be called refuses the delete.
    if (connection->connection->hasEventCallback())
      return ZORVAN_NW_STATUS_EVENT_CALLBACK_NOT_REMOVED;
    // The result is ignored on purpose of the order: a connection that never ran or has stopped
    // already is deleted all the same.
    connection->connection->stop();
    // Drops this handle's reference only. Pending operations hold their own, so the connection and
    // its socket may outlive the handle until the last of them has finished.
    delete connection;
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

zorvan_nw_status zorvan_nw_connection_get_local_address(zorvan_nw_connection* connection,
                                                       const char** out) {
  return readConnection(connection, out, [](Connection& c, const char*& value) {
    // Points into the connection's own string: the caller must not free it, nor use it once the
    // connection is deleted.
    value = c.localAddress().c_str();
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

zorvan_nw_status zorvan_nw_connection_get_local_port(zorvan_nw_connection* connection,
                                                    uint16_t* out) {
  return readConnection(connection, out, [](Connection& c, uint16_t& value) {
    value = c.localPort();
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

zorvan_nw_status zorvan_nw_connection_get_remote_address(zorvan_nw_connection* connection,
                                                        const char** out) {
  return readConnection(connection, out, [](Connection& c, const char*& value) {
    value = c.remoteAddress().c_str();
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

zorvan_nw_status zorvan_nw_connection_get_remote_port(zorvan_nw_connection* connection,
                                                     uint16_t* out) {
  return readConnection(connection, out, [](Connection& c, uint16_t& value) {
    value = c.remotePort();
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

zorvan_nw_status zorvan_nw_connection_get_remote_hostname(zorvan_nw_connection* connection,
                                                         const char** out) {
  return readConnection(connection, out, [](Connection& c, const char*& value) {
    // One buffer per thread: a pointer handed out stays valid however other
    // threads ask meanwhile.
    thread_local std::string copy;
    // Taken into a local first, so that an empty name leaves both the caller's pointer and the
    // text handed out earlier on this thread as they were.
    std::string name = c.remoteHostName();
    if (name.empty())
      return ZORVAN_NW_STATUS_UNSUCCESSFUL;
    // Ends the life of the pointer this thread got before, even one asked of another connection.
    copy = std::move(name);
    value = copy.c_str();
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

zorvan_nw_status zorvan_nw_connection_get_queue_status(zorvan_nw_connection* connection,
                                                      uint64_t* count, uint64_t* bytes) {
  return initialized([&] {
    // Either output may be null, but not both.
    if (connectionOf(connection) == nullptr || (count == nullptr && bytes == nullptr))
      return ZORVAN_NW_STATUS_NULL_POINTER;
    // Count and bytes come from two separate calls; while messages are queued or written they may
    // describe slightly different moments.
    SendQueue& queue = connection->connection->sendQueue();
    if (count != nullptr)
      *count = queue.getCount();
    if (bytes != nullptr)
      *bytes = queue.getBytes();
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

zorvan_nw_status zorvan_nw_connection_get_statistics(zorvan_nw_connection* connection,
                                                    void* buffer, uint64_t size) {
  return initialized([&] {
    // Unlike the getters above, a null or empty handle has a status of its own here, and it is
    // tested before the buffer.
    if (connectionOf(connection) == nullptr)
      return ZORVAN_NW_STATUS_INVALID_HANDLE;
    if (buffer == nullptr)
      return ZORVAN_NW_STATUS_NULL_POINTER;
    const ConnectionStatistics statistics = connection->connection->statistics();
    // The size is the caller's, so the whole buffer is cleared and at most 80 bytes are copied: 40
    // bytes receive the first five values, 100 bytes all ten and then 20 zeros.
    std::memset(buffer, 0, size);
    std::memcpy(buffer, &statistics, std::min<uint64_t>(size, sizeof statistics));
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

zorvan_nw_status zorvan_nw_connection_set_event_callback(
    zorvan_nw_connection* connection, zorvan_nw_connection_event_callback callback,
    void* user_data) {
  return initialized([&] {
    if (connectionOf(connection) == nullptr)
      return ZORVAN_NW_STATUS_NULL_POINTER;
    // Stays empty for a null callback, which removes the one set before.
    Connection::EventCallback function;
    if (callback != nullptr)
      function = [callback, user_data](int32_t kind, zorvan_nw_message* message) {
        callCaller(callback, kind, message, user_data);
      };
    // Waits while the old callback runs on another thread, so a caller must not hold a lock which
    // that callback needs.
    connection->connection->setEventCallback(std::move(function));
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

zorvan_nw_status zorvan_nw_connection_send_message(zorvan_nw_connection* connection,
                                                  zorvan_nw_message* message) {
  return initialized([&] {
    if (message == nullptr || connectionOf(connection) == nullptr || messageOf(message) == nullptr)
      return ZORVAN_NW_STATUS_NULL_POINTER;
    // The queue shares the message with the handle, so it must not be changed until it is written.
    // Success means accepted for sending, not received by the peer.
    if (!connection->connection->send(message->message))
      return ZORVAN_NW_STATUS_BOOST_NO_BUFFER_SPACE;
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

zorvan_nw_status zorvan_nw_connection_send_message_and_wait_for_response(
    zorvan_nw_connection* connection, zorvan_nw_message* request, zorvan_nw_message** response,
    double timeout_seconds) {
  return initialized([&] {
    if (connectionOf(connection) == nullptr || messageOf(request) == nullptr ||
        response == nullptr)
      return ZORVAN_NW_STATUS_NULL_POINTER;
    // An empty answer has several causes; this flag singles out the full send queue. The time-out
    // status therefore also covers a connection that is not running or goes down during the wait.
    bool refused = false;
    std::shared_ptr<Message> answer =
        connection->connection->sendAndWait(request->message, timeout_seconds, &refused);
    if (!answer) {
      *response = nullptr;
      return refused ? ZORVAN_NW_STATUS_BOOST_NO_BUFFER_SPACE : ZORVAN_NW_STATUS_TIMEOUT;
    }
    *response = newMessageHandle(std::move(answer));
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

zorvan_nw_status zorvan_nw_connection_remove_messages_from_queue(
    zorvan_nw_connection* connection, const uint32_t* commands, uint64_t count) {
  return initialized([&] {
    if (connectionOf(connection) == nullptr)
      return ZORVAN_NW_STATUS_INVALID_HANDLE;
    // Tested before the array, so a null array with a count of 0 succeeds.
    if (count == 0)
      return ZORVAN_NW_STATUS_SUCCESS;
    if (commands == nullptr)
      return ZORVAN_NW_STATUS_NULL_POINTER;
    connection->connection->sendQueue().removeCommands(commands, static_cast<size_t>(count));
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}
