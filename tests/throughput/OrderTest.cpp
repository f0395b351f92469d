#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DownlinkSource.h"
#include "TestDatagrams.h"
#include "TestLog.h"
#include "ThroughputTestInspector.h"
#include "UplinkSink.h"
#include "throughput/ThroughputTest.h"

namespace pellix::throughput {
namespace {

using namespace std::chrono_literals;
using protocol::Bytes;
using protocol::PellixCmdType;
using testing::TestLog;

const auto kLoopback = std::make_shared<const platform::HostName>("127.0.0.1");
// The last two bytes are activity identifier 7, low byte first, so this must change together with
// the ActivityID that Make sets.
const Bytes kStartedOfActivity7{0x2C, 0x01, 0x07, 0x00};

// An order against both test ports of a server on 127.0.0.1.
class OrderFixture : public ::testing::Test {
 protected:
  // An uplink at maximum rate sends a flood of traffic, and the tests here look at commands and
  // log texts, not at single traffic datagrams.
  OrderFixture() { mSink.RecordTraffic(false); }

  // Gives a startable order for any of the three directions: both ports and both packet sizes are
  // set, whichever side is ordered. Tests that need a bad value overwrite it before Start.
  std::shared_ptr<ThroughputTest> Make(ThroughputDirection direction) {
    auto order = ThroughputTest::Create();
    // Subscribing comes before Start, so the log also holds the first texts that Start raises.
    mLog->Listen(*order);
    order->PortDL(mSource.Port());
    order->PortUL(mSink.Port());
    order->HostName(kLoopback);
    order->ActivityID(7);
    order->Protocol(ThroughputProtocol::UDP);
    order->Direction(direction);
    order->Duration(1);
    order->DownlinkTrafficMode(ThroughputRate::Maximum);
    order->DownlinkPacketSize(1024);
    order->UplinkTrafficMode(ThroughputRate::Maximum);
    order->UplinkPacketSize(100);
    return order;
  }

  // Starts the order and lets it go, as the dispatcher does.
  std::weak_ptr<ThroughputTest> StartAndRelease(std::shared_ptr<ThroughputTest> order,
                                                bool expected) {
    // The order arrives by value, so this function's reference ends on return. Callers pass a
    // temporary or move theirs in; a copy left with the caller would keep the weak pointer alive
    // and make WaitGone time out.
    const std::weak_ptr<ThroughputTest> weak = order;
    EXPECT_EQ(order->Start(), expected);
    return weak;
  }

  std::size_t DownlinkCommands(PellixCmdType command) const {
    return peer::ControlPeer::Filter(mSource.Commands(), command).size();
  }

  // A small queue: the order's Complete never waits behind a second of TRAFFIC.
  peer::UplinkSink mSink{8 << 20};
  // The 100 set here is the count that the direction test expects back in CompleteCounts.
  peer::DownlinkSource mSource{{.traffic = 100}};
  std::shared_ptr<TestLog> mLog = TestLog::Create();
};

// One ordered direction, the test name that its Status texts begin with, and which of the two
// peers should see a sub-test.
struct DirectionCase {
  const char* name;
  ThroughputDirection direction;
  const char* test;
  bool uplink;
  bool downlink;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in a
// failure message instead of the raw bytes of the struct.
void PrintTo(const DirectionCase& c, std::ostream* os) { *os << c.name; }

class OrderDirection : public OrderFixture, public ::testing::WithParamInterface<DirectionCase> {};

TEST_P(OrderDirection, RunsTheOrderedSubTestsAndCompletesOnce) {
  const DirectionCase& c = GetParam();
  const auto order = StartAndRelease(Make(c.direction), true);
  ASSERT_TRUE(mLog->WaitForComplete(60s));
  // Waiting for the order to go before counting gives a wrong second Complete time to appear in
  // the log.
  ASSERT_TRUE(testing::WaitGone(order, 10s)) << "the order outlived its sub-tests";
  EXPECT_EQ(mLog->Texts("Complete").size(), 1u);
  const std::string test = c.test;
  // The texts belong to the order and not to its sub-tests: a bi-directional run also shows one
  // Starting and one Finished, not two of each.
  EXPECT_EQ(mLog->Texts("Status"),
            (std::vector<std::string>{test + " Test Starting", test + " Test Finished"}));

  const auto started = mSink.Commands(PellixCmdType::Started);
  // This has to be an ASSERT, because started[0] is read below when an uplink is expected.
  ASSERT_EQ(started.size(), c.uplink ? 1u : 0u);
  EXPECT_EQ(mSink.Commands(PellixCmdType::Complete).size(), c.uplink ? 1u : 0u);
  if (c.uplink) {
    EXPECT_EQ(started[0].command.content, kStartedOfActivity7);
    EXPECT_EQ(mLog->Count("Debug", "UdpUplinkTest2.Test() - Connected to server"), 1u);
  }
  ASSERT_EQ(DownlinkCommands(PellixCmdType::Started), c.downlink ? 1u : 0u);
  // A downlink run must report one Complete with all 100 datagrams of the source; without a
  // downlink the list stays empty.
  EXPECT_EQ(mSource.CompleteCounts(),
            c.downlink ? std::vector<std::int64_t>{100} : std::vector<std::int64_t>{});
  if (c.downlink) {
    ASSERT_FALSE(mSource.Commands().empty());
    EXPECT_EQ(mSource.Commands().front().content, kStartedOfActivity7);
    EXPECT_EQ(mLog->Count("Trace", "UdpDownlinkTest.Test()"), 1u);
  }
  if (c.uplink && c.downlink) {
    // When gives the first time a text was raised, so this compares the two starts on one steady
    // clock.
    EXPECT_LT(mLog->When("Trace", "UdpDownlinkTest.Start()"),
              mLog->When("Trace", "UdpUplinkTest2.Start()"))
        << "the downlink test starts first";
  }
}

INSTANTIATE_TEST_SUITE_P(Directions, OrderDirection,
                         ::testing::Values(DirectionCase{"Uplink", ThroughputDirection::Uplink,
                                                         "UDP Uplink", true, false},
                                           DirectionCase{"Downlink", ThroughputDirection::Downlink,
                                                         "UDP Downlink", false, true},
                                           DirectionCase{"BiDirectional",
                                                         ThroughputDirection::BiDirectional,
                                                         "UDP Bi-Directional", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Protocol and direction are plain integers so that a case can hold values outside the
// enumerations, such as 7 or -1; the test casts them.
struct RefusalCase {
  const char* name;
  std::int32_t protocol;
  std::int32_t direction;
  std::vector<std::string> trace;
};

void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class OrderRefusal : public OrderFixture, public ::testing::WithParamInterface<RefusalCase> {};

TEST_P(OrderRefusal, FailsToStartWithTracesOnly) {
  const RefusalCase& c = GetParam();
  // The test keeps its own reference here, unlike in the runs above, so that use_count can show
  // that a refused start left no other holder. The log's handlers hold the log and not the order,
  // so they don't add to the count.
  const std::shared_ptr<ThroughputTest> order = Make(ThroughputDirection::Uplink);
  order->Protocol(static_cast<ThroughputProtocol>(c.protocol));
  order->Direction(static_cast<ThroughputDirection>(c.direction));
  EXPECT_FALSE(order->Start());
  EXPECT_EQ(mLog->Texts("Trace"), c.trace);
  EXPECT_TRUE(mLog->Texts("Status").empty());
  EXPECT_TRUE(mLog->Texts("Debug").empty());
  EXPECT_EQ(order.use_count(), 1) << "no sub-test holds the order";
  // When the test passes, this wait uses its full 300 ms, as it is looking for something that must
  // not happen.
  EXPECT_FALSE(mLog->WaitForComplete(300ms));
  EXPECT_TRUE(mSink.Datagrams().empty());
  EXPECT_TRUE(mSource.Commands().empty());
}

// The trace shows how far Start came. The protocol is judged first: protocol 7 with direction 2
// leaves only the Start line, while protocol 0 with direction 3 gets on to StartUdpTest and is
// refused there.
const std::vector<std::string> kProtocolTrace{"ThroughputTest.Start()"};
const std::vector<std::string> kDirectionTrace{"ThroughputTest.Start()",
                                               "ThroughputTest.StartUdpTest()"};

INSTANTIATE_TEST_SUITE_P(Values, OrderRefusal,
                         ::testing::Values(RefusalCase{"Tcp", 1, 0, kProtocolTrace},
                                           RefusalCase{"Protocol7", 7, 2, kProtocolTrace},
                                           RefusalCase{"Direction3", 0, 3, kDirectionTrace},
                                           RefusalCase{"DirectionMinus1", 0, -1, kDirectionTrace}),
                         [](const auto& info) { return std::string(info.param.name); });

// A sub-test that cannot start fails the order, which then never completes.
struct StartFailureCase {
  const char* name;
  ThroughputDirection direction;
  std::int32_t portDL;  // 0: the source's
  std::int32_t portUL;  // 0: the sink's
  const char* status;
  // Only the beginning of the Debug text, up to the exception message.
  const char* debug;
  // True when the downlink sub-test was already running as the uplink failed; it then runs on to
  // its own end although Start returned false.
  bool downlinkRuns;
};

void PrintTo(const StartFailureCase& c, std::ostream* os) { *os << c.name; }

class OrderStartFailure : public OrderFixture,
                          public ::testing::WithParamInterface<StartFailureCase> {};

TEST_P(OrderStartFailure, FailsTheOrderWithoutComplete) {
  const StartFailureCase& c = GetParam();
  std::shared_ptr<ThroughputTest> made = Make(c.direction);
  // Zero keeps the peer's real port, so each case spoils one port and leaves the other side able
  // to start.
  made->PortDL(c.portDL != 0 ? c.portDL : mSource.Port());
  made->PortUL(c.portUL != 0 ? c.portUL : mSink.Port());
  const auto order = StartAndRelease(std::move(made), false);
  // Only the first Status text is compared, because a failed uplink start adds a second one with
  // the exception message.
  EXPECT_EQ(mLog->Texts("Status").at(0), std::string(c.status) + " Test Starting");
  EXPECT_TRUE(mLog->HasPrefix("Debug", c.debug)) << c.debug;
  // The running downlink must first reach its Complete command. Only then does the silence checked
  // next show that its end doesn't complete the failed order.
  if (c.downlinkRuns) {
    ASSERT_TRUE(mSource.WaitForCommand(PellixCmdType::Complete, 1, 30s));
  }
  EXPECT_FALSE(mLog->WaitForComplete(c.downlinkRuns ? 1000ms : 300ms));
  EXPECT_TRUE(testing::WaitGone(order, 10s));
  EXPECT_TRUE(mSink.Datagrams().empty());
  // A bad uplink port still lets the uplink's Start be entered once before it fails. A portUL of 0
  // stands for cases where the uplink isn't ordered or is never reached because the downlink
  // failed first.
  EXPECT_EQ(mLog->Count("Trace", "UdpUplinkTest2.Start()"), c.portUL == 0 ? 0u : 1u);
  EXPECT_EQ(mSource.Commands().empty(), !c.downlinkRuns);
}

// The two prefixes show who reports the error: a downlink failure is logged by the sub-test
// itself, an uplink failure by the order that called it.
constexpr const char* kDownlinkStart = "UdpDownlinkTest.Start() Exception: ";
constexpr const char* kOrderStart = "ThroughputTest.StartUdpTest() Exception: ";

// The ports 65536 and -1 lie just outside the range 0 to 65535 on either side. In the
// bi-directional cases the downlink starts first, so its bad port prevents the uplink, while a bad
// uplink port leaves a downlink running.
INSTANTIATE_TEST_SUITE_P(
    SubTests, OrderStartFailure,
    ::testing::Values(StartFailureCase{"Downlink", ThroughputDirection::Downlink, 65536, 0,
                                       "UDP Downlink", kDownlinkStart, false},
                      StartFailureCase{"BiDirectionalDownlinkStartsNoUplink",
                                       ThroughputDirection::BiDirectional, -1, 0,
                                       "UDP Bi-Directional", kDownlinkStart, false},
                      StartFailureCase{"Uplink", ThroughputDirection::Uplink, 0, 65536,
                                       "UDP Uplink", kOrderStart, false},
                      StartFailureCase{"BiDirectionalUplinkAfterTheDownlinkStarted",
                                       ThroughputDirection::BiDirectional, 0, 65536,
                                       "UDP Bi-Directional", kOrderStart, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OrderFixture, UplinkStartErrorIsAlsoShownAsStatus) {
  const std::shared_ptr<ThroughputTest> order = Make(ThroughputDirection::Uplink);
  order->PortUL(65536);
  EXPECT_FALSE(order->Start());
  // The whole list is compared, so the exception text must follow the Starting text and nothing
  // may come after it.
  EXPECT_EQ(mLog->Texts("Status"),
            (std::vector<std::string>{
                "UDP Uplink Test Starting",
                "Exception: Specified argument was out of the range of valid values. (Parameter "
                "'port')"}));
}

TEST_F(OrderFixture, DownlinkStartErrorShowsNoStatusText) {
  const std::shared_ptr<ThroughputTest> order = ThroughputTest::Create();
  mLog->Listen(*order);
  EXPECT_FALSE(order->Start()) << "a default order is a downlink order without a host";
  // Unlike the uplink failure above, the error appears under Debug only, and Status ends with the
  // Starting text.
  EXPECT_EQ(mLog->Texts("Status"), std::vector<std::string>{"UDP Downlink Test Starting"});
  EXPECT_TRUE(mLog->HasPrefix("Debug", kDownlinkStart));
}

// Completion is reported from the sub-tests' threads, here from two at the
// very same moment: both threads spin to the same start line every round.
TEST(OrderCompletion, BothSubTestsReportingAtOnceCompleteTheOrderOnce) {
  // A double report would need both threads inside a very short window, so one round proves
  // little; many rounds make a hit likely.
  constexpr int kRounds = 20000;
  std::vector<std::shared_ptr<ThroughputTest>> orders;
  // The vector gets its full size at once, since atomics can be neither copied nor moved and the
  // vector could not grow later.
  std::vector<std::atomic<int>> completes(kRounds);
  for (int round = 0; round < kRounds; ++round) {
    // All orders are made and subscribed before the threads begin, so the threads only read this
    // vector.
    orders.push_back(ThroughputTest::Create());
    orders.back()->Direction(ThroughputDirection::BiDirectional);
    orders.back()->Complete.Subscribe([&completes, round] { ++completes[round]; });
  }
  std::atomic<int> arrived{0};
  const auto report = [&](std::int32_t direction) {
    for (int round = 0; round < kRounds; ++round) {
      arrived.fetch_add(1);
      // The counter is never reset, so the line for each round lies two higher: 2 in round 0, 4 in
      // round 1. A thread adds its next arrival only after passing this loop, so the line is
      // reached only when both threads are in the same round.
      while (arrived.load() < 2 * (round + 1)) {
        std::this_thread::yield();
      }
      ThroughputTestInspector(*orders[round]).ReportComplete(direction);
    }
  };
  std::thread uplink(report, 0);
  std::thread downlink(report, 1);
  // Both threads must be joined before the counts are read, or a last report could still be under
  // way.
  uplink.join();
  downlink.join();
  for (int round = 0; round < kRounds; ++round) {
    ASSERT_EQ(completes[round], 1) << "round " << round;
  }
}

TEST(OrderCompletion, BiDirectionalOrderWaitsForItsSecondSubTest) {
  const std::shared_ptr<ThroughputTest> order = ThroughputTest::Create();
  const auto log = TestLog::Create();
  log->Listen(*order);
  order->Direction(ThroughputDirection::BiDirectional);
  ThroughputTestInspector inspector(*order);
  // The first report must leave no trace at all, neither Status nor Complete. The directions come
  // in as 1 and then 0, the reverse of the order in which the number alone might suggest an end.
  inspector.ReportComplete(1);
  EXPECT_TRUE(log->All().empty());
  inspector.ReportComplete(0);
  EXPECT_EQ(log->Texts("Status"), std::vector<std::string>{"UDP Bi-Directional Test Finished"});
  EXPECT_EQ(log->Texts("Complete").size(), 1u);
}

}  // namespace
}  // namespace pellix::throughput
