#pragma once

#include <string>

namespace pellix::platform {

enum class NetworkConnectivityLevel {
  None,
  LocalAccess,
  ConstrainedInternetAccess,
  InternetAccess
};

// The member's name, as the agent reports it.
std::string NetworkConnectivityLevelName(NetworkConnectivityLevel level);

}  // namespace pellix::platform
