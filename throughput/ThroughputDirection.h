#pragma once

#include <cstdint>

namespace pellix::throughput {

enum class ThroughputDirection : std::int32_t {
  Uplink = 0,         // the device sends
  Downlink = 1,       // the device receives
  BiDirectional = 2,  // both at once
};

}  // namespace pellix::throughput
