#include "platform/Stopwatch.h"

namespace pellix::platform {

Stopwatch Stopwatch::StartNew() {
  Stopwatch watch;
  watch.Start();
  return watch;
}

void Stopwatch::Start() {
  if (!mRunning) {
    mStarted = Clock::now();
    mRunning = true;
  }
}

void Stopwatch::Stop() {
  if (mRunning) {
    mAccumulated += Clock::now() - mStarted;
    mRunning = false;
  }
}

Stopwatch::Clock::duration Stopwatch::Elapsed() const {
  return mRunning ? mAccumulated + (Clock::now() - mStarted) : mAccumulated;
}

std::int64_t Stopwatch::ElapsedMilliseconds() const {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Elapsed()).count();
}

std::int64_t Stopwatch::ElapsedTicks() const {
  return std::chrono::duration_cast<Ticks>(Elapsed()).count();
}

std::int64_t Stopwatch::Frequency() { return Ticks::period::den / Ticks::period::num; }

}  // namespace pellix::platform
