#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "AckScript.h"
#include "PeerSocket.h"
#include "TestDatagram.h"

namespace pellix::peer {

// The server's uplink test port on 127.0.0.1 (ephemeral port unless told):
// acknowledges Started and Complete by script and records every datagram the
// agent sends.
class UplinkSink {
 public:
  using Predicate = std::function<bool(const std::vector<TestDatagram>&)>;

  // The receive buffer is large so that bursts at full rate are not lost.
  explicit UplinkSink(int receiveBuffer = 256 << 20, std::uint16_t port = 0);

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
  // Off: TRAFFIC is only counted, for runs too long to keep.
  void RecordTraffic(bool on) { mRecordTraffic = on; }

  std::vector<TestDatagram> Datagrams() const;
  std::vector<TestDatagram> Commands(protocol::PellixCmdType command) const;
  std::size_t TrafficCount() const;
  // The kernel's stamp of the newest datagram the agent sent here (Datagram::stamp).
  std::chrono::system_clock::time_point LatestStamp() const;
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

  AckScript mAcks;
  std::atomic<int> mAckCopies{1};
  std::atomic<bool> mRecordTraffic{true};
  mutable std::mutex mMutex;
  mutable std::condition_variable mChanged;
  std::vector<TestDatagram> mDatagrams;
  std::size_t mTrafficCount = 0;
  std::chrono::system_clock::time_point mLatestStamp;
  PeerSocket mSocket;  // last: its thread stops before the rest goes
};

}  // namespace pellix::peer
