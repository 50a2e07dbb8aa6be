#include "peer_intake.h"

#include <cstddef>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace Zorvan::Nw {
namespace {

// The kernel's record of a TCP connection only ever grows at its end; the C
// library's copy stops before the counters asked for here, which follow it.
// (The kernel's own header cannot stand beside the C library's.)
struct TcpInfoWithCounters {
  tcp_info base;
  uint64_t pacingRate;
  uint64_t maxPacingRate;
  uint64_t bytesAcknowledged;
};
static_assert(offsetof(TcpInfoWithCounters, bytesAcknowledged) == 120,
              "the kernel counts acknowledged bytes at offset 120 of its record");

}  // namespace

std::optional<PeerIntake> readPeerIntake(int descriptor) {
  TcpInfoWithCounters info{};
  socklen_t size = sizeof info;
  if (getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
    return std::nullopt;
  // A kernel with an older, shorter record does not count acknowledged bytes.
  if (size < sizeof info)
    return std::nullopt;
  int unacknowledged = 0;
  if (ioctl(descriptor, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged < 0)
    return std::nullopt;
  return PeerIntake{info.bytesAcknowledged,
                    info.bytesAcknowledged + static_cast<uint64_t>(unacknowledged)};
}

}  // namespace Zorvan::Nw
