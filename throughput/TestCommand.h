#pragma once

#include <cstdint>

#include "protocol/Bytes.h"

namespace pellix::throughput {

// Contents of the Started and Complete commands of the test channels. Every
// content opens with the command by which the order came and the activity
// identifier, both 16-bit.
class TestCommand {
 public:
  static protocol::Bytes StartedContent(std::int32_t activityId);
  static protocol::Bytes UplinkCompleteContent(std::int32_t activityId, std::int64_t count);
  // The downlink's ends with a 16-bit zero.
  static protocol::Bytes DownlinkCompleteContent(std::int32_t activityId, std::int64_t count);
};

}  // namespace pellix::throughput
