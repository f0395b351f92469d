/*
 * Prints the bytes in stored order as lowercase hexadecimal, high nibble first, with hyphens
 * before bytes 4, 6, 8 and 10.
 */
#include "platform/Guid.h"

namespace pellix::platform {

std::string Guid::ToString() const {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) {
      text += '-';
    }
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0x0F];
  }
  return text;
}

}  // namespace pellix::platform
