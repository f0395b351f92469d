#pragma once

#include <string>

#include "platform/DeviceInformation.h"

namespace pellix::control::testing {

// Device values that do not depend on the machine the tests run on.
struct FixedDeviceInformation : platform::DeviceInformation {
  std::string make = "Acme";
  std::string model = "Rocket 9";
  std::string os = "Linux";
  std::string version = "1688854155231250";  // 6.1.0.18

  std::string SystemManufacturer() const override { return make; }
  std::string SystemProductName() const override { return model; }
  std::string OperatingSystem() const override { return os; }
  std::string DeviceFamilyVersion() const override { return version; }
};

}  // namespace pellix::control::testing
