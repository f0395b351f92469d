#pragma once

#include <chrono>
#include <cstdint>

#if defined(__x86_64__)
#include <x86intrin.h>
#endif

namespace pellix::platform {

// The monotonic clock, read off the processor's time-stamp counter where the
// kernel keeps its own time by that counter: a read then costs a third of
// the kernel's ordered one, which the traffic loops feel, as they read the
// clock for every datagram. Its rate is measured against the kernel's clock
// once, over the process's life up to the first read, at least 20 ms;
// elsewhere it is the kernel's clock.
class CycleClock {
 public:
  static std::chrono::nanoseconds Now();
  // Whether reads come off the counter.
  static bool Counting();
  // The counter's own reading.
  static std::uint64_t Ticks() {
#if defined(__x86_64__)
    return __rdtsc();
#else
    return 0;
#endif
  }

 private:
  struct Rate {
    bool counting = false;
    std::uint64_t baseTicks = 0;
    std::int64_t baseNanoseconds = 0;
    double nanosecondsPerTick = 0;
  };

  static const Rate& TheRate() {
    static const Rate rate = Measure();
    return rate;
  }
  static Rate Measure();
  static std::int64_t Monotonic();
};

inline std::chrono::nanoseconds CycleClock::Now() {
  const Rate& rate = TheRate();
  if (!rate.counting) {
    return std::chrono::nanoseconds(Monotonic());
  }
  // Signed, which converts in one instruction.
  const auto ticks = static_cast<double>(static_cast<std::int64_t>(Ticks() - rate.baseTicks));
  return std::chrono::nanoseconds(rate.baseNanoseconds +
                                  static_cast<std::int64_t>(ticks * rate.nanosecondsPerTick));
}

}  // namespace pellix::platform
