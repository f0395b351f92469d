#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "AckScript.h"
#include "PeerSocket.h"
#include "TestDatagram.h"

namespace pellix::peer {

// The server's uplink test port on 127.0.0.1 (ephemeral port unless told):
// acknowledges Started and Complete by script and records every datagram the
// agent sends. TRAFFIC is taken by the socket's filter, so that a flood at
// the agent's full rate is read as fast as it comes.
class UplinkSink {
 public:
  using Predicate = std::function<bool(const std::vector<TestDatagram>&)>;

  // The receive buffer is large so that bursts at full rate are not lost.
  explicit UplinkSink(int receiveBuffer = 256 << 20, std::uint16_t port = 0,
                      bool coalescing = true);

  std::uint16_t Port() const { return mSocket.Port(); }
  // 0 never acknowledges; k acknowledges the k-th attempt of each key.
  void AckStartedAttempt(int attempt) {
    mAcks.AckAttempt(protocol::PellixCmdType::Started, attempt);
  }
  void AckCompleteAttempt(int attempt) {
    mAcks.AckAttempt(protocol::PellixCmdType::Complete, attempt);
  }
  // Each acknowledgement goes out this many times.
  void AckCopies(int copies) { mAckCopies = copies; }
  // Off: TRAFFIC is only counted and summed up in runs, for floods too long to keep.
  void RecordTraffic(bool on) { mRecordTraffic = on; }
  std::vector<TrafficRun> TrafficRuns() const;
  // Every datagram in arrival order as runs of one kind, "c1 S100 T1 E50 C1",
  // also the TRAFFIC that was not kept.
  std::string Shape() const;

  std::vector<TestDatagram> Datagrams() const;
  std::vector<TestDatagram> Commands(protocol::PellixCmdType command) const;
  std::size_t TrafficCount() const;
  // When the newest datagram the agent sent here arrived (Datagram::arrival).
  Clock::time_point LatestArrival() const;
  // Wakes on every datagram but TRAFFIC, so a wait costs nothing during a flood.
  bool WaitFor(const Predicate& done, std::chrono::milliseconds timeout) const;
  bool WaitForCommand(protocol::PellixCmdType command, std::size_t count,
                      std::chrono::milliseconds timeout) const;
  // To the agent, that is the sender of the newest datagram.
  void SendToAgent(const std::vector<std::uint8_t>& datagram) { mSocket.Reply(datagram); }
  // Datagrams the kernel dropped at this port for want of buffer space.
  std::uint64_t Drops() const;

  static std::vector<TestDatagram> Filter(const std::vector<TestDatagram>& all,
                                          protocol::PellixCmdType command);

 private:
  void Take(PeerSocket& socket, const Datagram& datagram);
  bool TakeTraffic(std::span<const std::uint8_t> bytes, Clock::time_point arrival);
  // Under mMutex.
  void Note(const TestDatagram& datagram);

  AckScript mAcks;
  std::atomic<int> mAckCopies{1};
  std::atomic<bool> mRecordTraffic{true};
  mutable std::mutex mMutex;
  mutable std::condition_variable mChanged;
  std::vector<TestDatagram> mDatagrams;
  std::size_t mTrafficCount = 0;
  Clock::time_point mLatestArrival;
  std::vector<TrafficRun> mRuns;
  std::vector<std::pair<char, std::size_t>> mShape;
  PeerSocket mSocket;  // last: its thread stops before the rest goes
};

}  // namespace pellix::peer
