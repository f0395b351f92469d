#pragma once

#include <cstdint>

namespace pellix::protocol {

// Entry tags of the device description; the values are fixed by the server.
enum class ClientInfoEnum : std::int16_t {
  NAME = 0,
  MAKE = 1,
  MODEL = 2,
  SERIAL_NUMBER = 3,
  OS_NAME = 4,
  OS_VERSION = 5,
  OS_SDK = 6,
  MAC_ADDRESS = 7,
  IS_RESOURCE = 8,
  CLIENT_VERSION = 9,
  SUPPORTS_PHONE = 101,
  SUPPORTS_WIFI = 102,
  IMEI = 201,
  IMSI = 202,
  PHONE_NUMBER = 203,
};

}  // namespace pellix::protocol
