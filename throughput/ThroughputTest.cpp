/*
 * Turns one configured order into a downlink sub-test, an uplink sub-test or both, and merges
 * their reports into one set of events. Start filters on the protocol, StartUdpTest picks by
 * direction, and the Build methods subscribe to a new sub-test before copying the settings into
 * it. A sub-test ends by raising Complete with its direction number, which Test_Complete records
 * to decide whether the order is finished. The setters must be called before Start, because the
 * settings are copied at that point.
 */
#include "throughput/ThroughputTest.h"

#include <exception>

#include "throughput/UdpDownlinkTest.h"
#include "throughput/UdpUplinkTest.h"

namespace pellix::throughput {

// The constructor is private, which rules out make_shared. Shared ownership is required, since
// Subscribe calls shared_from_this.
std::shared_ptr<ThroughputTest> ThroughputTest::Create() {
  return std::shared_ptr<ThroughputTest>(new ThroughputTest());
}

ThroughputTest::ThroughputTest() { PostTrace("ThroughputTest()"); }

bool ThroughputTest::Start() {
  PostTrace("ThroughputTest.Start()");
  if (mProtocol != ThroughputProtocol::UDP) {
    return false;
  }
  return StartUdpTest();
}

bool ThroughputTest::StartTcpTest() { return false; }

void ThroughputTest::Abort() {
  PostTrace("ThroughputTest.Abort()");
  mTokenSource.Cancel();
}

// A downlink test that fails to start fails the order, so the server is never
// told that a test runs that will not report.
bool ThroughputTest::StartUdpTest() {
  PostTrace("ThroughputTest.StartUdpTest()");
  try {
    switch (mDirection) {
      case ThroughputDirection::Downlink: {
        PostTrace("ThroughputTest.StartUdpTest() - UDP Downlink Test Starting");
        PostStatus("UDP Downlink Test Starting");
        // The pointer is dropped at once; the sub-test's task holds its own reference and keeps it
        // alive.
        return BuildDownlinkTest()->Start();
      }
      case ThroughputDirection::Uplink: {
        PostTrace("ThroughputTest.StartUdpTest() - UDP Uplink Test Starting");
        PostStatus("UDP Uplink Test Starting");
        // This Start returns nothing and signals failure by throwing, which the handler below
        // turns into false.
        BuildUplinkTest()->Start();
        return true;
      }
      case ThroughputDirection::BiDirectional: {
        PostTrace("ThroughputTest.StartUdpTest() - UDP Bi-Directional Test Starting");
        PostStatus("UDP Bi-Directional Test Starting");
        const std::shared_ptr<UdpDownlinkTest> downlink = BuildDownlinkTest();
        const std::shared_ptr<UdpUplinkTest> uplink = BuildUplinkTest();
        // The uplink is built but not started until the downlink has started, so a failed downlink
        // leaves neither of them running.
        if (!downlink->Start()) {
          return false;
        }
        uplink->Start();
        return true;
      }
      default:
        return false;
    }
  } catch (const std::exception& e) {
    PostDebug(std::string("ThroughputTest.StartUdpTest() Exception: ") + e.what());
    PostStatus(std::string("Exception: ") + e.what());
    return false;
  }
}

// The handlers hold this order: it lives as long as a sub-test can still report.
template <typename SubTest>
void ThroughputTest::Subscribe(SubTest& test, void (ThroughputTest::*status)(const std::string&)) {
  const std::shared_ptr<ThroughputTest> self = shared_from_this();
  test.Status.Subscribe([self, status](const std::string& text) { ((*self).*status)(text); });
  test.Trace.Subscribe([self](const std::string& text) { self->LogTrace(text); });
  test.Debug.Subscribe([self](const std::string& text) { self->LogDebug(text); });
  test.Complete.Subscribe([self](std::int32_t direction) { self->Test_Complete(direction); });
}

std::shared_ptr<UdpDownlinkTest> ThroughputTest::BuildDownlinkTest() {
  auto test = std::make_shared<UdpDownlinkTest>();
  Subscribe(*test, &ThroughputTest::DownlinkTest_Status);
  test->PortDL(mPortDL);
  test->HostName(mHostName);
  test->Duration(mDuration);
  test->Direction(mDirection);
  test->PacketSize(mDownlinkPacketSize);
  test->DownlinkTrafficMode(mDownlinkTrafficMode);
  test->DownlinkBurstDuration(mDownlinkBurstDuration);
  test->DownlinkTrafficToPauseRatio(mDownlinkTrafficToPauseRatio);
  test->ActivityID(mActivityId);
  return test;
}

std::shared_ptr<UdpUplinkTest> ThroughputTest::BuildUplinkTest() {
  auto test = std::make_shared<UdpUplinkTest>();
  Subscribe(*test, &ThroughputTest::UplinkTest_Status);
  test->PortUL(mPortUL);
  test->HostName(mHostName);
  test->Duration(mDuration);
  test->Direction(mDirection);
  test->UplinkTrafficMode(mUplinkTrafficMode);
  test->UplinkPacketSize(mUplinkPacketSize);
  test->UplinkInterval(mUplinkInterval);
  test->UplinkBurstDuration(mUplinkBurstDuration);
  test->UplinkTrafficToPauseRatio(mUplinkTrafficToPauseRatio);
  test->ActivityID(mActivityId);
  return test;
}

void ThroughputTest::Test_Complete(std::int32_t Direction) {
  std::lock_guard lock(mCompleteLock);
  // The uplink reports 0 and the downlink 1, as passed to their PostComplete calls.
  if (Direction == 0) {
    mUplinkComplete = true;
  } else if (Direction == 1) {
    mDownlinkComplete = true;
  }
  switch (mDirection) {
    case ThroughputDirection::Uplink:
      PostStatus("UDP Uplink Test Finished");
      PostComplete();
      break;
    case ThroughputDirection::Downlink:
      PostStatus("UDP Downlink Test Finished");
      PostComplete();
      break;
    case ThroughputDirection::BiDirectional:
      // If the uplink reports first, mDownlinkComplete is still false and nothing is posted; the
      // downlink's later call finds both flags set and finishes the order.
      if (mUplinkComplete && mDownlinkComplete) {
        PostStatus("UDP Bi-Directional Test Finished");
        PostComplete();
      }
      break;
  }
}

}  // namespace pellix::throughput
