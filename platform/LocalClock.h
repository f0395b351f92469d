#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace pellix::platform {

// The local wall clock and the stamps the agent writes with it.
class LocalClock {
 public:
  using TimePoint = std::chrono::system_clock::time_point;

  static TimePoint Now();
  // "HH:MM:SS" in local time.
  static std::string TimeStamp(TimePoint when);
  // "HH:MM:SS.mmm" in local time.
  static std::string TimeStampMilliseconds(TimePoint when);
  // Local time as 100-nanosecond intervals since the start of year 1.
  static std::int64_t Ticks(TimePoint when);
};

}  // namespace pellix::platform
