#pragma once

#include <cstdint>

namespace pellix::throughput {

// Products and sums of values from the wire wrap as two's complement, as the
// server expects of 32-bit arithmetic, instead of overflowing.
constexpr std::int32_t WrappingMultiply(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) * static_cast<std::uint32_t>(b));
}

constexpr std::int32_t WrappingAdd(std::int32_t a, std::int32_t b) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

}  // namespace pellix::throughput
