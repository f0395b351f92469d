#pragma once

#include <chrono>
#include <cstdint>

#include "platform/CycleClock.h"

namespace pellix::platform {

// High-resolution elapsed-time measurement over the monotonic clock, counted
// in ticks of 100 ns: test datagrams carry their times in that unit, scaled
// in single precision, which then loses nothing to the scaling.
class Stopwatch {
 public:
  static Stopwatch StartNew();

  void Start();
  void Stop();
  std::int64_t ElapsedMilliseconds() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Elapsed()).count();
  }
  std::int64_t ElapsedTicks() const { return std::chrono::duration_cast<Ticks>(Elapsed()).count(); }
  // Ticks per second.
  static std::int64_t Frequency();

 private:
  using Clock = std::chrono::steady_clock;
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;

  // Traffic loops read it for every datagram.
  static Clock::time_point Now() { return Clock::time_point(CycleClock::Now()); }
  Clock::duration Elapsed() const {
    return mRunning ? mAccumulated + (Now() - mStarted) : mAccumulated;
  }

  Clock::time_point mStarted{};
  Clock::duration mAccumulated{};
  bool mRunning = false;
};

}  // namespace pellix::platform
