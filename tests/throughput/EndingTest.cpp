#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "DownlinkSource.h"
#include "TestDatagrams.h"
#include "TestLog.h"
#include "UplinkSink.h"
#include "throughput/RunningTests.h"
#include "throughput/UdpDownlinkTest.h"
#include "throughput/UdpUplinkTest.h"

namespace pellix::throughput {
namespace {

using namespace std::chrono_literals;
using peer::TestDatagram;
using protocol::PellixCmdType;
using testing::TestLog;
using Kind = TestDatagram::Kind;

const auto kLoopback = std::make_shared<const platform::HostName>("127.0.0.1");
// Far longer than any case may take to end: a test that is not ended runs for 30 s or more.
constexpr auto kEndWait = 5s;

// Where a test is when the ending comes: settle after this Debug text or, without one, after
// the command `repeated` has been sent twice (its first attempt went unanswered). Only the
// cases that end during Complete have sent END markers or a Complete command.
struct EndCase {
  const char* name;
  bool uplink;
  ThroughputRate mode;
  std::int32_t duration;
  BurstDuration burst;
  TrafficToPauseRatio ratio;
  std::int32_t interval;
  int ackStarted;
  int ackComplete;
  const char* afterDebug;
  PellixCmdType repeated;
  std::chrono::milliseconds settle;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

constexpr const char* kUplinkTraffic =
    "UdpUplinkTest2.PerformUplinkThroughputMeasurement() - Tx TRAFFIC";
constexpr const char* kDownlinkStarting = "UdpDownlinkTest.Test() - Test starting";

class EndingTest : public ::testing::TestWithParam<EndCase> {
 protected:
  EndingTest() { mSink.RecordTraffic(false); }

  std::shared_ptr<UdpUplinkTest> MakeUplink(const EndCase& c) {
    mSink.AckStartedAttempt(c.ackStarted);
    mSink.AckCompleteAttempt(c.ackComplete);
    auto test = std::make_shared<UdpUplinkTest>();
    mLog->Listen(*test);
    test->PortUL(mSink.Port());
    test->HostName(kLoopback);
    test->Duration(c.duration);
    test->UplinkTrafficMode(c.mode);
    test->UplinkPacketSize(1024);
    test->UplinkInterval(c.interval);
    test->UplinkBurstDuration(c.burst);
    test->UplinkTrafficToPauseRatio(c.ratio);
    return test;
  }

  std::shared_ptr<UdpDownlinkTest> MakeDownlink(const EndCase& c) {
    mSource.AckStartedAttempt(c.ackStarted);
    mSource.AckCompleteAttempt(c.ackComplete);
    auto test = std::make_shared<UdpDownlinkTest>();
    mLog->Listen(*test);
    test->PortDL(mSource.Port());
    test->HostName(kLoopback);
    test->Duration(c.duration);
    test->DownlinkTrafficMode(c.mode);
    return test;
  }

  bool InPhase(const EndCase& c) const {
    if (c.afterDebug != nullptr) {
      return mLog->WaitFor("Debug", c.afterDebug, 10s);
    }
    return c.uplink ? mSink.WaitForCommand(c.repeated, 2, 30s)
                    : mSource.WaitForCommand(c.repeated, 2, 30s);
  }

  std::size_t Sent(PellixCmdType command) const {
    return GetParam().uplink ? mSink.Commands(command).size()
                             : peer::ControlPeer::Filter(mSource.Commands(), command).size();
  }

  peer::UplinkSink mSink;
  // Traffic for far longer than any case, and never an END.
  peer::DownlinkSource mSource{{.traffic = 6000, .rate = 200, .endMarkers = 0}};
  std::shared_ptr<TestLog> mLog = TestLog::Create();
};

// An ended test stops where it is and sends nothing more: no END markers, no Complete command,
// no further attempt. It still disposes its socket and raises Complete, and nothing of it is
// left once the wait for the running tests is over.
TEST_P(EndingTest, EndsTheRunningTestWhereverItIsAndSendsNothingMore) {
  const EndCase& c = GetParam();
  std::weak_ptr<void> weak;
  if (c.uplink) {
    std::shared_ptr<UdpUplinkTest> test = MakeUplink(c);
    weak = test;
    test->Start();
  } else {
    std::shared_ptr<UdpDownlinkTest> test = MakeDownlink(c);
    weak = test;
    ASSERT_TRUE(test->Start());
  }
  ASSERT_TRUE(InPhase(c));
  std::this_thread::sleep_for(c.settle);
  const std::size_t started = Sent(PellixCmdType::Started);
  const std::size_t completes = Sent(PellixCmdType::Complete);
  const std::size_t ends = testing::OfKind(mSink.Datagrams(), Kind::End).size();
  {
    const RunningTests::Ending ending;
    ASSERT_TRUE(ending.WaitForAll(kEndWait));
    EXPECT_TRUE(weak.expired()) << "the test outlived its entry";
  }
  const std::string test = c.uplink ? "Uplink" : "Downlink";
  EXPECT_EQ(mLog->Texts("Status"), std::vector<std::string>{"UDP " + test + " Test Aborted"});
  EXPECT_TRUE(mLog->HasPrefix("Debug", c.uplink
                                           ? "UdpUplinkTest2.Test() TaskCanceledException: "
                                           : "UdpDownlinkTest.Test() TaskCanceledException: "));
  EXPECT_EQ(mLog->Texts("Complete"), std::vector<std::string>{c.uplink ? "0" : "1"});
  // At most the attempt under way when the ending came still went out.
  EXPECT_LE(Sent(PellixCmdType::Started), started + 1);
  EXPECT_LE(Sent(PellixCmdType::Complete), completes + 1);
  if (c.repeated != PellixCmdType::Complete) {
    EXPECT_EQ(Sent(PellixCmdType::Complete), 0u);
    EXPECT_EQ(testing::OfKind(mSink.Datagrams(), Kind::End).size(), ends);
  }
}

// The waits between sends (Fixed mode) and the pauses between bursts are longer than the wait
// for the ending, so only a test that watches for it there ends in time.
INSTANTIATE_TEST_SUITE_P(
    Phases, EndingTest,
    ::testing::Values(EndCase{"UplinkStartedUnanswered", true, ThroughputRate::Maximum, 30,
                              BurstDuration::NotSet, TrafficToPauseRatio::NotSet, 0, 0, 1, nullptr,
                              PellixCmdType::Started, 100ms},
                      EndCase{"UplinkMaximum", true, ThroughputRate::Maximum, 30,
                              BurstDuration::NotSet, TrafficToPauseRatio::NotSet, 0, 1, 1,
                              kUplinkTraffic, PellixCmdType::Started, 100ms},
                      EndCase{"UplinkFixedBetweenSends", true, ThroughputRate::Fixed, 30,
                              BurstDuration::NotSet, TrafficToPauseRatio::NotSet, 10000, 1, 1,
                              kUplinkTraffic, PellixCmdType::Started, 100ms},
                      EndCase{"UplinkBurstPause", true, ThroughputRate::Burst, 30,
                              BurstDuration::_1000ms, TrafficToPauseRatio::OneToEight, 0, 1, 1,
                              kUplinkTraffic, PellixCmdType::Started, 1500ms},
                      EndCase{"UplinkCompleteUnanswered", true, ThroughputRate::IPERF, 0,
                              BurstDuration::NotSet, TrafficToPauseRatio::NotSet, 0, 1, 0, nullptr,
                              PellixCmdType::Complete, 100ms},
                      EndCase{"DownlinkStartedUnanswered", false, ThroughputRate::Maximum, 30,
                              BurstDuration::NotSet, TrafficToPauseRatio::NotSet, 0, 0, 1, nullptr,
                              PellixCmdType::Started, 100ms},
                      EndCase{"DownlinkReceiving", false, ThroughputRate::Maximum, 30,
                              BurstDuration::NotSet, TrafficToPauseRatio::NotSet, 0, 1, 1,
                              kDownlinkStarting, PellixCmdType::Started, 100ms},
                      EndCase{"DownlinkCompleteUnanswered", false, ThroughputRate::IPERF, 0,
                              BurstDuration::NotSet, TrafficToPauseRatio::NotSet, 0, 1, 0, nullptr,
                              PellixCmdType::Complete, 100ms}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// A test that starts while the ending lasts sends nothing at all; once the ending is over,
// tests run to their end again.
TEST(EndingLifetime, EndsTestsStartedMeanwhileAndLastsOnlyWhileHeld) {
  peer::UplinkSink sink;
  const auto run = [&sink](const std::shared_ptr<TestLog>& log) {
    auto test = std::make_shared<UdpUplinkTest>();
    log->Listen(*test);
    test->PortUL(sink.Port());
    test->HostName(kLoopback);
    test->UplinkTrafficMode(ThroughputRate::IPERF);
    test->UplinkPacketSize(1024);
    test->Start();
    return log->WaitForComplete(10s);
  };
  {
    const RunningTests::Ending ending;
    const std::shared_ptr<TestLog> log = TestLog::Create();
    ASSERT_TRUE(run(log));
    EXPECT_EQ(log->Texts("Status"), std::vector<std::string>{"UDP Uplink Test Aborted"});
    ASSERT_TRUE(ending.WaitForAll(kEndWait));
    EXPECT_TRUE(sink.Datagrams().empty());
  }
  const std::shared_ptr<TestLog> log = TestLog::Create();
  ASSERT_TRUE(run(log));
  EXPECT_EQ(log->Count("Debug", "UdpUplinkTest2.Test() - Server has acknowledged test complete"),
            1u);
  EXPECT_TRUE(log->Texts("Status").empty());
}

}  // namespace
}  // namespace pellix::throughput
