/*
 * Builds requests, sends them over a Connection and decodes what comes back. The blocking path
 * runs from makeRequest through sendAndWait to a response its caller owns, while post sends
 * without waiting. Failure statuses mostly surface as exceptions from checkStatus. The readers at
 * the end advance a shared DataUnpacker, so fields must be read in the order they were packed.
 */
#include "network/network_requests.h"

#include "network/network_connection.h"
#include "network/network_exceptions.h"
#include "network/request_timeouts.h"

#include <zorvan/core.h>

#include <cstring>
#include <limits>
#include <string>

namespace Zorvan::Network {

MessageOwner makeRequest(uint32_t command, uint32_t size, const void* data) {
  MessageOwner request;
  checkStatus(
      zorvan_nw_message_new_request(command, size, size == 0 ? nullptr : data, request.slot()));
  return request;
}

MessageOwner sendAndWait(const Connection& connection, const MessageOwner& request,
                         double timeoutSeconds) {
  MessageOwner response;
  checkStatus(zorvan_nw_connection_send_message_and_wait_for_response(
      connection.handle(), request.get(), response.slot(), timeoutSeconds));
  return response;
}

MessageOwner request(const Connection& connection, uint32_t command,
                     const std::vector<uint8_t>& payload) {
  const MessageOwner message =
      makeRequest(command, static_cast<uint32_t>(payload.size()), payload.data());
  MessageOwner response = sendAndWait(connection, message, requestTimeout(command).count());
  // A wait can succeed and still leave the slot empty; throwing here means callers of request
  // never see an empty owner.
  if (!response)
    throw ErrorTimeoutException();
  return response;
}

void post(const Connection& connection, uint32_t command) {
  const MessageOwner message = makeRequest(command, 0, nullptr);
  checkStatus(zorvan_nw_connection_send_message(connection.handle(), message.get()));
}

bool isErrorResponse(zorvan_nw_message* message) {
  bool error = false;
  checkStatus(zorvan_nw_message_is_error(message, &error));
  return error;
}

uint16_t errorCodeOf(zorvan_nw_message* message) {
  int16_t code = 0;
  checkStatus(zorvan_nw_message_error_code(message, &code));
  // The library gives the code as signed; the cast keeps its 16 bits, so -1 becomes 65535.
  return static_cast<uint16_t>(code);
}

bool isEmptyMessage(zorvan_nw_message* message) {
  // Starts as true, so a call that fails without storing an answer counts as an empty message.
  bool empty = true;
  zorvan_nw_message_empty(message, &empty);
  return empty;
}

DataUnpacker payloadReader(zorvan_nw_message* message) {
  uint8_t* data = nullptr;
  uint32_t size = 0;
  checkStatus(zorvan_nw_message_data(message, &data));
  checkStatus(zorvan_nw_message_data_size(message, &size));
  // A null data pointer forces the size to 0, so the reader has nothing to read through it.
  return DataUnpacker(data, data == nullptr ? 0 : size);
}

void appendText(std::vector<uint8_t>& out, const char* text) {
  const size_t length = std::strlen(text);
  const uint32_t count = length > std::numeric_limits<uint32_t>::max()
                             ? std::numeric_limits<uint32_t>::max()
                             : static_cast<uint32_t>(length);
  const size_t start = out.size();
  // Grows once for prefix and text, after what out already holds: "abc" adds 7 bytes, the count 3
  // in four bytes and then the three letters.
  out.resize(start + 4 + count);
  std::memcpy(out.data() + start, &count, 4);
  std::memcpy(out.data() + start + 4, text, count);
}

Version readVersion(DataUnpacker& reader, bool withExtra) {
  const uint64_t packed = reader.readU64();
  std::string extra;
  if (withExtra)
    reader.readString(extra);
  // The major number sits in the top 16 bits: 0x0001000200030004 gives 1, 2, 3, 4. Each cast drops
  // the higher fields left over by the shift.
  return Version(static_cast<uint16_t>(packed >> 48), static_cast<uint16_t>(packed >> 32),
                 static_cast<uint16_t>(packed >> 16), static_cast<uint16_t>(packed),
                 std::move(extra));
}

void readUuid(DataUnpacker& reader, zorvan_core_uuid& uuid) {
  // All 20 bytes are checked first, so a short UUID moves nothing.
  if (reader.remaining() < 20)
    throw std::out_of_range("DataUnpacker: Out of range");
  reader.skip(4);
  // Copied into a local because the bytes in the payload need not be aligned for the struct.
  zorvan_core_uuid source;
  static_assert(sizeof source == 16);
  std::memcpy(&source, reader.data() + reader.offset(), 16);
  reader.skip(16);
  zorvan_core_uuid_copy(&uuid, &source);
}

}  // namespace Zorvan::Network
