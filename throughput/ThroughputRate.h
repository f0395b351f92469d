#pragma once

#include <cstdint>

namespace pellix::throughput {

enum class ThroughputRate : std::int32_t {
  Fixed = 0,    // one TRAFFIC datagram per interval
  Maximum = 1,  // TRAFFIC datagrams back to back
  IPERF = 2,    // no traffic is sent or awaited
  Burst = 3,    // bursts separated by pauses
};

}  // namespace pellix::throughput
