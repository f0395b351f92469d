#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace pellix::platform {

// A 128-bit identifier, printed as 32 hexadecimal digits in groups of 8-4-4-4-12.
struct Guid {
  std::array<std::uint8_t, 16> bytes{};

  std::string ToString() const;
  bool operator==(const Guid&) const = default;
};

}  // namespace pellix::platform
