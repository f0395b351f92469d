/*
 * Turns a port number, together with a host or an address family, into a UDP endpoint. Both ways
 * pass the port through CheckedPort, so an endpoint never carries a wrapped number.
 */
#include "throughput/TestEndpoint.h"

#include <sys/socket.h>

#include <stdexcept>

namespace pellix::throughput {
namespace {

asio::ip::port_type CheckedPort(std::int32_t port) {
  // Tested before the cast, which would turn 65536 into 0. Port 0 itself is accepted.
  if (port < 0 || port > 65535) {
    throw std::invalid_argument(
        "Specified argument was out of the range of valid values. (Parameter 'port')");
  }
  return static_cast<asio::ip::port_type>(port);
}

}  // namespace

platform::Endpoint TestEndpoint::Remote(const std::shared_ptr<const platform::HostName>& host,
                                        std::int32_t port) {
  if (host == nullptr) {
    throw std::invalid_argument("Value cannot be null. (Parameter 'hostName')");
  }
  return platform::Endpoint(host->ParseIPv4(), CheckedPort(port));
}

std::optional<platform::Endpoint> TestEndpoint::Any(std::int32_t port, int addressFamily) {
  // Checked ahead of the family, so a bad port throws even where the family would give no
  // endpoint.
  const asio::ip::port_type checked = CheckedPort(port);
  switch (addressFamily) {
    case AF_INET:
      return platform::Endpoint(asio::ip::udp::v4(), checked);
    case AF_INET6:
      return platform::Endpoint(asio::ip::udp::v6(), checked);
    default:
      return std::nullopt;
  }
}

}  // namespace pellix::throughput
