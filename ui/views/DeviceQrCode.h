#pragma once

#include <QImage>
#include <string>

#include "platform/DeviceInformation.h"

namespace pellix::ui::views {

// The QR code that identifies the device on the status page.
class DeviceQrCode {
 public:
  static constexpr int SIZE = 200;

  // "M:" make (upper case) "MO:" model "SN:" serial "V:" version "BB:" operating system; throws
  // when the device information cannot be read or its version is not a 64-bit number.
  static std::string DeviceQrText(const platform::DeviceInformation& info,
                                  const std::string& serialNumber);
  // 200 x 200 opaque black-on-white pixels in blue, green, red, alpha memory order (ARGB32);
  // throws when the text cannot be encoded.
  static QImage DeviceQrImage(const std::string& text);
};

}  // namespace pellix::ui::views
