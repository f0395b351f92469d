#pragma once

#include <cstdint>
#include <optional>

namespace pellix::peer {

// What the kernel counts for the UDP sockets of this machine.
class UdpStats {
 public:
  // Datagrams dropped at the IPv4 UDP socket with this local port; none when
  // no such socket is open.
  static std::optional<std::uint64_t> Drops(std::uint16_t localPort);
};

}  // namespace pellix::peer
