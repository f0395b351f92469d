#pragma once

#include <cstdint>

namespace pellix::control {

// The address families a local endpoint can be asked for; only the two IP
// families give one.
enum class AddressFamily : std::int32_t {
  Unspecified = 0,
  Unix = 1,
  InterNetwork = 2,
  InterNetworkV6 = 23,
};

}  // namespace pellix::control
