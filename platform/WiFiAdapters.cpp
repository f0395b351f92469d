/*
 * Finds the wireless interfaces in the class/net directory of the sysfs root and makes a
 * WiFiAdapter for a given name. The calls keep no state between them, so a name from FindAll may
 * be gone when FromId looks for it.
 */
#include "platform/WiFiAdapters.h"

#include <unistd.h>

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace pellix::platform {

WiFiAdapters::WiFiAdapters(std::filesystem::path sysRoot, std::filesystem::path procRoot)
    : mSysRoot(std::move(sysRoot)), mProcRoot(std::move(procRoot)) {}

WiFiAccessStatus WiFiAdapters::RequestAccess() const {
  std::error_code error;
  // Listing a directory needs read permission and reaching its entries needs execute permission.
  // The error_code overload turns a missing directory into a denial instead of an exception.
  const bool listable = std::filesystem::is_directory(Interfaces(), error) &&
                        ::access(Interfaces().c_str(), R_OK | X_OK) == 0;
  return listable ? WiFiAccessStatus::Allowed : WiFiAccessStatus::DeniedBySystem;
}

std::vector<std::string> WiFiAdapters::FindAll() const {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(Interfaces(), error)) {
    std::error_code ignored;
    if (std::filesystem::exists(entry.path() / "wireless", ignored) ||
        std::filesystem::exists(entry.path() / "phy80211", ignored)) {
      names.push_back(entry.path().filename().string());
    }
  }
  // Directory iteration has no specified order.
  std::sort(names.begin(), names.end());
  return names;
}

std::shared_ptr<WiFiAdapter> WiFiAdapters::FromId(const std::string& id) const {
  std::error_code error;
  // A slash or a dot name could lead the joined path away from the entries of class/net.
  if (id.find('/') != std::string::npos || id == "." || id == ".." ||
      !std::filesystem::exists(Interfaces() / id, error)) {
    throw std::invalid_argument("The device identifier is not valid.");
  }
  return std::make_shared<WiFiAdapter>(id, mSysRoot, mProcRoot);
}

}  // namespace pellix::platform
