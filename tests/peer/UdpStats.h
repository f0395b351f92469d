#pragma once

#include <cstdint>
#include <optional>

namespace pellix::peer {

// What the kernel counts for the UDP sockets of this machine. Each answer is
// none when no IPv4 UDP socket with this local port is open.
class UdpStats {
 public:
  // Datagrams dropped at the socket for want of buffer space.
  static std::optional<std::uint64_t> Drops(std::uint16_t localPort);
  // Bytes queued at the socket that nobody has received yet.
  static std::optional<std::uint64_t> ReceiveQueue(std::uint16_t localPort);
};

}  // namespace pellix::peer
