#include "throughput/RunningTests.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <mutex>

#include "throughput/ProgressSlot.h"

namespace pellix::throughput {
namespace {

struct Count {
  std::mutex mutex;
  std::condition_variable none;
  int running = 0;
};

// Never destroyed: a test's task may still leave after the process's exit began.
Count& Running() {
  static Count* const count = new Count();
  return *count;
}

// A count and not a flag: when one of two Endings goes, 1 remains and the tests still end.
constinit std::atomic<int> gEndings{0};

// More than can run at once: one order at a time per control connection, two sub-tests each.
constexpr std::size_t kPlaces = 16;
using Places = std::array<ProgressSlot, kPlaces>;

// Never destroyed, like the count.
Places& ListPlaces() {
  static Places* const places = new Places();
  return *places;
}

constinit std::atomic<std::uint64_t> gLastId{0};

// A free place, the one that has been free longest first, so the figures of a test just
// finished stay readable for a while.
ProgressSlot* Claim() {
  Places& places = ListPlaces();
  for (std::size_t round = 0; round < kPlaces; ++round) {
    ProgressSlot* oldest = nullptr;
    for (ProgressSlot& place : places) {
      if (!place.Taken() && (oldest == nullptr || place.Id() < oldest->Id())) {
        oldest = &place;
      }
    }
    if (oldest == nullptr) {
      return nullptr;
    }
    if (oldest->TryClaim()) {
      return oldest;
    }
  }
  return nullptr;
}

}  // namespace

RunningTests::Entry::Entry() {
  Count& count = Running();
  std::lock_guard lock(count.mutex);
  ++count.running;
}

RunningTests::Entry::~Entry() {
  Count& count = Running();
  {
    std::lock_guard lock(count.mutex);
    --count.running;
  }
  count.none.notify_all();
}

RunningTests::Ending::Ending() { gEndings.fetch_add(1); }

RunningTests::Ending::~Ending() { gEndings.fetch_sub(1); }

bool RunningTests::Ending::WaitForAll(std::chrono::milliseconds timeout) const {
  Count& count = Running();
  std::unique_lock lock(count.mutex);
  // The count is tested before any waiting, so a timeout of 0 ms simply asks whether a test runs
  // now.
  return count.none.wait_for(lock, timeout, [&count] { return count.running == 0; });
}

RunningTests::Listing::~Listing() { Finish(); }

void RunningTests::Listing::Begin(ThroughputDirection direction, ThroughputRate mode,
                                  std::int32_t duration, std::int32_t datagramLength) {
  if (mSlot != nullptr) {
    return;
  }
  mSlot = Claim();
  if (mSlot != nullptr) {
    mSlot->Begin(gLastId.fetch_add(1) + 1, direction, mode, duration, datagramLength);
  }
}

void RunningTests::Listing::Traffic(const std::atomic<std::int64_t>& counter) {
  if (mSlot != nullptr) {
    mSlot->Traffic(counter);
  }
}

void RunningTests::Listing::Completing(std::int64_t count) {
  if (mSlot != nullptr) {
    mSlot->Completing(count);
  }
}

void RunningTests::Listing::Finish() {
  if (mSlot != nullptr) {
    mSlot->Finish();
    mSlot = nullptr;
  }
}

std::vector<RunningTests::Figures> RunningTests::Snapshot() {
  std::vector<Figures> all;
  for (const ProgressSlot& place : ListPlaces()) {
    if (const std::optional<Figures> figures = place.Read()) {
      all.push_back(*figures);
    }
  }
  std::sort(all.begin(), all.end(), [](const Figures& a, const Figures& b) { return a.id < b.id; });
  return all;
}

void RunningTests::ThrowIfEnding() {
  if (gEndings.load(std::memory_order_relaxed) != 0) {
    throw Ended();
  }
}

}  // namespace pellix::throughput
