// The zorvan_nw_message_* exports: each checks its handle, then its out
// pointer, then its size, and changes nothing when a check fails.
#include "c_boundary.h"
#include "message.h"
#include "message_handle.h"

#include <zorvan/nw.h>

using namespace Zorvan::Nw;

namespace {

// The limit itself is allowed: 0x10000000 passes and 0x10000001 does not. The parameter is 64 bits
// wide so that a sum of two 32-bit sizes can be tested without wrapping first.
bool isTooLarge(uint64_t size) { return size > Message::maxDataSize; }

// create runs after both checks, so the factory behind it is not asked for a size it would throw
// on. *out is assigned last: when create or the handle allocation throws, the caller's pointer
// keeps its old value.
template <typename Create>
zorvan_nw_status newMessage(uint32_t size, zorvan_nw_message** out, Create create) {
  return callGuarded([&] {
    if (out == nullptr)
      return ZORVAN_NW_STATUS_NULL_POINTER;
    if (isTooLarge(size))
      return ZORVAN_NW_STATUS_DATASIZE_TOO_LARGE;
    *out = newMessageHandle(create());
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

// get receives the message as non-const, which lets zorvan_nw_message_data return a writable
// pointer, while the plain getters take it as const. Its result is converted to Out on assignment.
template <typename Out, typename Get>
zorvan_nw_status readMessage(zorvan_nw_message* handle, Out* out, Get get) {
  return callGuarded([&] {
    Message* message = messageOf(handle);
    if (message == nullptr)
      return ZORVAN_NW_STATUS_INVALID_HANDLE;
    if (out == nullptr)
      return ZORVAN_NW_STATUS_NULL_POINTER;
    *out = get(*message);
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

// change returns its own status once the handle has been checked.
template <typename Change>
zorvan_nw_status changeMessage(zorvan_nw_message* handle, Change change) {
  return callGuarded([&] {
    Message* message = messageOf(handle);
    // Covers both a null handle and a handle that holds no message, so change can use its
    // reference without a check of its own.
    if (message == nullptr)
      return ZORVAN_NW_STATUS_INVALID_HANDLE;
    return change(*message);
  });
}

// A change that needs room for size data bytes in all.
template <typename Change>
zorvan_nw_status changeMessageSize(zorvan_nw_message* handle, uint32_t size, Change change) {
  // The size is tested inside the callback, after the handle: a null handle with an oversized size
  // gives INVALID_HANDLE.
  return changeMessage(handle, [&](Message& message) {
    if (isTooLarge(size))
      return ZORVAN_NW_STATUS_DATASIZE_TOO_LARGE;
    change(message);
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

}  // namespace

zorvan_nw_status zorvan_nw_message_new_request(uint32_t command, uint32_t size, const void* data,
                                               zorvan_nw_message** out) {
  return newMessage(size, out, [&] { return Message::createRequest(command, size, data); });
}

zorvan_nw_status zorvan_nw_message_new_response(uint32_t request_id, uint32_t command,
                                                uint32_t size, const void* data,
                                                zorvan_nw_message** out) {
  return newMessage(size, out,
                    [&] { return Message::createResponse(request_id, command, size, data); });
}

zorvan_nw_status zorvan_nw_message_new_error_response(uint32_t request_id, uint32_t command,
                                                      int16_t error_code, uint32_t size,
                                                      const void* data, zorvan_nw_message** out) {
  return newMessage(size, out, [&] {
    return Message::createErrorResponse(request_id, command, error_code, size, data);
  });
}

zorvan_nw_status zorvan_nw_message_new_event(uint32_t command, uint32_t size, const void* data,
                                             zorvan_nw_message** out) {
  return newMessage(size, out, [&] { return Message::createEvent(command, size, data); });
}

// Gives up the handle's one shared reference; the message itself lives on while another shared_ptr
// holds it. A null handle is reported as an error, not ignored as a bare delete would do.
zorvan_nw_status zorvan_nw_message_delete(zorvan_nw_message* message) {
  if (messageOf(message) == nullptr)
    return ZORVAN_NW_STATUS_INVALID_HANDLE;
  delete message;
  return ZORVAN_NW_STATUS_SUCCESS;
}

zorvan_nw_status zorvan_nw_message_set_compression_enable(zorvan_nw_message* message,
                                                          bool enable) {
  // Sets a switch beside the wire image and leaves the header flags alone. compressMessage reads
  // it when called, so a change after that has no effect on the copy already made.
  return changeMessage(message, [&](Message& m) {
    m.setCompressionEnabled(enable);
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

zorvan_nw_status zorvan_nw_message_command(zorvan_nw_message* message, uint32_t* out) {
  return readMessage(message, out, [](const Message& m) { return m.command(); });
}

zorvan_nw_status zorvan_nw_message_request_id(zorvan_nw_message* message, uint32_t* out) {
  return readMessage(message, out, [](const Message& m) { return m.requestId(); });
}

zorvan_nw_status zorvan_nw_message_is_error(zorvan_nw_message* message, bool* out) {
  return readMessage(message, out, [](const Message& m) { return m.isError(); });
}

// Gives 0 unless the error flag is set, whatever the header's error field holds.
zorvan_nw_status zorvan_nw_message_error_code(zorvan_nw_message* message, int16_t* out) {
  return readMessage(message, out, [](const Message& m) { return m.errorCode(); });
}

zorvan_nw_status zorvan_nw_message_get_type(zorvan_nw_message* message, uint32_t* out) {
  // The type is the top two flag bits: flags of 0x80 give 2, a response. The braces widen the byte
  // to the 32 bits of the out parameter.
  return readMessage(message, out, [](const Message& m) { return uint32_t{m.type()}; });
}

zorvan_nw_status zorvan_nw_message_get_priority(zorvan_nw_message* message, uint32_t* out) {
  return readMessage(message, out, [](const Message& m) { return uint32_t{m.priority()}; });
}

// A priority above 3 is not refused but cut to its two low bits, so 5 is stored as 1 and the call
// still succeeds.
zorvan_nw_status zorvan_nw_message_set_priority(zorvan_nw_message* message, uint8_t priority) {
  return changeMessage(message, [&](Message& m) {
    m.setPriority(priority);
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

zorvan_nw_status zorvan_nw_message_empty(zorvan_nw_message* message, bool* out) {
  return readMessage(message, out, [](const Message& m) { return m.empty(); });
}

// Growing the buffer may move it, so a pointer from zorvan_nw_message_data has to be fetched again
// afterwards; the same goes for reserve and append.
zorvan_nw_status zorvan_nw_message_resize(zorvan_nw_message* message, uint32_t size) {
  return changeMessageSize(message, size, [&](Message& m) { m.resize(size); });
}

zorvan_nw_status zorvan_nw_message_reserve(zorvan_nw_message* message, uint32_t size) {
  return changeMessageSize(message, size, [&](Message& m) { m.reserve(size); });
}

zorvan_nw_status zorvan_nw_message_append(zorvan_nw_message* message, const void* data,
                                          uint32_t size) {
  return changeMessage(message, [&](Message& m) {
    // The sum is formed in 64 bits: 0x0FFFFFFF bytes held plus 2 more gives 0x10000001 and is
    // refused. In 32 bits, 0x10 plus 0xFFFFFFF0 would wrap to 0 and pass.
    if (isTooLarge(size) || isTooLarge(uint64_t{m.dataSize()} + size))
      return ZORVAN_NW_STATUS_DATASIZE_TOO_LARGE;
    m.append(data, size);
    return ZORVAN_NW_STATUS_SUCCESS;
  });
}

zorvan_nw_status zorvan_nw_message_capacity(zorvan_nw_message* message, uint32_t* out) {
  // Sizes stay within maxDataSize, so even with the allocator's growth the
  // capacity fits 32 bits.
  return readMessage(message, out,
                     [](const Message& m) { return static_cast<uint32_t>(m.capacity()); });
}

// The pointer goes to the first byte after the 16-byte header, inside the message's own buffer.
// The message keeps ownership, so the caller must not free it or use it once the message is gone.
zorvan_nw_status zorvan_nw_message_data(zorvan_nw_message* message, uint8_t** out) {
  return readMessage(message, out, [](Message& m) { return m.data(); });
}

// Counts the data without the 16-byte header, as the header's length field records it.
zorvan_nw_status zorvan_nw_message_data_size(zorvan_nw_message* message, uint32_t* out) {
  return readMessage(message, out, [](const Message& m) { return m.dataSize(); });
}
