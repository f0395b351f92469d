#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "AckScript.h"
#include "ControlPeer.h"
#include "PeerSocket.h"

namespace pellix::peer {

// What the server sends once it has acknowledged Started.
struct DownlinkPlan {
  int startMarkers = 10;
  std::size_t traffic = 0;
  // Of every marker and TRAFFIC datagram: the packet size 1024 less 42.
  std::size_t length = 982;
  // TRAFFIC datagrams per second; 0 sends as fast as send() goes.
  double rate = 0;
  int endMarkers = 10;
  // Lets a flooded receiver drain its queue before the END markers come.
  std::chrono::milliseconds endDelay{0};
  // TRAFFIC sent in answer to the first Started, before its acknowledgement.
  std::size_t trafficBeforeAck = 0;
  // TRAFFIC datagrams per send: more than one go in one segmentation-offload
  // send, as a server built for fast links sends them.
  std::size_t series = 1;
};

// The server's downlink test port on 127.0.0.1 (ephemeral port unless told):
// acknowledges Started by script, then sends the plan's datagrams to the agent
// from a thread of its own, and acknowledges Complete by script.
class DownlinkSource {
 public:
  using CompleteHook = std::function<void(std::int64_t count)>;

  explicit DownlinkSource(DownlinkPlan plan = {}, int receiveBuffer = 0, std::uint16_t port = 0);
  ~DownlinkSource();
  DownlinkSource(const DownlinkSource&) = delete;
  DownlinkSource& operator=(const DownlinkSource&) = delete;

  std::uint16_t Port() const { return mSocket.Port(); }
  // 0 never acknowledges; k acknowledges the k-th attempt of each key.
  void AckStartedAttempt(int attempt) {
    mAcks.AckAttempt(protocol::PellixCmdType::Started, attempt);
  }
  void AckCompleteAttempt(int attempt) {
    mAcks.AckAttempt(protocol::PellixCmdType::Complete, attempt);
  }
  // Runs on the receive thread for each Complete, before any acknowledgement.
  void OnComplete(CompleteHook hook);

  // Every command message the agent sent, in arrival order.
  std::vector<ControlMessage> Commands() const;
  // The count that each Complete attempt carried.
  std::vector<std::int64_t> CompleteCounts() const;
  bool WaitForCommand(protocol::PellixCmdType command, std::size_t count,
                      std::chrono::milliseconds timeout) const;
  // True once every datagram of the plan has been sent.
  bool WaitForPlanSent(std::chrono::milliseconds timeout) const;
  // TRAFFIC of the plan that the kernel took, once the plan is sent.
  std::size_t TrafficSent() const { return mTrafficSent; }
  // CPU time the sending thread took for the plan, once the plan is sent.
  std::chrono::nanoseconds SenderCpu() const { return mSenderCpu; }
  std::optional<sockaddr_in> Agent() const;
  void SendToAgent(const std::vector<std::uint8_t>& datagram);
  // The datagrams, all of one size but the last, in one segmentation-offload send.
  bool SendSeriesToAgent(const std::vector<std::vector<std::uint8_t>>& datagrams);

 private:
  void Take(PeerSocket& socket, const Datagram& datagram);
  void SendPlan(const sockaddr_in& agent);
  // The number the kernel took.
  std::size_t SendTraffic(const sockaddr_in& agent, std::size_t count, double rate);
  void SendMarkers(const sockaddr_in& agent, const char* marker, int count);
  std::vector<std::uint8_t> Bytes(const char* lead) const;

  const DownlinkPlan mPlan;
  AckScript mAcks;
  std::atomic<bool> mStop{false};
  std::atomic<std::size_t> mTrafficSent{0};
  std::atomic<std::chrono::nanoseconds> mSenderCpu{};
  mutable std::mutex mMutex;
  mutable std::condition_variable mChanged;
  std::vector<ControlMessage> mCommands;
  std::optional<sockaddr_in> mAgent;
  CompleteHook mCompleteHook;
  bool mPlanStarted = false;
  bool mPlanSent = false;
  bool mFirstStarted = true;
  std::thread mSender;
  PeerSocket mSocket;  // last: its thread stops before the rest goes
};

}  // namespace pellix::peer
