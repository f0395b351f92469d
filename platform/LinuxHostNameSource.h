#pragma once

#include <filesystem>
#include <vector>

#include "platform/HostNameSource.h"

namespace pellix::platform {

// The computer name first, without IP information, then one host name per
// interface address, IPv4 and IPv6, in the kernel's order. An address's
// network identifier is a name-based UUID of the machine and the interface,
// so the machine id itself never shows.
class LinuxHostNameSource : public HostNameSource {
 public:
  explicit LinuxHostNameSource(std::filesystem::path machineIdFile = "/etc/machine-id");

  std::vector<NetworkHostName> GetHostNames() const override;

 private:
  std::filesystem::path mMachineIdFile;
};

}  // namespace pellix::platform
