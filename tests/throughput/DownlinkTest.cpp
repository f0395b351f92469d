/*
 * Runs UDP downlink tests against a source on the loopback address and checks what they report and
 * send back; a second group feeds datagrams straight to ProcessCommands without starting a test.
 * In a full run the source is set up first, Make points a test at its port, and the run goes
 * through the Started exchange, a receive phase and the Complete exchange, whose count the source
 * records. The phase ends by an END marker or by a deadline worked out from mode, duration and
 * ratio. The cases judge by the log of events and the source's recorded commands.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "DownlinkSource.h"
#include "TestDatagrams.h"
#include "TestLog.h"
#include "UdpDownlinkTestInspector.h"
#include "protocol/CmdBuilder.h"
#include "throughput/UdpDownlinkTest.h"

namespace pellix::throughput {
namespace {

using namespace std::chrono_literals;
using peer::ControlMessage;
using peer::DownlinkPlan;
using protocol::Bytes;
using protocol::PellixCmdType;
using testing::TestLog;

const auto kLoopback = std::make_shared<const platform::HostName>("127.0.0.1");
const std::string kStarting = "UdpDownlinkTest.Test() - Test starting";
const std::string kRunningTrue = "UDP Downlink Test mRunning = TRUE";
const std::string kRunningFalse = "UDP Downlink Test mRunning = FALSE";

struct DownlinkSettings {
  ThroughputRate mode = ThroughputRate::Maximum;
  std::int32_t packetSize = 1024;
  std::int32_t duration = 1;
  TrafficToPauseRatio ratio = TrafficToPauseRatio::NotSet;
};

std::vector<ControlMessage> OfCommand(const std::vector<ControlMessage>& all,
                                      PellixCmdType command) {
  return peer::ControlPeer::Filter(all, command);
}

// A downlink test against a source on 127.0.0.1, with activity identifier 7.
class DownlinkFixture : public ::testing::Test {
 protected:
  // Must come before Make, which reads the source's port; a later call would destroy the source
  // that the test was pointed at.
  void Serve(const DownlinkPlan& plan) { mSource = std::make_unique<peer::DownlinkSource>(plan); }

  // Falls back to the default plan if Serve was not called. The log listens before anything is
  // set, so that a failure reported inside Start() is caught as well.
  std::shared_ptr<UdpDownlinkTest> Make(const DownlinkSettings& settings) {
    if (mSource == nullptr) {
      Serve({});
    }
    auto test = std::make_shared<UdpDownlinkTest>();
    mLog->Listen(*test);
    test->ActivityID(7);
    test->PortDL(mSource->Port());
    test->HostName(kLoopback);
    test->Duration(settings.duration);
    test->Direction(ThroughputDirection::BiDirectional);
    test->PacketSize(settings.packetSize);
    test->DownlinkTrafficMode(settings.mode);
    test->DownlinkTrafficToPauseRatio(settings.ratio);
    return test;
  }

  // Runs one test to its Complete; nothing may hold it afterwards.
  void Run(const DownlinkSettings& settings, std::chrono::seconds timeout = 60s) {
    // The weak pointer shows whether the object goes away once the caller's reference is dropped:
    // the running test has to stay alive by itself until Complete, but not after it. A failed
    // ASSERT leaves just this method, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
    std::shared_ptr<UdpDownlinkTest> test = Make(settings);
    const std::weak_ptr<UdpDownlinkTest> weak = test;
    ASSERT_TRUE(test->Start());
    test.reset();
    ASSERT_TRUE(mLog->WaitForComplete(timeout));
    EXPECT_EQ(mLog->Texts("Complete"), std::vector<std::string>{"1"})
        << "Complete carries 1 whatever the direction";
    ASSERT_TRUE(testing::WaitGone(weak, 10s)) << "the test outlived its end";
  }

  // Time from the starting text to the mRunning = TRUE text. The deadline cases rely on the second
  // text being written when the receive phase is over, not when it begins.
  std::chrono::duration<double> Phase() const {
    return mLog->When("Debug", kRunningTrue) - mLog->When("Debug", kStarting);
  }

  std::shared_ptr<TestLog> mLog = TestLog::Create();
  std::unique_ptr<peer::DownlinkSource> mSource;
};

TEST_F(DownlinkFixture, EndMarkerEndsTheReceivePhaseAndCompleteCarriesTheCount) {
  // Paced, and the END markers after a drain pause: every datagram is counted
  // even with the agent's default receive buffer on a busy machine.
  Serve({.traffic = 1000, .rate = 2000, .endDelay = 200ms});
  // Ten times the duration puts the deadline at 100 s, beyond the 60 s that Run waits, so a run
  // that completes in time was ended by an END marker. The source needs about 1000 / 2000 + 0.2 =
  // 0.7 s.
  ASSERT_NO_FATAL_FAILURE(Run({.duration = 10}));
  EXPECT_EQ(mSource->CompleteCounts(), std::vector<std::int64_t>{1000});
  EXPECT_EQ(mLog->Count("Debug", kRunningFalse), 1u);
  EXPECT_EQ(mLog->Count("Debug", "UdpDownlinkTest.Test() - Received Packet Count: 1000"), 1u);
  for (const char* first : {"START", "TRAFFIC", "END"}) {
    EXPECT_EQ(mLog->Count("Debug", std::string("UdpDownlinkTest.ProcessCommands() - Rx ") + first),
              1u)
        << first;
  }
  EXPECT_EQ(mLog->Count("Debug", "UdpDownlinkTest.Test() - Server has acknowledged test complete"),
            1u);
  const std::vector<ControlMessage> commands = mSource->Commands();
  const auto started = OfCommand(commands, PellixCmdType::Started);
  const auto complete = OfCommand(commands, PellixCmdType::Complete);
  ASSERT_EQ(started.size(), 1u);
  ASSERT_EQ(complete.size(), 1u);
  // Numbers are little-endian: 0x07 0x00 is the activity identifier 7, and in Complete 0xE8 0x03
  // is the count, 3 * 256 + 232 = 1000. Complete begins with the same four bytes as Started.
  EXPECT_EQ(started[0].content, (Bytes{0x2C, 0x01, 0x07, 0x00}));
  EXPECT_EQ(complete[0].content,
            (Bytes{0x2C, 0x01, 0x07, 0x00, 0xE8, 0x03, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_TRUE(mLog->Texts("Status").empty());
}

TEST_F(DownlinkFixture, TrafficDuringTheStartedExchangeIsNotReported) {
  Serve({.traffic = 100, .trafficBeforeAck = 50});
  ASSERT_NO_FATAL_FAILURE(Run({.duration = 10}));
  EXPECT_EQ(mSource->CompleteCounts(), std::vector<std::int64_t>{100});
  EXPECT_EQ(mLog->Count("Debug", "UdpDownlinkTest.ProcessCommands() - Rx TRAFFIC"), 1u);
}

struct DeadlineCase {
  const char* name;
  DownlinkSettings settings;
  // The receive phase lasts from its deadline to one receive wait past it.
  double deadlineSeconds;
  // The count the Complete carries, when the phase receives all that was sent.
  std::optional<std::int64_t> count;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in place of its
// raw bytes.
void PrintTo(const DeadlineCase& c, std::ostream* os) { *os << c.name; }

class DownlinkDeadline : public DownlinkFixture,
                         public ::testing::WithParamInterface<DeadlineCase> {};

TEST_P(DownlinkDeadline, WithoutEndThePhaseLastsUntilItsDeadline) {
  const DeadlineCase& c = GetParam();
  // Paced over half a second: most datagrams complete receives that were already posted.
  Serve({.traffic = 200, .rate = 400, .endMarkers = 0});
  // With no END markers, only the deadline can end the phase. Sending 200 datagrams at 400 a
  // second takes 0.5 s, well within the shortest nonzero deadline of 2 s, so those cases can
  // expect the full count.
  ASSERT_NO_FATAL_FAILURE(Run(c.settings));
  EXPECT_EQ(mLog->Count("Debug", kRunningTrue), 1u);
  // The lower bound allows 0.05 s of timing error. Above, one receive of up to 1 s may still be
  // open at the deadline, and 3 s are slack: a 10 s deadline accepts 9.95 s to just under 14 s.
  EXPECT_GE(Phase().count(), c.deadlineSeconds - 0.05);
  EXPECT_LT(Phase().count(), c.deadlineSeconds + 1.0 + 3.0);
  // Without a count the number received is left open: when the deadline has wrapped into the past,
  // how many datagrams still get in depends on timing.
  if (c.count) {
    EXPECT_EQ(mSource->CompleteCounts(), std::vector<std::int64_t>{*c.count});
  }
}

// Maximum and Fixed wait 10 * duration. Burst waits 2 * (ratio + 1) * duration, with NotSet
// counting as 0: 2 * 1 * 1 = 2 s, while OneToOne gives 2 * 2 * 1 = 4 s. The two large durations
// are the smallest whose product no longer fits 32 signed bits: 10 * 214748365 = 2147483650 and 2
// * 9 * 119304648 = 2147483664 both exceed 2147483647, wrap to negative numbers and put the
// deadline before the start.
INSTANTIATE_TEST_SUITE_P(
    Modes, DownlinkDeadline,
    ::testing::Values(
        DeadlineCase{"MaximumWaitsTenTimesTheDuration", {.duration = 1}, 10, 200},
        DeadlineCase{"FixedWaitsTenTimesTheDuration",
                     {.mode = ThroughputRate::Fixed, .duration = 1},
                     10,
                     200},
        DeadlineCase{"BurstWaitsTwiceTheRatioPlusOneTimesTheDuration",
                     {.mode = ThroughputRate::Burst, .duration = 1},
                     2,
                     200},
        DeadlineCase{
            "BurstOneToOne",
            {.mode = ThroughputRate::Burst, .duration = 1, .ratio = TrafficToPauseRatio::OneToOne},
            4,
            200},
        DeadlineCase{"IperfReceivesNothing", {.mode = ThroughputRate::IPERF}, 0, 0},
        DeadlineCase{"ModeOutsideTheEnumerationReceivesNothing",
                     {.mode = static_cast<ThroughputRate>(7)},
                     0,
                     0},
        DeadlineCase{"MaximumProductWrapsIntoThePast", {.duration = 214748365}, 0, std::nullopt},
        DeadlineCase{"BurstProductWrapsIntoThePast",
                     {.mode = ThroughputRate::Burst,
                      .duration = 119304648,
                      .ratio = TrafficToPauseRatio::OneToEight},
                     0,
                     std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// With its deadline already past, the phase still makes one receive: against a
// source that sends nothing, that is one full receive wait (1 s), never two.
TEST_F(DownlinkFixture, NegativeDurationMakesOneReceive) {
  Serve({.startMarkers = 0, .endMarkers = 0});
  // Ten times -1 puts the deadline 10 s before the start. The upper bound of 1.95 s is less than
  // two receive waits, so a second receive would fail the case.
  ASSERT_NO_FATAL_FAILURE(Run({.duration = -1}));
  EXPECT_GE(Phase().count(), 0.95);
  EXPECT_LT(Phase().count(), 1.95);
  EXPECT_EQ(mSource->CompleteCounts(), std::vector<std::int64_t>{0});
}

// A command other than Ack, from the server during a run, is traced and
// never answered: the source hears nothing but Started and Complete.
TEST_F(DownlinkFixture, OtherCommandDuringARunIsNotAnswered) {
  Serve({.traffic = 20, .rate = 40, .endDelay = 300ms});
  auto test = Make({.duration = 10});
  ASSERT_TRUE(test->Start());
  // Started has to arrive first, as its key is needed below. The 0.5 s of TRAFFIC and the 0.3 s
  // before END then leave room for the Ping to arrive while the run lasts.
  ASSERT_TRUE(mSource->WaitForCommand(PellixCmdType::Started, 1, 10s));
  // The Ping's key is this one moved by 16000 and folded into 1 to 32766, so it cannot be 0. For
  // example, 20000 gives 36000 % 32766 + 1 = 3235.
  const std::int32_t started = mSource->Commands().at(0).key;
  // Far from the keys of this run's commands, so it is no repeat of either.
  mSource->SendToAgent(protocol::CmdBuilder::Construct((started + 16000) % 32766 + 1,
                                                       PellixCmdType::Ping, std::nullopt));
  ASSERT_TRUE(mLog->WaitForComplete(30s));
  const std::weak_ptr<UdpDownlinkTest> weak = test;
  test.reset();
  ASSERT_TRUE(testing::WaitGone(weak, 10s));
  EXPECT_EQ(mLog->Count("Trace", "UdpDownlinkTest.ProcessCommands() - Unkown Command: 301"), 1u);
  const std::vector<ControlMessage> commands = mSource->Commands();
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].command, static_cast<std::int32_t>(PellixCmdType::Started));
  EXPECT_EQ(commands[1].command, static_cast<std::int32_t>(PellixCmdType::Complete));
}

struct StartedCase {
  const char* name;
  // The attempt that the source acknowledges; 0 leaves them all unanswered.
  int ackAttempt;
  // Also bounds what the agent can receive: at 13 bytes an Ack does not fit, so answering the
  // first attempt helps as little as silence.
  std::int32_t packetSize;
};

void PrintTo(const StartedCase& c, std::ostream* os) { *os << c.name; }

class DownlinkStartedAttempts : public DownlinkFixture,
                                public ::testing::WithParamInterface<StartedCase> {};

// Each unanswered attempt lasts one full receive wait, about a second.
TEST_P(DownlinkStartedAttempts, AnUnacknowledgedStartedGivesUpAfterTenAttempts) {
  Serve({});
  mSource->AckStartedAttempt(GetParam().ackAttempt);
  ASSERT_NO_FATAL_FAILURE(Run({.packetSize = GetParam().packetSize}, 60s));
  const std::vector<ControlMessage> commands = mSource->Commands();
  const auto started = OfCommand(commands, PellixCmdType::Started);
  ASSERT_EQ(started.size(), 10u);
  for (const ControlMessage& attempt : started) {
    EXPECT_EQ(attempt.key, started[0].key);
  }
  EXPECT_EQ(commands.size(), 10u) << "no Complete command follows";
  EXPECT_GT(started.back().arrival - started.front().arrival, 7s);
  EXPECT_EQ(mLog->Texts("Status"), std::vector<std::string>{"UDP Downlink Test Failed To Start"});
  EXPECT_EQ(mLog->Count("Debug",
                        "UdpDownlinkTest.SendStartCommand() - Server did not respond to command"),
            1u);
  EXPECT_EQ(mLog->Count("Debug", "UdpDownlinkTest.Test() - Test failed to start"), 1u);
  EXPECT_EQ(mLog->Count("Debug", kStarting), 0u);
}

INSTANTIATE_TEST_SUITE_P(Server, DownlinkStartedAttempts,
                         ::testing::Values(StartedCase{"NeverAnswers", 0, 1024},
                                           StartedCase{"AcksDoNotFitTheReceiveBuffer", 1, 13}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DownlinkFixture, NegativePacketSizeFailsTheTestBeforeStarted) {
  // Start() still returns true, as Run asserts, and Complete is still raised: the size is rejected
  // inside the running test, before it sends a command, so the error arrives as a Status text and
  // not as the return value.
  ASSERT_NO_FATAL_FAILURE(Run({.packetSize = -1}));
  EXPECT_TRUE(mLog->HasPrefix("Status", "UDP Downlink Test Error: "));
  EXPECT_TRUE(mLog->HasPrefix("Debug", "UdpDownlinkTest.Test() Exception: "));
  EXPECT_TRUE(mSource->Commands().empty());
}

struct StartFailure {
  const char* name;
  const char* host;
  std::int32_t port;
};

void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.name; }

class DownlinkStartFailure : public DownlinkFixture,
                             public ::testing::WithParamInterface<StartFailure> {};

TEST_P(DownlinkStartFailure, IsReportedOnDebugAndReturnsFalse) {
  // Make supplies a working host and port. Each case overwrites both but makes only one of them
  // bad, so the failure has a single cause.
  std::shared_ptr<UdpDownlinkTest> test = Make({});
  test->HostName(GetParam().host == nullptr
                     ? nullptr
                     : std::make_shared<const platform::HostName>(GetParam().host));
  test->PortDL(GetParam().port);
  const std::weak_ptr<UdpDownlinkTest> weak = test;
  EXPECT_FALSE(test->Start());
  test.reset();
  // Checked without a wait, unlike in Run: no task may have taken hold of the object, so dropping
  // the last reference frees it at once.
  EXPECT_TRUE(weak.expired()) << "no task was started";
  EXPECT_TRUE(mLog->HasPrefix("Debug", "UdpDownlinkTest.Start() Exception: "));
  EXPECT_TRUE(mLog->Texts("Status").empty());
  // A failed Start() raises no Complete, so a caller has to check the return value before waiting
  // for one.
  EXPECT_FALSE(mLog->WaitForComplete(300ms));
}

INSTANTIATE_TEST_SUITE_P(Start, DownlinkStartFailure,
                         ::testing::Values(StartFailure{"HostNameIsNoAddress", "localhost", 1},
                                           StartFailure{"NoHost", nullptr, 1},
                                           StartFailure{"PortAbove65535", "127.0.0.1", 65536},
                                           StartFailure{"NegativePort", "127.0.0.1", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

// The classifier, fed directly: the test awaits the Ack of key 500 and its
// receive phase runs.
struct ClassifierCase {
  // The defaults describe a test that took nothing in, so a case lists just the effects it
  // expects.
  const char* name;
  std::vector<Bytes> datagrams = {};
  std::int64_t count = 0;
  bool start = false;
  bool traffic = false;
  bool end = false;
  bool acked = false;
  std::int32_t lastKey = 0;
  std::vector<std::string> debug = {};
  std::size_t errors = 0;
  const char* trace = nullptr;
};

void PrintTo(const ClassifierCase& c, std::ostream* os) { *os << c.name; }

// Pads with zeros up to the length but does not cut: Text("TRA") stays 3 bytes, and Text("START",
// 982) gets 977 zeros.
Bytes Text(const std::string& text, std::size_t length = 0) {
  Bytes bytes(text.begin(), text.end());
  bytes.resize(std::max(length, bytes.size()), 0);
  return bytes;
}

Bytes Command(std::int32_t key, PellixCmdType command) {
  return protocol::CmdBuilder::Construct(key, command, std::nullopt);
}

std::vector<Bytes> Repeat(const Bytes& datagram, std::size_t times) {
  return std::vector<Bytes>(times, datagram);
}

const std::string kMalformed =
    "UdpDownlinkTest.ProcessCommands() - Exception: Index was outside the bounds of the array.";

class DownlinkClassifier : public ::testing::TestWithParam<ClassifierCase> {};

TEST_P(DownlinkClassifier, ClassifiesByTheLeadingBytes) {
  const ClassifierCase& c = GetParam();
  auto test = std::make_shared<UdpDownlinkTest>();
  const auto log = TestLog::Create();
  log->Listen(*test);
  UdpDownlinkTestInspector inspector(*test);
  // Puts the test where a run would have brought it, with an Ack awaited and the receive phase on.
  // Both must be set before the first datagram, since the checks below start from that state.
  inspector.AwaitAck(500);
  inspector.Running(true);
  std::size_t commands = 0;
  for (const Bytes& datagram : c.datagrams) {
    test->ProcessCommands(datagram);
    // Each datagram that begins with P must leave one control-command trace, even one too short to
    // be a command. The empty check comes first because an empty datagram has no byte 0 to read.
    commands += !datagram.empty() && datagram[0] == 'P' ? 1 : 0;
  }
  EXPECT_EQ(inspector.PacketCount(), c.count);
  EXPECT_EQ(inspector.InStartMode(), c.start);
  EXPECT_EQ(inspector.InTrafficMode(), c.traffic);
  EXPECT_EQ(inspector.InEndMode(), c.end);
  EXPECT_EQ(inspector.Running(), !c.end);
  EXPECT_EQ(inspector.Acked(), c.acked);
  EXPECT_EQ(inspector.LastCommandKey(), c.lastKey);
  std::vector<std::string> debug = c.debug;
  // Malformed texts go after the others, which works because no case expects both kinds. Comparing
  // the whole list in order also catches texts that should not be there.
  debug.insert(debug.end(), c.errors, kMalformed);
  EXPECT_EQ(log->Texts("Debug"), debug);
  EXPECT_EQ(log->Texts("Status"),
            std::vector<std::string>(c.errors,
                                     "Process Command Error: Index was outside the bounds of the "
                                     "array."));
  EXPECT_EQ(log->Count("Trace", "UdpDownlinkTest.ProcessCommands() - Pellix Control Command"),
            commands);
  if (c.trace != nullptr) {
    EXPECT_EQ(log->Count("Trace", c.trace), 1u) << c.trace;
  }
}

const std::string kRx = "UdpDownlinkTest.ProcessCommands() - Rx ";
const std::string kAcked = "UdpDownlinkTest.ProcessCommands() - Command acked";

// Three matching letters decide: TRA counts as traffic whatever follows, while TRB is ignored. A
// shorter datagram is malformed only while its bytes match: ST needs a third byte that is not
// there, but SX has already failed at its second. For commands the key matters: three Acks of the
// awaited 500 give one text, 501 becomes the last key without acknowledging anything, and 0 equals
// a fresh test's last key, so it is passed over like a repeat. The mixed flood counts 3, its
// TRAFFIC datagrams alone.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, DownlinkClassifier,
    ::testing::Values(
        ClassifierCase{.name = "TenStartMarkersReportOnce",
                       .datagrams = Repeat(Text("START", 982), 10),
                       .start = true,
                       .debug = {kRx + "START"}},
        ClassifierCase{
            .name = "TrafficOfAnyLengthCounts",
            .datagrams = {Text("TRAFFIC", 982), Text("TRA"), Text("TRAFFIC"), Text("TRAxyz", 19)},
            .count = 4,
            .traffic = true,
            .debug = {kRx + "TRAFFIC"}},
        ClassifierCase{.name = "EveryEndStopsTheRunAndReportsOnce",
                       .datagrams = {Text("END", 982), Text("END")},
                       .end = true,
                       .debug = {kRx + "END"}},
        ClassifierCase{.name = "EmptyIsMalformed", .datagrams = {Bytes{}}, .errors = 1},
        ClassifierCase{
            .name = "OneOrTwoBytesOfAMarkerAreMalformed",
            .datagrams = {Text("S"), Text("ST"), Text("T"), Text("TR"), Text("E"), Text("EN")},
            .errors = 6},
        ClassifierCase{.name = "AnythingElseIsIgnoredSilently",
                       .datagrams = {Text("SX"), Text("X"), Text("TX"), Text("STX"), Text("ENX"),
                                     Text("TRB"), Text("start")}},
        ClassifierCase{.name = "AwaitedAck",
                       .datagrams = {Command(500, PellixCmdType::Ack)},
                       .acked = true,
                       .lastKey = 500,
                       .debug = {kAcked}},
        ClassifierCase{.name = "RepeatedAckIsIgnoredWithoutText",
                       .datagrams = Repeat(Command(500, PellixCmdType::Ack), 3),
                       .acked = true,
                       .lastKey = 500,
                       .debug = {kAcked}},
        ClassifierCase{.name = "AckOfAnotherKeyBecomesTheLastKey",
                       .datagrams = {Command(501, PellixCmdType::Ack)},
                       .lastKey = 501,
                       .debug = {"UdpDownlinkTest.ProcessCommands() - Command not acked"}},
        ClassifierCase{.name = "KeyZeroBeforeAnyCommandIsIgnored",
                       .datagrams = {Command(0, PellixCmdType::Ack)}},
        ClassifierCase{.name = "OtherCommandIsNotAnswered",
                       .datagrams = {Command(9, PellixCmdType::Ping)},
                       .lastKey = 9,
                       .trace = "UdpDownlinkTest.ProcessCommands() - Unkown Command: 301"},
        ClassifierCase{.name = "ShortCommandIsInvalid",
                       .datagrams = {Text("P"), Text("Pellix", 13)},
                       .debug = {"UdpDownlinkTest.ProcessCommands() - Invalid command received",
                                 "UdpDownlinkTest.ProcessCommands() - Invalid command received"}},
        ClassifierCase{
            .name = "MixedFloodCountsOnlyTraffic",
            .datagrams = {Text("START", 50), Text("TRAFFIC", 50), Text("SX"), Text("TRAFFIC", 50),
                          Command(500, PellixCmdType::Ack), Text("TRAFFIC", 50), Text("END", 50)},
            .count = 3,
            .start = true,
            .traffic = true,
            .end = true,
            .acked = true,
            .lastKey = 500,
            .debug = {kRx + "START", kRx + "TRAFFIC", kAcked, kRx + "END"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellix::throughput
