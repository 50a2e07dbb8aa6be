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

// Empty when the kernel cannot tell (a socket that is no longer connected,
// or a kernel without the counters).
std::optional<PeerIntake> readPeerIntake(int descriptor);

}  // namespace Zorvan::Nw
