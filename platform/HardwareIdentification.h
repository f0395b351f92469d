#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

namespace pellix::platform {

// A hardware token of this application: 16 bytes derived from the machine id
// with the agent's own application id, as systemd derives app-specific
// machine ids (HMAC-SHA256 keyed by the machine id, cut to 16 bytes, marked
// as a version 4 UUID). The machine id itself is never handed out.
class HardwareIdentification {
 public:
  explicit HardwareIdentification(std::filesystem::path machineIdFile = "/etc/machine-id");

  // Present while the machine id can be read.
  bool IsPresent() const;
  // Throws when the machine id is missing or malformed.
  std::vector<std::uint8_t> GetPackageSpecificToken() const;

 private:
  std::filesystem::path mMachineIdFile;
};

}  // namespace pellix::platform
