#include "throughput/ProgressSlot.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace pellix::throughput {
namespace {

constexpr int kReadAttempts = 64;

std::int64_t Now() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

}  // namespace

bool ProgressSlot::TryClaim() {
  bool expected = false;
  return mTaken.compare_exchange_strong(expected, true, std::memory_order_acquire);
}

template <typename Change>
void ProgressSlot::Rewrite(const Change& change) {
  const std::uint32_t version = mVersion.load(std::memory_order_relaxed);
  mVersion.store(version + 1, std::memory_order_relaxed);
  std::atomic_thread_fence(std::memory_order_release);
  change();
  mVersion.store(version + 2, std::memory_order_release);
}

void ProgressSlot::Begin(std::uint64_t id, ThroughputDirection direction, ThroughputRate mode,
                         std::int32_t duration, std::int32_t datagramLength) {
  Rewrite([&] {
    mId.store(id, std::memory_order_relaxed);
    mDirection.store(direction, std::memory_order_relaxed);
    mMode.store(mode, std::memory_order_relaxed);
    mDuration.store(duration, std::memory_order_relaxed);
    mDatagramLength.store(datagramLength, std::memory_order_relaxed);
    mPhase.store(Phase::Starting, std::memory_order_relaxed);
    mTrafficBegan.store(0, std::memory_order_relaxed);
    mTrafficEnded.store(0, std::memory_order_relaxed);
    mCount.store(0, std::memory_order_relaxed);
  });
}

void ProgressSlot::Traffic(const std::atomic<std::int64_t>& counter) {
  Rewrite([&] {
    mTrafficBegan.store(Now(), std::memory_order_relaxed);
    mPhase.store(Phase::Traffic, std::memory_order_relaxed);
    mCounter.store(&counter, std::memory_order_seq_cst);
  });
}

void ProgressSlot::Completing(std::int64_t count) {
  Rewrite([&] {
    EndTraffic(count);
    mPhase.store(Phase::Completing, std::memory_order_relaxed);
  });
}

void ProgressSlot::Finish() {
  Rewrite([&] {
    const std::atomic<std::int64_t>* counter = mCounter.load(std::memory_order_relaxed);
    if (counter != nullptr) {
      EndTraffic(counter->load(std::memory_order_relaxed));
    }
    mPhase.store(Phase::Finished, std::memory_order_relaxed);
  });
  mTaken.store(false, std::memory_order_release);
}

// Whoever read the counter's address is done with it before this returns.
void ProgressSlot::EndTraffic(std::int64_t count) {
  mTrafficEnded.store(Now(), std::memory_order_relaxed);
  mCount.store(count, std::memory_order_relaxed);
  mCounter.store(nullptr, std::memory_order_seq_cst);
  while (mReaders.load(std::memory_order_seq_cst) != 0) {
    std::this_thread::yield();
  }
}

std::int64_t ProgressSlot::Count() const {
  mReaders.fetch_add(1, std::memory_order_seq_cst);
  const std::atomic<std::int64_t>* counter = mCounter.load(std::memory_order_seq_cst);
  const std::int64_t count = counter != nullptr ? counter->load(std::memory_order_relaxed)
                                                : mCount.load(std::memory_order_relaxed);
  mReaders.fetch_sub(1, std::memory_order_seq_cst);
  return count;
}

std::optional<ProgressSlot::Figures> ProgressSlot::Read() const {
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    const std::uint32_t version = mVersion.load(std::memory_order_acquire);
    if ((version & 1U) != 0) {
      std::this_thread::yield();
      continue;
    }
    Figures figures;
    figures.id = mId.load(std::memory_order_relaxed);
    figures.direction = mDirection.load(std::memory_order_relaxed);
    figures.mode = mMode.load(std::memory_order_relaxed);
    figures.duration = mDuration.load(std::memory_order_relaxed);
    figures.datagramLength = mDatagramLength.load(std::memory_order_relaxed);
    figures.phase = mPhase.load(std::memory_order_relaxed);
    const std::int64_t began = mTrafficBegan.load(std::memory_order_relaxed);
    const std::int64_t ended = mTrafficEnded.load(std::memory_order_relaxed);
    figures.datagrams = Count();
    const std::int64_t now = Now();
    std::atomic_thread_fence(std::memory_order_acquire);
    if (mVersion.load(std::memory_order_relaxed) != version) {
      continue;
    }
    if (figures.id == 0) {
      return std::nullopt;
    }
    if (began != 0) {
      figures.sinceTraffic = std::chrono::nanoseconds((ended != 0 ? ended : now) - began);
    }
    figures.bytes = figures.datagrams * std::max(figures.datagramLength, 0);
    return figures;
  }
  return std::nullopt;
}

}  // namespace pellix::throughput
