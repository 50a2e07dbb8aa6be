#pragma once

#include "core/version.h"
#include "data_unpacker.h"
#include "network/message_owner.h"

#include <zorvan/core.h>
#include <zorvan/nw.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <vector>

namespace Zorvan::Network {

class Connection;

// A new request with a copy of the payload (none when size is 0).
MessageOwner makeRequest(uint32_t command, uint32_t size, const void* data);
// Sends and blocks for the response, which may be absent.
MessageOwner sendAndWait(const Connection& connection, const MessageOwner& request,
                         double timeoutSeconds);
// The one request path of the instrument-sharing code: builds the request,
// sends it and waits as long as its command may take. Throws
// ErrorTimeoutException when no response came.
MessageOwner request(const Connection& connection, uint32_t command,
                     const std::vector<uint8_t>& payload = {});
// Queues a request without waiting; its response arrives as an event.
void post(const Connection& connection, uint32_t command);

bool isErrorResponse(zorvan_nw_message* message);
uint16_t errorCodeOf(zorvan_nw_message* message);
bool isEmptyMessage(zorvan_nw_message* message);
// Reads the message's data in place: the message must outlive the reader.
DataUnpacker payloadReader(zorvan_nw_message* message);

// A u32 length (capped at the largest u32) and the text's bytes, no NUL.
void appendText(std::vector<uint8_t>& out, const char* text);

// One packed little-endian field (the host order, checked where payloads
// are read).
template <typename T>
void appendValue(std::vector<uint8_t>& out, T value) {
  static_assert(std::is_arithmetic_v<T>);
  const size_t at = out.size();
  out.resize(at + sizeof value);
  std::memcpy(out.data() + at, &value, sizeof value);
}

// Eight bytes holding a packed version (build, release, minor, major as
// u16s), then, with extra, a length-prefixed text for its suffix.
Version readVersion(DataUnpacker& reader, bool withExtra);
// A u32 that means nothing to the client, then the 16 bytes of a UUID.
void readUuid(DataUnpacker& reader, zorvan_core_uuid& uuid);

}  // namespace Zorvan::Network
