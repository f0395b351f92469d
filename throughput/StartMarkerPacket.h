#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/Bytes.h"

namespace pellix::throughput {

// START: announces the traffic of a test direction.
class StartMarkerPacket {
 public:
  static constexpr std::string_view MARKER = "START";

  // "START" and zeros, `length` bytes; throws std::length_error below 5.
  static protocol::Bytes Build(std::int32_t length);
};

}  // namespace pellix::throughput
