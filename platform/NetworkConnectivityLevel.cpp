/*
 * Turns a connectivity level into its enumerator's spelling; a value outside the four, such as 7,
 * falls past the switch and comes back as the text "7".
 */
#include "platform/NetworkConnectivityLevel.h"

namespace pellix::platform {

std::string NetworkConnectivityLevelName(NetworkConnectivityLevel level) {
  switch (level) {
    case NetworkConnectivityLevel::None:
      return "None";
    case NetworkConnectivityLevel::LocalAccess:
      return "LocalAccess";
    case NetworkConnectivityLevel::ConstrainedInternetAccess:
      return "ConstrainedInternetAccess";
    case NetworkConnectivityLevel::InternetAccess:
      return "InternetAccess";
  }
  return std::to_string(static_cast<int>(level));
}

}  // namespace pellix::platform
