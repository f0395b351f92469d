#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace pellix::peer {

// An uplink test port on 127.0.0.1 (ephemeral port) for floods: it spins on
// its socket instead of sleeping, so that a sender never pays for waking it
// and every sender meets the same receiver, and takes the coalesced reads of
// receive offload, as a server built for fast links does. It acknowledges
// every Started and Complete, counts TRAFFIC, checks that their sequence
// numbers run on without a gap, and keeps the count each Complete carried.
class SpinningSink {
 public:
  SpinningSink();
  ~SpinningSink();
  SpinningSink(const SpinningSink&) = delete;
  SpinningSink& operator=(const SpinningSink&) = delete;

  std::uint16_t Port() const { return mPort; }
  std::uint64_t TrafficCount() const { return mTraffic; }
  // TRAFFIC whose sequence number was not the one after the last's.
  std::uint64_t SequenceGaps() const { return mGaps; }
  // Counts and sequence begin again at 0, for the next sender.
  void Reset();
  std::vector<std::int64_t> CompleteCounts() const;

 private:
  void Run();
  void Take(const std::uint8_t* bytes, std::size_t length, const void* sender);
  void Answer(const std::uint8_t* bytes, std::size_t length, const void* sender);

  std::uint16_t mPort = 0;  // before mFd, whose initialisation sets it
  int mFd = -1;
  std::atomic<bool> mStop{false};
  std::atomic<std::uint64_t> mTraffic{0};
  std::atomic<std::uint64_t> mGaps{0};
  std::atomic<std::uint32_t> mNextSequence{0};
  mutable std::mutex mMutex;
  std::vector<std::int64_t> mCompleteCounts;
  std::thread mThread;
};

}  // namespace pellix::peer
