/*
 * Converts time points to local time, as clock text or as a count of 100 ns ticks since year 1.
 * Each conversion goes through LocalTm for the clock fields or the zone offset; these hold whole
 * seconds only, so finer parts are taken from the time point itself.
 */
#include "platform/LocalClock.h"

#include <cstdio>
#include <ctime>

namespace pellix::platform {
namespace {

// 100 ns intervals from 0001-01-01 to 1970-01-01.
constexpr std::int64_t kUnixEpochTicks = 621355968000000000LL;
constexpr std::int64_t kTicksPerSecond = 10000000LL;

std::tm LocalTm(LocalClock::TimePoint when) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
  std::tm local{};
  // The reentrant form fills the caller's own struct, so threads converting at once share no
  // result buffer.
  localtime_r(&seconds, &local);
  return local;
}

}  // namespace

LocalClock::TimePoint LocalClock::Now() { return std::chrono::system_clock::now(); }

std::string LocalClock::TimeStamp(TimePoint when) {
  const std::tm local = LocalTm(when);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string LocalClock::TimeStampMilliseconds(TimePoint when) {
  const auto sinceEpoch = when.time_since_epoch();
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(sinceEpoch).count() % 1000;
  char text[8];
  std::snprintf(text, sizeof text, ".%03d", static_cast<int>(millis < 0 ? millis + 1000 : millis));
  return TimeStamp(when) + text;
}

// Counts local time, not UTC, with the offset in force at that moment. One hour east of UTC, the
// Unix epoch gives 621355968000000000 + 3600 * 10000000 = 621356004000000000.
std::int64_t LocalClock::Ticks(TimePoint when) {
  const std::tm local = LocalTm(when);
  const auto sinceEpoch = std::chrono::duration_cast<
                              std::chrono::duration<std::int64_t, std::ratio<1, kTicksPerSecond>>>(
                              when.time_since_epoch())
                              .count();
  return kUnixEpochTicks + sinceEpoch +
         static_cast<std::int64_t>(local.tm_gmtoff) * kTicksPerSecond;
}

}  // namespace pellix::platform
