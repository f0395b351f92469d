#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "platform/CancellationTokenSource.h"
#include "platform/Event.h"
#include "platform/HostName.h"
#include "throughput/BurstDuration.h"
#include "throughput/ThroughputDirection.h"
#include "throughput/ThroughputProtocol.h"
#include "throughput/ThroughputRate.h"
#include "throughput/TrafficToPauseRatio.h"

namespace pellix::throughput {

class UdpDownlinkTest;
class UdpUplinkTest;

// One throughput-test order of the server: starts the ordered sub-test(s),
// relays their texts and raises Complete once every ordered direction has
// finished. Nobody needs to hold it after Start: its running sub-tests keep
// it alive through their subscriptions, and it goes with the last of them.
class ThroughputTest : public std::enable_shared_from_this<ThroughputTest> {
 public:
  static std::shared_ptr<ThroughputTest> Create();

  ThroughputTest(const ThroughputTest&) = delete;
  ThroughputTest& operator=(const ThroughputTest&) = delete;

  void ActivityID(std::int32_t value) { mActivityId = value; }
  void PortDL(std::int32_t value) { mPortDL = value; }
  void PortUL(std::int32_t value) { mPortUL = value; }
  void HostName(std::shared_ptr<const platform::HostName> value) { mHostName = std::move(value); }
  void Protocol(ThroughputProtocol value) { mProtocol = value; }
  void Direction(ThroughputDirection value) { mDirection = value; }
  void Duration(std::int32_t value) { mDuration = value; }
  void DownlinkTrafficMode(ThroughputRate value) { mDownlinkTrafficMode = value; }
  void UplinkTrafficMode(ThroughputRate value) { mUplinkTrafficMode = value; }
  void DownlinkBurstDuration(BurstDuration value) { mDownlinkBurstDuration = value; }
  void UplinkBurstDuration(BurstDuration value) { mUplinkBurstDuration = value; }
  void DownlinkTrafficToPauseRatio(TrafficToPauseRatio value) {
    mDownlinkTrafficToPauseRatio = value;
  }
  void UplinkTrafficToPauseRatio(TrafficToPauseRatio value) { mUplinkTrafficToPauseRatio = value; }
  void DownlinkInterval(std::int32_t value) { mDownlinkInterval = value; }
  void UplinkInterval(std::int32_t value) { mUplinkInterval = value; }
  void DownlinkPacketSize(std::int32_t value) { mDownlinkPacketSize = value; }
  void UplinkPacketSize(std::int32_t value) { mUplinkPacketSize = value; }

  // True when the ordered sub-test(s) were started; only then is Complete raised later.
  bool Start();
  // Only UDP is tested.
  bool StartTcpTest();
  // The sub-tests do not observe this order's cancellation; they run on.
  void Abort();

  platform::Event<const std::string&> Status;
  platform::Event<const std::string&> Trace;
  platform::Event<const std::string&> Debug;
  platform::Event<> Complete;

 private:
  friend class ThroughputTestInspector;

  ThroughputTest();

  bool StartUdpTest();
  std::shared_ptr<UdpDownlinkTest> BuildDownlinkTest();
  std::shared_ptr<UdpUplinkTest> BuildUplinkTest();
  template <typename SubTest>
  void Subscribe(SubTest& test, void (ThroughputTest::*status)(const std::string&));

  void UplinkTest_Status(const std::string& Message) { PostStatus(Message); }
  void DownlinkTest_Status(const std::string& Message) { PostStatus(Message); }
  void LogTrace(const std::string& Message) { PostTrace(Message); }
  void LogDebug(const std::string& Message) { PostDebug(Message); }
  void Test_Complete(std::int32_t Direction);

  void PostStatus(const std::string& message) { Status.Raise(message); }
  void PostTrace(const std::string& message) { Trace.Raise(message); }
  void PostDebug(const std::string& message) { Debug.Raise(message); }
  void PostComplete() { Complete.Raise(); }

  platform::CancellationTokenSource mTokenSource;
  std::int32_t mPortDL = 0;
  std::int32_t mPortUL = 0;
  std::shared_ptr<const platform::HostName> mHostName;
  std::int32_t mActivityId = 0;
  ThroughputProtocol mProtocol = ThroughputProtocol::UDP;
  ThroughputDirection mDirection = ThroughputDirection::Downlink;
  std::int32_t mDuration = 0;
  ThroughputRate mDownlinkTrafficMode = ThroughputRate::Maximum;
  std::int32_t mDownlinkInterval = 0;
  std::int32_t mDownlinkPacketSize = 0;
  BurstDuration mDownlinkBurstDuration = BurstDuration::NotSet;
  TrafficToPauseRatio mDownlinkTrafficToPauseRatio = TrafficToPauseRatio::NotSet;
  ThroughputRate mUplinkTrafficMode = ThroughputRate::Maximum;
  std::int32_t mUplinkInterval = 0;
  std::int32_t mUplinkPacketSize = 0;
  BurstDuration mUplinkBurstDuration = BurstDuration::NotSet;
  TrafficToPauseRatio mUplinkTrafficToPauseRatio = TrafficToPauseRatio::NotSet;
  // Marking a direction and testing both is one step, so that two sub-tests
  // finishing at once raise Complete once.
  std::mutex mCompleteLock;
  bool mUplinkComplete = false;
  bool mDownlinkComplete = false;
};

}  // namespace pellix::throughput
