#pragma once

#include <optional>
#include <string>

#include "platform/Guid.h"

namespace pellix::platform {

enum class HostNameType { DomainName = 0, Ipv4 = 1, Ipv6 = 2, Bluetooth = 3 };

// One of the device's own host names: the computer name, or an address of
// one of its interfaces.
struct NetworkHostName {
  std::string DisplayName;
  std::string CanonicalName;
  HostNameType Type = HostNameType::DomainName;
  // The identifier of the network behind the address; none for a name
  // that carries no IP information.
  std::optional<Guid> NetworkId;
};

}  // namespace pellix::platform
