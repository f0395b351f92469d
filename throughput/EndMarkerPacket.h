#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/Bytes.h"

namespace pellix::throughput {

// END: closes the traffic of a test direction.
class EndMarkerPacket {
 public:
  static constexpr std::string_view MARKER = "END";

  // "END" and zeros, `length` bytes; throws std::length_error below 3.
  static protocol::Bytes Build(std::int32_t length);
};

}  // namespace pellix::throughput
