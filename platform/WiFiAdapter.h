#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/NetworkConnectivityLevel.h"

namespace pellix::platform {

// One wireless interface, read from the kernel's sysfs and procfs trees.
class WiFiAdapter {
 public:
  WiFiAdapter(std::string id, std::filesystem::path sysRoot, std::filesystem::path procRoot);

  const std::string& Id() const { return mId; }
  // The level of the connected network; none while the interface is down,
  // without carrier or without an address. A default route through the
  // interface counts as internet access: nothing is sent to find out.
  std::optional<NetworkConnectivityLevel> ConnectedProfileLevel() const;

 private:
  bool IsUp() const;
  bool HasAddress() const;
  bool HasDefaultRoute() const;

  std::string mId;
  std::filesystem::path mSysRoot;
  std::filesystem::path mProcRoot;
};

}  // namespace pellix::platform
