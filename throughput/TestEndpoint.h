#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "platform/HostName.h"
#include "platform/UdpSocket.h"

namespace pellix::throughput {

// The endpoints of a test socket.
class TestEndpoint {
 public:
  // The server: the IPv4 literal of the host's raw text and the port. Throws
  // std::invalid_argument for no host, a text that is no IPv4 literal, or a
  // port outside 0..65535.
  static platform::Endpoint Remote(const std::shared_ptr<const platform::HostName>& host,
                                   std::int32_t port);
  // The any-address endpoint of AF_INET or AF_INET6 with the port; none for
  // another family. Throws std::invalid_argument for a port outside 0..65535.
  static std::optional<platform::Endpoint> Any(std::int32_t port, int addressFamily);
};

}  // namespace pellix::throughput
