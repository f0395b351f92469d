#pragma once

#include <string>

#include "platform/DeviceInformation.h"

namespace pellix::platform {

// Reads the firmware's vendor and product texts and the kernel's name and release.
class LinuxDeviceInformation : public DeviceInformation {
 public:
  std::string SystemManufacturer() const override;
  std::string SystemProductName() const override;
  std::string OperatingSystem() const override;
  std::string DeviceFamilyVersion() const override;

  // "6.1.0-18-amd64" packs as 6.1.0.18; missing parts are 0.
  static std::string PackRelease(const std::string& release);
};

}  // namespace pellix::platform
