#pragma once

#include <chrono>
#include <cstdint>

namespace pellix::platform {

// High-resolution elapsed-time measurement over the monotonic clock.
class Stopwatch {
 public:
  static Stopwatch StartNew();

  void Start();
  void Stop();
  std::int64_t ElapsedMilliseconds() const;
  std::int64_t ElapsedTicks() const;
  // Ticks per second.
  static std::int64_t Frequency();

 private:
  using Clock = std::chrono::steady_clock;
  Clock::duration Elapsed() const;

  Clock::time_point mStarted{};
  Clock::duration mAccumulated{};
  bool mRunning = false;
};

}  // namespace pellix::platform
