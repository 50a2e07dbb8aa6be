#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace Zorvan::Network {

class Connection;

// Opens a plain legacy connection to url ("host" or "host:port") and blocks
// until the network library reports the outcome, or until the attempt is
// cancelled by closeLegacyConnects. Gives the connection, or empty with the failure
// status in status; throws the exception of a status the attempt could not
// even start with.
std::shared_ptr<Connection> connectLegacy(const std::string& url, int32_t& status);

// Cancels every attempt still pending and makes later ones fail at once:
// called before the network library stops, which drops pending reports.
void closeLegacyConnects();
// Lets attempts start again (a new library context).
void openLegacyConnects();

// The status callback of every legacy connect: for status 0 wraps the
// handle stored in the record into the record's slot, then completes the
// record and frees it. Runs once per record, on an I/O thread.
void connectStatusTrampoline(void* record, int32_t status);

}  // namespace Zorvan::Network
