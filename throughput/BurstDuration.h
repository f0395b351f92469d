#pragma once

#include <cstdint>

namespace pellix::throughput {

// Burst length in milliseconds.
enum class BurstDuration : std::int32_t {
  NotSet = 0,
  _1000ms = 1000,
  _500ms = 500,
  _200ms = 200,
  _100ms = 100,
};

}  // namespace pellix::throughput
