#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/CancellationTokenSource.h"
#include "platform/Event.h"
#include "platform/HostName.h"
#include "platform/Stopwatch.h"
#include "platform/Task.h"
#include "platform/UdpSocket.h"
#include "protocol/Bytes.h"
#include "protocol/PellixCmdType.h"
#include "throughput/BurstDuration.h"
#include "throughput/RunningTests.h"
#include "throughput/ThroughputDirection.h"
#include "throughput/ThroughputRate.h"
#include "throughput/TrafficToPauseRatio.h"

namespace pellix::throughput {

class TrafficPacket;

// The uplink half of a test order: announces the test to the server's uplink
// port, sends START, TRAFFIC and END datagrams by the uplink traffic mode,
// reports its TRAFFIC count and raises Complete(0). One instance runs once;
// it must be owned by a std::shared_ptr, since its task keeps it alive. The
// application's end cuts it short (RunningTests).
class UdpUplinkTest : public std::enable_shared_from_this<UdpUplinkTest> {
 public:
  static constexpr std::int32_t UDP_HEADER_SIZE = 42;
  static constexpr int RETRY_ATTEMPTS = 20;
  static constexpr int ACK_TIMEOUT = 400;

  UdpUplinkTest();
  UdpUplinkTest(const UdpUplinkTest&) = delete;
  UdpUplinkTest& operator=(const UdpUplinkTest&) = delete;

  void ActivityID(std::int32_t value) { mActivityId = value; }
  void PortUL(std::int32_t value) { mPortUL = value; }
  void HostName(std::shared_ptr<const platform::HostName> value) { mHostName = std::move(value); }
  void Direction(ThroughputDirection value) { mDirection = value; }
  void Duration(std::int32_t value) { mDuration = value; }
  void UplinkBurstDuration(BurstDuration value) { mUplinkBurstDuration = value; }
  void UplinkTrafficToPauseRatio(TrafficToPauseRatio value) { mUplinkTrafficToPauseRatio = value; }
  void UplinkTrafficMode(ThroughputRate value) { mUplinkTrafficMode = value; }
  void UplinkInterval(std::int32_t value) { mUplinkInterval = value; }
  void UplinkPacketSize(std::int32_t value) { mUplinkPacketSize = value; }

  // Opens the socket and starts the test task, then returns. Errors (a host
  // that is no IPv4 literal, a port out of range) reach the caller.
  void Start();
  // Keeps a task that has not begun yet from running.
  void Abort();
  // Handles one datagram that the test socket received.
  void ProcessCommands(std::span<const std::uint8_t> datagram);

  platform::Event<const std::string&> Status;
  platform::Event<const std::string&> Trace;
  platform::Event<const std::string&> Debug;
  platform::Event<std::int32_t> Complete;

 private:
  friend class UdpUplinkTestInspector;

  void Test();
  void PerformUplinkThroughputMeasurement();
  void SendMaximum(TrafficPacket& traffic, float factor);
  void SendFixed(TrafficPacket& traffic, float factor);
  void SendBursts(TrafficPacket& traffic, float factor);
  void SendTraffic(TrafficPacket& traffic, std::size_t count, const platform::Stopwatch& watch,
                   float factor);
  // How many datagrams of the test's length one send hands over.
  std::size_t SeriesLimit() const;
  void SendStartPacket(std::int32_t count);
  void SendEndPacket(std::int32_t count);
  void SendMarkers(const char* sender, const char* kind, const protocol::Bytes& marker,
                   std::int32_t count);
  bool SendStartCommand();
  bool SendCompleteCommand();
  bool SendCommand(const std::string& sender, protocol::PellixCmdType command,
                   const protocol::Bytes& content, bool endPackets);
  bool WaitForAck();
  // The result texts are static: the traffic loop builds no string per datagram.
  std::string_view ClientSend(std::span<const std::uint8_t> bytes);
  // Datagrams of `size` bytes, one after another, in one send where the socket can.
  void ClientSendSeries(std::span<const std::uint8_t> bytes, std::size_t size);
  std::string_view ClientReceive();
  std::optional<platform::Endpoint> GetLocalIPEndPoint(std::int32_t port, int addressFamily);
  // Length of every raw test datagram.
  std::int32_t DatagramLength() const;

  void PostStatus(const std::string& message) { Status.Raise(message); }
  void PostTrace(const std::string& message) { Trace.Raise(message); }
  void PostDebug(const std::string& message) { Debug.Raise(message); }
  void PostComplete(std::int32_t direction) { Complete.Raise(direction); }

  platform::CancellationTokenSource mTokenSource;
  std::int32_t mActivityId = 0;
  std::int32_t mPortUL = 0;
  std::shared_ptr<const platform::HostName> mHostName;
  ThroughputDirection mDirection = ThroughputDirection::Downlink;
  std::int32_t mDuration = 0;
  ThroughputRate mUplinkTrafficMode = ThroughputRate::Maximum;
  std::int32_t mUplinkInterval = 0;
  std::int32_t mUplinkPacketSize = 0;
  BurstDuration mUplinkBurstDuration = BurstDuration::NotSet;
  TrafficToPauseRatio mUplinkTrafficToPauseRatio = TrafficToPauseRatio::NotSet;
  std::unique_ptr<platform::UdpSocket> mClient;
  std::optional<platform::Endpoint> mLocalEndPoint;
  platform::Endpoint mRemoteEndPoint;
  // Written by the test's thread alone, read by the list of running tests.
  std::atomic<std::int64_t> mSentPacketCount{0};
  std::atomic<std::int32_t> mLastCommandKey{0};
  std::atomic<std::int32_t> mWaitForAckKey{0};
  std::atomic<bool> mAcked{false};
  std::unique_ptr<platform::Task> mTask;
  RunningTests::Listing mListing;
};

}  // namespace pellix::throughput
