#pragma once

#include <vector>

#include "platform/NetworkHostName.h"

namespace pellix::platform {

// Where the device's host names come from; tests hand in a fixed list.
class HostNameSource {
 public:
  virtual ~HostNameSource() = default;
  virtual std::vector<NetworkHostName> GetHostNames() const = 0;
};

}  // namespace pellix::platform
