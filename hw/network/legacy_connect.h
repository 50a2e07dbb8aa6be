#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Zorvan::Network {

class Connection;

// Opens a plain legacy connection to url ("host" or "host:port") and blocks
// until the network library reports the outcome, which it always does once
// the attempt has started. Gives the connection, or empty with the failure
// status in status; throws the exception of a status the attempt could not
// even start with.
std::shared_ptr<Connection> connectLegacy(const std::string& url, int32_t& status);

// The status callback of every legacy connect: for status 0 wraps the
// handle stored in the record into the record's slot, then completes the
// record and frees it. Runs once per record, on an I/O thread.
void connectStatusTrampoline(void* record, int32_t status);

}  // namespace Zorvan::Network
