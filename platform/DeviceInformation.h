#pragma once

#include <string>

namespace pellix::platform {

// Who the device is, as the operating system reports it.
class DeviceInformation {
 public:
  virtual ~DeviceInformation() = default;

  virtual std::string SystemManufacturer() const = 0;
  virtual std::string SystemProductName() const = 0;
  virtual std::string OperatingSystem() const = 0;
  // An unsigned 64-bit number in decimal: four 16-bit version parts, highest first.
  virtual std::string DeviceFamilyVersion() const = 0;

  // The device family version as "{0}.{1}.{2}.{3}" of its four 16-bit parts,
  // highest first. Throws when the text is no unsigned 64-bit number.
  std::string DeviceFamilyVersionText() const;
};

}  // namespace pellix::platform
