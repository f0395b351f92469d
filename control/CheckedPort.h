#pragma once

#include <cstdint>

namespace pellix::control {

// The configured port as the 16-bit port it names; throws for one outside
// 0 to 65535 rather than let it wrap onto another port.
std::uint16_t CheckedPort(std::int32_t port);

}  // namespace pellix::control
