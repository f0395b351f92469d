/*
 * Adds up monotonic time over start and stop pairs; a repeated Start or Stop changes nothing, so
 * no interval is restarted or counted twice.
 */
#include "platform/Stopwatch.h"

namespace pellix::platform {

Stopwatch Stopwatch::StartNew() {
  Stopwatch watch;
  watch.Start();
  return watch;
}

void Stopwatch::Start() {
  if (!mRunning) {
    mStarted = Now();
    mRunning = true;
  }
}

void Stopwatch::Stop() {
  if (mRunning) {
    mAccumulated += Now() - mStarted;
    mRunning = false;
  }
}

// The tick period is 1/10,000,000 s, so this gives 10,000,000.
std::int64_t Stopwatch::Frequency() { return Ticks::period::den / Ticks::period::num; }

}  // namespace pellix::platform
