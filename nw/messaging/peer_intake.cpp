// The kernel's own TCP header, for the counters its record of a connection
// holds beyond the C library's copy: it cannot share a unit with the C
// library's <netinet/tcp.h>, which Asio includes, so this file is compiled
// alone and includes nothing of the library's but its header.
#include "peer_intake.h"

#include <cstddef>
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace Zorvan::Nw {

std::optional<PeerIntake> readPeerIntake(int descriptor) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(descriptor, IPPROTO_TCP, TCP_INFO, &info, &size) != 0)
    return std::nullopt;
  // A kernel with an older, shorter record does not count acknowledged bytes.
  if (size < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
    return std::nullopt;
  int unacknowledged = 0;
  if (ioctl(descriptor, SIOCOUTQ, &unacknowledged) != 0 || unacknowledged < 0)
    return std::nullopt;
  return PeerIntake{info.tcpi_bytes_acked,
                    info.tcpi_bytes_acked + static_cast<uint64_t>(unacknowledged)};
}

bool hasUnreadBytes(int descriptor) {
  int unread = 0;
  return ioctl(descriptor, SIOCINQ, &unread) == 0 && unread > 0;
}

}  // namespace Zorvan::Nw
