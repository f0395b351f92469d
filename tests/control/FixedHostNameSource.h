#pragma once

#include <stdexcept>
#include <vector>

#include "platform/HostNameSource.h"

namespace pellix::control::testing {

inline platform::NetworkHostName ComputerName() {
  return {"build-host", "build-host", platform::HostNameType::DomainName, std::nullopt};
}

// An address host name on the network whose identifier's bytes are all `network`.
inline platform::NetworkHostName AddressName(const std::string& address, std::uint8_t network) {
  platform::Guid id;
  id.bytes.fill(network);
  const bool v6 = address.find(':') != std::string::npos;
  return {address, address, v6 ? platform::HostNameType::Ipv6 : platform::HostNameType::Ipv4, id};
}

// Host names in a fixed order, or a listing that fails.
struct FixedHostNameSource : platform::HostNameSource {
  explicit FixedHostNameSource(std::vector<platform::NetworkHostName> names, bool fails = false)
      : names(std::move(names)), fails(fails) {}

  std::vector<platform::NetworkHostName> GetHostNames() const override {
    if (fails) {
      throw std::runtime_error("The host names cannot be listed.");
    }
    return names;
  }

  std::vector<platform::NetworkHostName> names;
  bool fails;
};

}  // namespace pellix::control::testing
