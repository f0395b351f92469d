/*
 * Splits the decimal number a derived class reports into dotted parts, after a strict parse that
 * accepts nothing but digits.
 */
#include "platform/DeviceInformation.h"

#include <charconv>
#include <cstdint>
#include <stdexcept>

namespace pellix::platform {

std::string DeviceInformation::DeviceFamilyVersionText() const {
  const std::string text = DeviceFamilyVersion();
  std::uint64_t number = 0;
  const char* const end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, number);
  if (error == std::errc::result_out_of_range) {
    throw std::overflow_error("Value was either too large or too small for a UInt64.");
  }
  // Empty text, a leading blank or sign and trailing characters all end here, since from_chars
  // skips nothing.
  if (error != std::errc() || stop != end) {
    throw std::invalid_argument("Input string was not in a correct format.");
  }
  std::string formatted;
  // 1688849860263936 is 6 shifted left by 48, so it prints as 6.0.0.0.
  for (int shift = 48; shift >= 0; shift -= 16) {
    formatted += std::to_string((number >> shift) & 0xFFFF);
    if (shift > 0) {
      formatted += '.';
    }
  }
  return formatted;
}

}  // namespace pellix::platform
