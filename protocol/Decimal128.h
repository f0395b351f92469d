#pragma once

#include <cstdint>

namespace pellix::protocol {

// 128-bit decimal as it travels: a 96-bit magnitude (lo, mid, hi) and a flags
// word holding scale and sign. Kept raw; nothing here does decimal arithmetic.
struct Decimal128 {
  std::uint32_t lo = 0;
  std::uint32_t mid = 0;
  std::uint32_t hi = 0;
  std::uint32_t flags = 0;

  bool operator==(const Decimal128&) const = default;
};

}  // namespace pellix::protocol
