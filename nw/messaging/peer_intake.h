#pragma once

#include <cstdint>
#include <optional>

namespace Zorvan::Nw {

// What a connected TCP socket's peer has taken of what was written to it,
// as the kernel counts it, whatever layer (plain or TLS) wrote the bytes.
struct PeerIntake {
  // Bytes the peer has acknowledged since the connection began.
  uint64_t acknowledged;
  // Bytes handed to the kernel since the connection began: those
  // acknowledged and those it still holds, sent or not.
  uint64_t handed;
};

// Empty when the kernel cannot tell: a descriptor that is no TCP socket,
// or a kernel without the counters. The counts stay readable after the
// socket has been shut down or the peer has closed.
std::optional<PeerIntake> readPeerIntake(int descriptor);

// Whether bytes from the peer wait in the socket, not yet read.
bool hasUnreadBytes(int descriptor);

}  // namespace Zorvan::Nw
