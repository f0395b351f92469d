#include "platform/CycleClock.h"

#include <time.h>

#include <fstream>
#include <string>
#include <thread>

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace pellix::platform {
namespace {

using namespace std::chrono_literals;

// How long the rate is measured over, at the least.
constexpr std::int64_t kMeasuringNanoseconds = 20'000'000;

std::int64_t ReadMonotonic() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The counter runs at one rate whatever the processor's state (invariant
// TSC), and the kernel trusts it across processors as its clock source.
bool CounterIsTheClock() {
#if defined(__x86_64__)
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (__get_cpuid(0x80000007, &eax, &ebx, &ecx, &edx) == 0 || (edx & (1u << 8)) == 0) {
    return false;
  }
  std::ifstream source("/sys/devices/system/clocksource/clocksource0/current_clocksource");
  std::string name;
  return source >> name && name == "tsc";
#else
  return false;
#endif
}

struct Sample {
  std::uint64_t ticks;
  std::int64_t nanoseconds;
};

// The counter halfway between two reads around the kernel's clock.
Sample Take() {
  const std::uint64_t before = CycleClock::Ticks();
  const std::int64_t nanoseconds = ReadMonotonic();
  const std::uint64_t after = CycleClock::Ticks();
  return {before + (after - before) / 2, nanoseconds};
}

const Sample& Start() {
  static const Sample start = Take();
  return start;
}

// Taken as the process starts, so that the first read seldom waits.
[[maybe_unused]] const Sample& gStart = Start();

}  // namespace

std::int64_t CycleClock::Monotonic() { return ReadMonotonic(); }

bool CycleClock::Counting() { return TheRate().counting; }

CycleClock::Rate CycleClock::Measure() {
  const Sample& start = Start();
  if (!CounterIsTheClock()) {
    return Rate{};
  }
  const std::int64_t wait = start.nanoseconds + kMeasuringNanoseconds - ReadMonotonic();
  if (wait > 0) {
    std::this_thread::sleep_for(std::chrono::nanoseconds(wait));
  }
  const Sample now = Take();
  if (now.ticks <= start.ticks || now.nanoseconds <= start.nanoseconds) {
    return Rate{};
  }
  return Rate{true, now.ticks, now.nanoseconds,
              static_cast<double>(now.nanoseconds - start.nanoseconds) /
                  static_cast<double>(now.ticks - start.ticks)};
}

}  // namespace pellix::platform
