/*
 * The enumerators' numbers are used directly as factors in the burst timing.
 */
#pragma once

#include <cstdint>

namespace pellix::throughput {

enum class TrafficToPauseRatio : std::int32_t {
  NotSet = 0,
  OneToOne = 1,
  OneToTwo = 2,
  OneToFour = 4,
  OneToEight = 8,
};

}  // namespace pellix::throughput
