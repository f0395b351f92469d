#pragma once

#include <atomic>
#include <cstdint>
#include <optional>

#include "throughput/RunningTests.h"

namespace pellix::throughput {

// One place of the list of running sub-tests. Its owner, the test's thread, rewrites it under a
// version that is odd meanwhile, so a reader on any thread takes a consistent copy without a
// lock. The live counter belongs to the test: a reader holds it only between two atomic steps,
// and the owner lets it go only once no reader holds it.
class ProgressSlot {
 public:
  using Figures = RunningTests::Figures;
  using Phase = RunningTests::Phase;

  // A place that is not taken may still hold the figures of the test that left it.
  bool TryClaim();
  bool Taken() const { return mTaken.load(std::memory_order_acquire); }
  // 0 for a place never used.
  std::uint64_t Id() const { return mId.load(std::memory_order_relaxed); }

  void Begin(std::uint64_t id, ThroughputDirection direction, ThroughputRate mode,
             std::int32_t duration, std::int32_t datagramLength);
  void Traffic(const std::atomic<std::int64_t>& counter);
  void Completing(std::int64_t count);
  // Also ends a traffic phase that was cut short; then frees the place.
  void Finish();

  // Nothing for a place never used, or one rewritten throughout the attempts.
  std::optional<Figures> Read() const;

 private:
  template <typename Change>
  void Rewrite(const Change& change);
  void EndTraffic(std::int64_t count);
  std::int64_t Count() const;

  std::atomic<std::uint32_t> mVersion{0};
  std::atomic<bool> mTaken{false};
  std::atomic<std::uint64_t> mId{0};
  std::atomic<ThroughputDirection> mDirection{ThroughputDirection::Uplink};
  std::atomic<ThroughputRate> mMode{ThroughputRate::Maximum};
  std::atomic<std::int32_t> mDuration{0};
  std::atomic<std::int32_t> mDatagramLength{0};
  std::atomic<Phase> mPhase{Phase::Starting};
  // Steady-clock nanoseconds; 0 while not reached.
  std::atomic<std::int64_t> mTrafficBegan{0};
  std::atomic<std::int64_t> mTrafficEnded{0};
  // The count once the counter is let go.
  std::atomic<std::int64_t> mCount{0};
  std::atomic<const std::atomic<std::int64_t>*> mCounter{nullptr};
  mutable std::atomic<int> mReaders{0};
};

}  // namespace pellix::throughput
