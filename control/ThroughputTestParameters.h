#pragma once

#include <cstddef>
#include <cstdint>

#include "protocol/Bytes.h"

namespace pellix::throughput {
class ThroughputTest;
}

namespace pellix::control {

// The parameter block of a throughput-test order: 14 signed 16-bit values,
// little-endian, in this order. Bytes after the block are ignored.
struct ThroughputTestParameters {
  static constexpr std::size_t SIZE = 28;

  std::int16_t ActivityID = 0;
  std::int16_t Protocol = 0;
  std::int16_t Direction = 0;
  std::int16_t Duration = 0;
  std::int16_t DownlinkTrafficMode = 0;
  std::int16_t DownlinkInterval = 0;
  std::int16_t DownlinkPacketSize = 0;
  std::int16_t DownlinkBurstDuration = 0;
  std::int16_t DownlinkTrafficToPauseRatio = 0;
  std::int16_t UplinkTrafficMode = 0;
  std::int16_t UplinkInterval = 0;
  std::int16_t UplinkPacketSize = 0;
  std::int16_t UplinkBurstDuration = 0;
  std::int16_t UplinkTrafficToPauseRatio = 0;

  // Throws for a missing array (std::invalid_argument) and for one shorter
  // than the block (std::out_of_range).
  static ThroughputTestParameters Read(const protocol::OptionalBytes& content);
  // Sign-extends every value into its property; no range is checked.
  void ApplyTo(throughput::ThroughputTest& test) const;
};

}  // namespace pellix::control
