#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace pellix::peer {

// What the kernel counts for the UDP sockets of this machine. Each answer of
// a port is none when no IPv4 UDP socket with this local port is open.
class UdpStats {
 public:
  // Datagrams dropped at the socket for want of buffer space.
  static std::optional<std::uint64_t> Drops(std::uint16_t localPort);
  // Bytes queued at the socket that nobody has received yet.
  static std::optional<std::uint64_t> ReceiveQueue(std::uint16_t localPort);
  // The UDP counter of the calling thread's network namespace (/proc/net/snmp),
  // e.g. "OutDatagrams" or "RcvbufErrors"; none when the kernel has no such counter.
  static std::optional<std::uint64_t> Counter(const std::string& name);
};

}  // namespace pellix::peer
