/*
 * Narrows a port number to 16 bits: 65535 passes, while 65536 throws instead of becoming 0.
 */
#include "control/CheckedPort.h"

#include <stdexcept>

namespace pellix::control {

std::uint16_t CheckedPort(std::int32_t port) {
  if (port < 0 || port > 65535) {
    throw std::out_of_range(
        "Specified argument was out of the range of valid values. (Parameter 'port')");
  }
  return static_cast<std::uint16_t>(port);
}

}  // namespace pellix::control
