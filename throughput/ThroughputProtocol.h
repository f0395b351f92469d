/*
 * Selects the transport of a throughput order; ThroughputTest::Start accepts only UDP.
 */
#pragma once

#include <cstdint>

namespace pellix::throughput {

enum class ThroughputProtocol : std::int32_t {
  UDP = 0,
  TCP = 1,
};

}  // namespace pellix::throughput
