#pragma once

#include "data_unpacker.h"
#include "network/message_owner.h"
#include "network/network_connection.h"
#include "network/network_requests.h"

#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <type_traits>
#include <vector>

namespace Zorvan::ZVISS {

// A verification twin's question to the server: the answer when it is
// exactly sizeof(T) bytes (a bool is true for any byte but 0), otherwise the
// fallback. A refusal, an answer of another size, an instrument that has
// gone and every failure of the exchange give the fallback.
template <typename T>
T askServer(const std::weak_ptr<Network::Connection>& weakConnection, uint32_t command,
            const std::vector<uint8_t>& payload, T fallback) {
  try {
    const std::shared_ptr<Network::Connection> connection = weakConnection.lock();
    if (!connection)
      return fallback;
    const Network::MessageOwner response = Network::request(*connection, command, payload);
    if (Network::isErrorResponse(response.get()))
      return fallback;
    DataUnpacker reader = Network::payloadReader(response.get());
    if (reader.size() != sizeof(T))
      return fallback;
    if constexpr (std::is_same_v<T, bool>)
      return reader.readU8() != 0;
    T value;
    std::memcpy(&value, reader.data(), sizeof value);
    return value;
  } catch (const std::exception&) {
    return fallback;
  }
}

}  // namespace Zorvan::ZVISS
