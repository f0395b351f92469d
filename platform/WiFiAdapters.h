#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/WiFiAccessStatus.h"
#include "platform/WiFiAdapter.h"

namespace pellix::platform {

// The machine's Wi-Fi adapters as the kernel lists them under the roots of its
// sysfs and procfs trees (tests give trees of their own).
class WiFiAdapters {
 public:
  explicit WiFiAdapters(std::filesystem::path sysRoot = "/sys",
                        std::filesystem::path procRoot = "/proc");

  // Allowed while the list of network interfaces can be read.
  WiFiAccessStatus RequestAccess() const;
  // The wireless interfaces by name, in name order.
  std::vector<std::string> FindAll() const;
  std::shared_ptr<WiFiAdapter> FromId(const std::string& id) const;

 private:
  std::filesystem::path Interfaces() const { return mSysRoot / "class" / "net"; }

  std::filesystem::path mSysRoot;
  std::filesystem::path mProcRoot;
};

}  // namespace pellix::platform
