#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/CancellationTokenSource.h"
#include "platform/Event.h"
#include "platform/HostName.h"
#include "platform/Task.h"
#include "platform/UdpSocket.h"
#include "protocol/Bytes.h"
#include "protocol/PellixCmdType.h"
#include "throughput/BurstDuration.h"
#include "throughput/RunningTests.h"
#include "throughput/ThroughputDirection.h"
#include "throughput/ThroughputProtocol.h"
#include "throughput/ThroughputRate.h"
#include "throughput/TrafficToPauseRatio.h"

namespace pellix::throughput {

// The downlink half of a test order: announces the test to the server's
// downlink port, receives and counts TRAFFIC datagrams until an END marker or
// a deadline, reports the count and raises Complete(1). One instance runs
// once; it must be owned by a std::shared_ptr, since its task keeps it alive.
// The application's end cuts it short (RunningTests).
class UdpDownlinkTest : public std::enable_shared_from_this<UdpDownlinkTest> {
 public:
  static constexpr int RETRY_ATTEMPTS = 10;
  static constexpr int ACK_TIMEOUT = 400;
  // Queues datagrams that arrive at full rate while the test thread is between receives.
  static constexpr std::int32_t RECEIVE_BUFFER_SIZE = 209715200;

  UdpDownlinkTest();
  UdpDownlinkTest(const UdpDownlinkTest&) = delete;
  UdpDownlinkTest& operator=(const UdpDownlinkTest&) = delete;

  void PacketSize(std::int32_t value) { mDownlinkPacketSize = value; }
  void ActivityID(std::int32_t value) { mActivityId = value; }
  void PortDL(std::int32_t value) { mPortDL = value; }
  void HostName(std::shared_ptr<const platform::HostName> value) { mHostName = std::move(value); }
  void Protocol(ThroughputProtocol value) { mProtocol = value; }
  void Direction(ThroughputDirection value) { mDirection = value; }
  void Duration(std::int32_t value) { mDuration = value; }
  void DownlinkTrafficMode(ThroughputRate value) { mDownlinkTrafficMode = value; }
  void DownlinkBurstDuration(BurstDuration value) { mDownlinkBurstDuration = value; }
  void DownlinkTrafficToPauseRatio(TrafficToPauseRatio value) {
    mDownlinkTrafficToPauseRatio = value;
  }

  // Opens the socket and starts the test task, then returns. A failure is
  // reported on Debug and gives false; no task is started then.
  bool Start();
  // Keeps a task that has not begun yet from running.
  void Abort();
  // Classifies one datagram that the test socket received.
  void ProcessCommands(std::span<const std::uint8_t> datagram);

  platform::Event<const std::string&> Status;
  platform::Event<const std::string&> Debug;
  platform::Event<const std::string&> Trace;
  platform::Event<std::int32_t> Complete;

 private:
  friend class UdpDownlinkTestInspector;

  void Test();
  void PerformDownlinkThroughputMeasurement();
  void ProcessCommandMessage(std::span<const std::uint8_t> datagram);
  void ProcessStart();
  void ProcessTraffic();
  void ProcessEnd();
  bool SendTestStartCommand();
  bool SendCompleteCommand();
  bool SendCommand(const std::string& sender, protocol::PellixCmdType command,
                   const protocol::Bytes& content);
  bool WaitForAck();
  std::string ClientSend(std::span<const std::uint8_t> bytes);
  std::string ClientReceive();
  std::optional<platform::Endpoint> GetLocalIPEndPoint(std::int32_t port, int addressFamily);

  void PostStatus(const std::string& message) { Status.Raise(message); }
  void PostDebug(const std::string& message) { Debug.Raise(message); }
  void PostTrace(const std::string& message) { Trace.Raise(message); }
  void PostComplete(std::int32_t direction) { Complete.Raise(direction); }

  platform::CancellationTokenSource mTokenSource;
  std::atomic<bool> mInStartMode{false};
  std::atomic<bool> mInTrafficMode{false};
  std::atomic<bool> mInEndMode{false};
  std::unique_ptr<platform::UdpSocket> mClient;
  std::optional<platform::Endpoint> mLocalEndPoint;
  platform::Endpoint mRemoteEndPoint;
  std::int32_t mActivityId = 0;
  std::int32_t mPortDL = 0;
  std::shared_ptr<const platform::HostName> mHostName;
  ThroughputProtocol mProtocol = ThroughputProtocol::UDP;
  ThroughputDirection mDirection = ThroughputDirection::Downlink;
  std::int32_t mDuration = 0;
  ThroughputRate mDownlinkTrafficMode = ThroughputRate::Maximum;
  BurstDuration mDownlinkBurstDuration = BurstDuration::NotSet;
  TrafficToPauseRatio mDownlinkTrafficToPauseRatio = TrafficToPauseRatio::NotSet;
  std::int32_t mDownlinkPacketSize = 1024;
  std::int64_t mDLPacketCount = 0;
  std::atomic<std::int64_t> mPacketCount{0};
  std::atomic<std::int32_t> mLastCommandKey{0};
  std::atomic<std::int32_t> mWaitForAckKey{0};
  std::atomic<bool> mAcked{false};
  std::atomic<bool> mRunning{false};
  std::unique_ptr<platform::Task> mTask;
  RunningTests::Listing mListing;
};

}  // namespace pellix::throughput
