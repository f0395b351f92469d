#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "TestDatagrams.h"
#include "TestLog.h"
#include "UdpUplinkTestInspector.h"
#include "UplinkSink.h"
#include "protocol/CmdBuilder.h"
#include "throughput/UdpUplinkTest.h"

namespace pellix::throughput {
namespace {

using namespace std::chrono_literals;
using peer::TestDatagram;
using protocol::Bytes;
using protocol::PellixCmdType;
using testing::Clock;
using testing::TestLog;
using Kind = TestDatagram::Kind;

const auto kLoopback = std::make_shared<const platform::HostName>("127.0.0.1");

// The defaults describe the shortest full run: at maximum rate with duration 0, one TRAFFIC
// datagram is sent. Each case names only the fields it changes.
struct UplinkSettings {
  ThroughputRate mode = ThroughputRate::Maximum;
  std::int32_t packetSize = 1024;
  std::int32_t duration = 0;
  BurstDuration burst = BurstDuration::NotSet;
  TrafficToPauseRatio ratio = TrafficToPauseRatio::NotSet;
  std::int32_t interval = 0;
};

// Builds the expected content of a Complete command: the opening bytes, then the count as eight
// bytes, low byte first. A count of 1 gives 01 and seven 00; 300 would give 2C 01 and six 00.
Bytes Content(std::initializer_list<std::uint8_t> opening, std::int64_t count) {
  Bytes bytes(opening);
  for (int i = 0; i < 8; ++i) {
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(count) >> (8 * i)));
  }
  return bytes;
}

// An uplink test against a sink on 127.0.0.1, with activity identifier 7.
class UplinkFixture : public ::testing::Test {
 protected:
  std::shared_ptr<UdpUplinkTest> Make(const UplinkSettings& settings) {
    auto test = std::make_shared<UdpUplinkTest>();
    // Listens before Start, so no early text is missed.
    mLog->Listen(*test);
    test->ActivityID(7);
    test->PortUL(mSink.Port());
    test->HostName(kLoopback);
    test->Duration(settings.duration);
    test->UplinkTrafficMode(settings.mode);
    test->UplinkPacketSize(settings.packetSize);
    test->UplinkInterval(settings.interval);
    test->UplinkBurstDuration(settings.burst);
    test->UplinkTrafficToPauseRatio(settings.ratio);
    return test;
  }

  // Runs one test to its Complete; nothing may hold it afterwards.
  void Run(const UplinkSettings& settings, std::chrono::seconds timeout = 60s) {
    // Run asserts inside a helper, and a failed ASSERT leaves only the helper. Callers therefore
    // wrap it in ASSERT_NO_FATAL_FAILURE, or they would go on to judge an unfinished run.
    std::shared_ptr<UdpUplinkTest> test = Make(settings);
    const std::weak_ptr<UdpUplinkTest> weak = test;
    test->Start();
    // From here on, the running test has to keep itself alive; the weak pointer shows later that
    // it also lets go.
    test.reset();
    ASSERT_TRUE(mLog->WaitForComplete(timeout));
    // Complete must come exactly once, with direction 0 as its text.
    EXPECT_EQ(mLog->Texts("Complete"), std::vector<std::string>{"0"});
    ASSERT_TRUE(testing::WaitGone(weak, 10s)) << "the test outlived its end";
  }

  std::vector<TestDatagram> Traffic() const {
    return testing::OfKind(mSink.Datagrams(), Kind::Traffic);
  }

  peer::UplinkSink mSink;
  std::shared_ptr<TestLog> mLog = TestLog::Create();
};

struct BetweenCase {
  const char* name;
  UplinkSettings settings;
  // What the sink receives, as runs of datagram kinds.
  const char* shape;
  // The packet count that the Complete command must carry.
  std::int64_t count;
  // Status text the run raises (its start), or none at all.
  const char* status;
  // False when the measurement ends early, through a burst length it doesn't accept or a failed
  // send, and so never logs its "Throughput Complete" text.
  bool throughputComplete;
};

void PrintTo(const BetweenCase& c, std::ostream* os) { *os << c.name; }

class UplinkBetweenCommands : public UplinkFixture,
                              public ::testing::WithParamInterface<BetweenCase> {};

TEST_P(UplinkBetweenCommands, SendsExactlyTheSpecifiedDatagrams) {
  const BetweenCase& c = GetParam();
  ASSERT_NO_FATAL_FAILURE(Run(c.settings));
  const std::vector<TestDatagram> all = mSink.Datagrams();
  EXPECT_EQ(testing::Shape(all), c.shape);

  // The datagram is 42 bytes shorter than the packet size set: 1024 gives 982 and 61 gives 19.
  // Commands have a length of their own and are left out of the check.
  const std::size_t length = static_cast<std::size_t>(c.settings.packetSize - 42);
  for (const TestDatagram& datagram : all) {
    if (datagram.kind != Kind::Command) {
      EXPECT_EQ(datagram.length, length);
      EXPECT_TRUE(datagram.zeroFilled);
    }
  }
  for (const TestDatagram& traffic : testing::OfKind(all, Kind::Traffic)) {
    // Each case sends one TRAFFIC at most, so its sequence number can only be 0.
    EXPECT_EQ(traffic.sequence, 0u);
    EXPECT_GE(traffic.time, 0);
    // Times count in units of 100 ns, so the limit of 10,000,000 is one second.
    EXPECT_LT(traffic.time, 10'000'000) << "the first TRAFFIC is stamped near 0";
  }
  const auto started = mSink.Commands(PellixCmdType::Started);
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].command.content, (Bytes{0x2C, 0x01, 0x07, 0x00}));
  const auto complete = mSink.Commands(PellixCmdType::Complete);
  ASSERT_EQ(complete.size(), 1u);
  EXPECT_EQ(complete[0].command.content, Content({0x2C, 0x01, 0x07, 0x00}, c.count));
  // With different keys, a late Ack of Started can't pass for the Ack of Complete.
  EXPECT_NE(complete[0].command.key, started[0].command.key);

  // A null status asks for complete silence on Status, not just for the absence of one text.
  if (c.status == nullptr) {
    EXPECT_TRUE(mLog->Texts("Status").empty());
  } else {
    EXPECT_TRUE(mLog->HasPrefix("Status", c.status)) << c.status;
  }
  EXPECT_EQ(mLog->Count("Debug",
                        "UdpUplinkTest2.PerformUplinkThroughputMeasurement() - "
                        "Throughput Complete"),
            c.throughputComplete ? 1u : 0u);
  // Expected in every case, even after a failed send: the Complete exchange still takes place.
  EXPECT_EQ(mLog->Count("Debug", "UdpUplinkTest2.Test() - Server has acknowledged test complete"),
            1u);
}

constexpr const char* kTrafficError = "An Error Occured Sending 'Traffic' Packet : ";

// The duration 2147484 times 1000 is 2,147,484,000, which is 353 above the 32-bit maximum and
// wraps to -2,147,483,296; the run then looks like duration 0, with one TRAFFIC. The small sizes
// probe the datagram length: 61 leaves 19 bytes, just enough for the TRAFFIC fields; 60 leaves 18,
// so START goes out but TRAFFIC fails; 48 leaves 6, so not even a START is sent. After such a
// failure no END follows, only Complete.
INSTANTIATE_TEST_SUITE_P(
    Modes, UplinkBetweenCommands,
    ::testing::Values(
        BetweenCase{"MaximumDurationZero", {}, "c1 S100 T1 E50 C1", 1, nullptr, true},
        BetweenCase{"MaximumDurationProductWrapsNegative",
                    {.duration = 2147484},
                    "c1 S100 T1 E50 C1",
                    1,
                    nullptr,
                    true},
        BetweenCase{
            "Iperf", {.mode = ThroughputRate::IPERF, .duration = 1}, "c1 C1", 0, nullptr, true},
        BetweenCase{"ModeOutsideTheEnumeration",
                    {.mode = static_cast<ThroughputRate>(7), .duration = 1},
                    "c1 C1",
                    0,
                    nullptr,
                    true},
        BetweenCase{"BurstLengthNotSet",
                    {.mode = ThroughputRate::Burst, .duration = 1},
                    "c1 C1",
                    0,
                    nullptr,
                    false},
        BetweenCase{"BurstLength300",
                    {.mode = ThroughputRate::Burst,
                     .duration = 1,
                     .burst = static_cast<BurstDuration>(300),
                     .ratio = TrafficToPauseRatio::OneToTwo},
                    "c1 C1",
                    0,
                    nullptr,
                    false},
        BetweenCase{"BurstDurationZero",
                    {.mode = ThroughputRate::Burst, .burst = BurstDuration::_100ms},
                    "c1 S100 E50 C1",
                    0,
                    nullptr,
                    true},
        BetweenCase{"PacketSize61FillsTrafficExactly",
                    {.packetSize = 61},
                    "c1 S100 T1 E50 C1",
                    1,
                    nullptr,
                    true},
        BetweenCase{"PacketSize60LeavesNoRoomForTheTrafficFields",
                    {.packetSize = 60},
                    "c1 S100 C1",
                    0,
                    kTrafficError,
                    false},
        BetweenCase{"PacketSize48FailsBeforeAnyDatagram",
                    {.packetSize = 48},
                    "c1 C1",
                    0,
                    kTrafficError,
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

// Full-rate cases: they run alone (see CMakeLists.txt), and the sink sums
// TRAFFIC up in runs instead of keeping millions of datagrams. A sink that
// still loses datagrams on a busy machine loses the newest ones, so the
// checks that need every datagram are made only when the kernel dropped none.
class UplinkBlast : public UplinkFixture {
 protected:
  UplinkBlast() { mSink.RecordTraffic(false); }
};

TEST_F(UplinkBlast, SequenceNumbersRunOnAcrossBurstsAndCompleteCarriesTheirCount) {
  ASSERT_NO_FATAL_FAILURE(Run({.mode = ThroughputRate::Burst,
                               .packetSize = 61,
                               .duration = 1,
                               .burst = BurstDuration::_100ms,
                               .ratio = TrafficToPauseRatio::OneToTwo}));
  const bool complete = mSink.Drops() == 0;
  const std::vector<peer::TrafficRun> bursts = mSink.TrafficRuns();
  ASSERT_EQ(bursts.size(), 10u) << "Duration 1 with 100 ms bursts gives 10 bursts";
  std::size_t traffic = 0;
  for (std::size_t b = 0; b < bursts.size(); ++b) {
    SCOPED_TRACE(b);
    traffic += bursts[b].count;
    EXPECT_EQ(bursts[b].backwards, 0u);
    EXPECT_LT(bursts[b].firstTime, 500'000) << "each burst's clock starts near 0";
    if (complete) {
      EXPECT_EQ(bursts[b].breaks, 0u);
      EXPECT_GE(bursts[b].lastTime, 900'000) << "a burst lasts about 100 ms";
    }
    EXPECT_LT(bursts[b].lastTime, 2'000'000);
  }
  const auto completes = mSink.Commands(PellixCmdType::Complete);
  const std::int64_t carried = testing::AgreedCount(completes);
  if (complete) {
    EXPECT_EQ(mSink.Shape(), testing::CompletedShape(traffic, completes.size()));
    EXPECT_EQ(carried, static_cast<std::int64_t>(bursts.back().lastSequence) + 1);
    EXPECT_EQ(carried, static_cast<std::int64_t>(traffic));
  } else {
    EXPECT_GT(carried, static_cast<std::int64_t>(bursts.back().lastSequence));
    EXPECT_LE(carried, static_cast<std::int64_t>(traffic + mSink.Drops()));
  }
}

TEST_F(UplinkBlast, TimeFieldCountsTheLoopsElapsedTimeIn100Nanoseconds) {
  const auto started = Clock::now();
  ASSERT_NO_FATAL_FAILURE(Run({.packetSize = 61, .duration = 1}));
  const auto elapsed = Clock::now() - started;
  const std::vector<peer::TrafficRun> runs = mSink.TrafficRuns();
  ASSERT_EQ(runs.size(), 1u) << "the time field never decreases within the loop";
  ASSERT_GT(runs[0].count, 1u);
  EXPECT_LT(runs[0].firstTime, 2'000'000);
  // No stamp lies beyond the time the whole run took.
  EXPECT_LT(std::chrono::nanoseconds(runs[0].lastTime * 100), elapsed);
  if (mSink.Drops() == 0) {
    EXPECT_GT(runs[0].lastTime, 9'000'000) << "the loop runs for Duration seconds";
  }
  EXPECT_LT(runs[0].lastTime, 20'000'000);
}

TEST_F(UplinkFixture, FixedModeSendsOneTrafficPerIntervalStartingOneIntervalIn) {
  ASSERT_NO_FATAL_FAILURE(
      Run({.mode = ThroughputRate::Fixed, .packetSize = 100, .duration = 1, .interval = 20}));
  const std::vector<TestDatagram> traffic = Traffic();
  // 50 intervals in the second; a busy machine makes each one late, never early.
  EXPECT_GE(traffic.size(), 10u);
  // One second divided by the 20 ms interval gives at most 50 sends.
  EXPECT_LE(traffic.size(), 50u);
  // The EXPECT on the size above doesn't stop the test, so this guards the call to front.
  ASSERT_FALSE(traffic.empty());
  // 190,000 units are 19 ms: the first datagram comes after one 20 ms interval and not at once,
  // with 1 ms of tolerance.
  EXPECT_GE(traffic.front().time, 190'000);
  for (std::size_t i = 1; i < traffic.size(); ++i) {
    // Neighbours must lie more than 18.9 ms apart. A delayed send may widen the gap, but the
    // sender must not catch up by sending faster.
    EXPECT_GT(traffic[i].time - traffic[i - 1].time, 189'000) << "at " << i;
  }
  EXPECT_EQ(testing::Shape(mSink.Datagrams()),
            "c1 S100 T" + std::to_string(traffic.size()) + " E50 C1");
}

// A command other than Ack, from the server during a run, is traced and
// never answered: the sink hears nothing but Started and Complete.
TEST_F(UplinkFixture, OtherCommandDuringARunIsNotAnswered) {
  // Run isn't used here, because the foreign command has to be sent while the test is still
  // running.
  auto test =
      Make({.mode = ThroughputRate::Fixed, .packetSize = 100, .duration = 1, .interval = 100});
  test->Start();
  // The Started command must have arrived before its key can be read below.
  ASSERT_TRUE(mSink.WaitForCommand(PellixCmdType::Started, 1, 10s));
  // The key sent is derived from this one and always lands in 1 to 32766: 500 gives 16501, while
  // 20000 gives 36000, which wraps to 3235.
  const std::int32_t started = mSink.Commands(PellixCmdType::Started).at(0).command.key;
  // Far from the keys of this run's commands, so it is no repeat of either.
  mSink.SendToAgent(protocol::CmdBuilder::Construct((started + 16000) % 32766 + 1,
                                                    PellixCmdType::Ping, std::nullopt));
  ASSERT_TRUE(mLog->WaitForComplete(30s));
  const std::weak_ptr<UdpUplinkTest> weak = test;
  test.reset();
  // Once the test is gone it can send nothing more, so the list of commands read below is final.
  ASSERT_TRUE(testing::WaitGone(weak, 10s));
  EXPECT_EQ(mLog->Count("Trace", "UdpUplinkTest.ProcessCommands() - Unkown Command: 301"), 1u);
  const auto commands = testing::OfKind(mSink.Datagrams(), Kind::Command);
  ASSERT_EQ(commands.size(), 2u);
  EXPECT_EQ(commands[0].command.command, static_cast<std::int32_t>(PellixCmdType::Started));
  EXPECT_EQ(commands[1].command.command, static_cast<std::int32_t>(PellixCmdType::Complete));
}

TEST_F(UplinkFixture, UnansweredCompleteAttemptsAreFollowedByFourEndDatagrams) {
  // The sink stays silent on the first Started and on the first two Complete commands. That gives
  // two Started, and after each unanswered Complete four END datagrams before the next attempt:
  // "C1 E4 C1 E4 C1".
  mSink.AckStartedAttempt(2);
  mSink.AckCompleteAttempt(3);
  ASSERT_NO_FATAL_FAILURE(Run({}));
  const std::vector<TestDatagram> all = mSink.Datagrams();
  EXPECT_EQ(testing::Shape(all), "c2 S100 T1 E50 C1 E4 C1 E4 C1");
  const auto started = mSink.Commands(PellixCmdType::Started);
  const auto complete = mSink.Commands(PellixCmdType::Complete);
  ASSERT_EQ(started.size(), 2u);
  ASSERT_EQ(complete.size(), 3u);
  // A repeated command keeps its key, so an Ack of any attempt answers them all.
  EXPECT_EQ(started[0].command.key, started[1].command.key);
  EXPECT_EQ(complete[0].command.key, complete[2].command.key);
  EXPECT_EQ(complete[1].command.key, complete[2].command.key);
  // The extra END datagrams don't add to the count, which stays at the single TRAFFIC.
  EXPECT_EQ(testing::CarriedCount(complete[2].command), 1);
}

TEST_F(UplinkFixture, RepeatedAcknowledgementsAreIgnoredWithoutText) {
  // The sink sends each Ack twice.
  mSink.AckCopies(2);
  ASSERT_NO_FATAL_FAILURE(Run({}));
  // One for Started and one for Complete; the repeats are dropped before this text is logged.
  EXPECT_EQ(mLog->Count("Trace", "UdpUplinkTest.ProcessCommands() - Ack Received"), 2u);
  EXPECT_EQ(mLog->Count("Debug", "UdpUplinkTest.ProcessCommands() - Command acked"), 2u);
  EXPECT_EQ(mLog->Count("Debug", "UdpUplinkTest.ProcessCommands() - Command not acked"), 0u);
  // The Ack of Started, its repeat and the Ack of Complete make three. The second Ack of Complete
  // may come after the test has stopped listening, so no exact number is asked for.
  EXPECT_GE(mLog->Count("Trace", "UdpUplinkTest.ProcessCommands()"), 3u)
      << "the repeated Ack of Started reaches the Complete exchange";
}

TEST_F(UplinkFixture, NegativePacketSizeFailsTheTestBeforeStarted) {
  // Run still waits for a Complete here: a test that fails this early reports its end all the
  // same.
  ASSERT_NO_FATAL_FAILURE(Run({.packetSize = -1}));
  EXPECT_TRUE(mLog->HasPrefix("Status", "UDP Uplink Test Error : "));
  EXPECT_TRUE(mLog->HasPrefix("Debug", "UdpUplinkTest2.Test() Exception: "));
  EXPECT_TRUE(mSink.Datagrams().empty());
}

struct StartFailure {
  const char* name;
  const char* host;
  std::int32_t port;
};

void PrintTo(const StartFailure& c, std::ostream* os) { *os << c.name; }

class UplinkStartFailure : public UplinkFixture,
                           public ::testing::WithParamInterface<StartFailure> {};

// These errors come out of Start itself, on the caller's thread, instead of being reported later
// through Status and Complete.
TEST_P(UplinkStartFailure, ReachesTheCallerAndStartsNoTask) {
  std::shared_ptr<UdpUplinkTest> test = Make({});
  // A null name pointer is itself one of the cases, so it must not be passed on to the HostName
  // constructor.
  test->HostName(GetParam().host == nullptr
                     ? nullptr
                     : std::make_shared<const platform::HostName>(GetParam().host));
  test->PortUL(GetParam().port);
  const std::weak_ptr<UdpUplinkTest> weak = test;
  EXPECT_THROW(test->Start(), std::exception);
  test.reset();
  // Checked at once and without WaitGone: if Start had left a task behind, it could still hold the
  // test at this point.
  EXPECT_TRUE(weak.expired());
  EXPECT_FALSE(mLog->WaitForComplete(300ms));
  EXPECT_TRUE(mSink.Datagrams().empty());
}

// Each case has one fault: the host cases use the valid port 1, and the port cases use a valid
// address. "localhost" fails because it is a name and not a numeric address.
INSTANTIATE_TEST_SUITE_P(Start, UplinkStartFailure,
                         ::testing::Values(StartFailure{"HostNameIsNoAddress", "localhost", 1},
                                           StartFailure{"NoHost", nullptr, 1},
                                           StartFailure{"PortAbove65535", "127.0.0.1", 65536},
                                           StartFailure{"NegativePort", "127.0.0.1", -1}),
                         [](const auto& info) { return std::string(info.param.name); });

struct StartedAttempts {
  const char* name;
  // The number of the Started attempt that the sink answers; 0 means that it answers none.
  int ackAttempt;
  const char* shape;
};

void PrintTo(const StartedAttempts& c, std::ostream* os) { *os << c.name; }

class UplinkStartedAttempts : public UplinkFixture,
                              public ::testing::WithParamInterface<StartedAttempts> {};

// Each unanswered attempt lasts one full receive wait, about a second.
TEST_P(UplinkStartedAttempts, StartedIsSentTwentyTimesAtMost) {
  mSink.AckStartedAttempt(GetParam().ackAttempt);
  // Twenty waits of about a second take some 20 s, so the limit is raised above the usual 60 s to
  // leave room on a slow machine.
  ASSERT_NO_FATAL_FAILURE(Run({}, 90s));
  EXPECT_EQ(testing::Shape(mSink.Datagrams()), GetParam().shape);
  const auto started = mSink.Commands(PellixCmdType::Started);
  ASSERT_EQ(started.size(), 20u);
  for (const TestDatagram& attempt : started) {
    EXPECT_EQ(attempt.command.key, started[0].command.key);
  }
  // Between 20 attempts lie 19 waits, about 19 s in all; 15 s leaves a margin but still shows that
  // the attempts were not sent in quick succession.
  EXPECT_GT(started.back().arrival - started.front().arrival, 15s);
  const bool acked = GetParam().ackAttempt != 0;
  EXPECT_EQ(mLog->Count("Debug", "UdpUplinkTest2.SendStartCommand() - Command Sent"),
            acked ? 1u : 0u);
  EXPECT_EQ(
      mLog->Count("Debug", "UdpUplinkTest2.SendStartCommand() - Server did not respond to command"),
      acked ? 0u : 1u);
  EXPECT_EQ(mLog->Count("Debug", "UdpUplinkTest2.Test() - Test failed to start"), acked ? 0u : 1u);
  // An Ack of the last attempt counts in full, so Status stays empty; without any Ack the one text
  // is the failure to start.
  EXPECT_EQ(mLog->Texts("Status"),
            acked ? std::vector<std::string>{}
                  : std::vector<std::string>{"UDP Uplink Test Failed To Start"});
}

// Without an answer nothing follows the Started commands, not even a Complete; an answer to the
// twentieth still gives a full run.
INSTANTIATE_TEST_SUITE_P(Server, UplinkStartedAttempts,
                         ::testing::Values(StartedAttempts{"NeverAnswers", 0, "c20"},
                                           StartedAttempts{"AnswersOnlyTheLast", 20,
                                                           "c20 S100 T1 E50 C1"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Reply handling, fed directly: the test awaits the Ack of key 500.
struct ReplyCase {
  const char* name;
  std::vector<Bytes> datagrams;
  bool acked;
  // Stays 0 until an awaited Ack has been taken.
  std::int32_t lastKey;
  std::vector<std::string> debug;
  // Counts the Acks that got past the check for repeats, whether or not their key was the awaited
  // one.
  std::size_t ackReceived;
  // A further Trace text that must appear once, or null for none.
  const char* trace;
};

void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }

Bytes Command(std::int32_t key, PellixCmdType command) {
  return protocol::CmdBuilder::Construct(key, command, std::nullopt);
}

// Takes the message by value, so the caller's bytes stay as they are. The version is at index 6,
// so the message must have at least seven bytes.
Bytes WithVersion(Bytes message, std::uint8_t version) {
  message[6] = version;
  return message;
}

class UplinkReplies : public ::testing::TestWithParam<ReplyCase> {};

// Runs without a sink or a thread: the handler is called directly, so the state can be read as
// soon as the loop ends.
TEST_P(UplinkReplies, TakeOnlyTheAwaitedAckOnce) {
  const ReplyCase& c = GetParam();
  auto test = std::make_shared<UdpUplinkTest>();
  const auto log = TestLog::Create();
  log->Listen(*test);
  UdpUplinkTestInspector inspector(*test);
  // Stands in for sending a command with key 500, which would otherwise set the awaited key.
  inspector.AwaitAck(500);
  for (const Bytes& datagram : c.datagrams) {
    test->ProcessCommands(datagram);
  }
  EXPECT_EQ(inspector.Acked(), c.acked);
  EXPECT_EQ(inspector.LastCommandKey(), c.lastKey);
  // The whole list is compared, so a repeated Ack must add no second "Command acked".
  EXPECT_EQ(log->Texts("Debug"), c.debug);
  EXPECT_EQ(log->Count("Trace", "UdpUplinkTest.ProcessCommands() - Ack Received"), c.ackReceived);
  // The entry text appears once for each datagram, even for one that is then found invalid.
  EXPECT_EQ(log->Count("Trace", "UdpUplinkTest.ProcessCommands()"), c.datagrams.size());
  if (c.trace != nullptr) {
    EXPECT_EQ(log->Count("Trace", c.trace), 1u) << c.trace;
  }
  EXPECT_TRUE(log->Texts("Status").empty());
}

const std::string kAcked = "UdpUplinkTest.ProcessCommands() - Command acked";
const std::string kNotAcked = "UdpUplinkTest.ProcessCommands() - Command not acked";
const std::string kInvalid = "UdpUplinkTest.ProcessCommands() - Invalid command received";

// An Ack of 500 is taken and becomes the last key, so a second one is a repeat and adds no text.
// An Ack of 501 gets as far as "Command not acked" but leaves the last key at 0. Key 0 matches
// that initial last key, so it is passed over like a repeat, with no Debug text. A message that is
// too short or has another version is logged as invalid and changes nothing.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, UplinkReplies,
    ::testing::Values(
        ReplyCase{
            "AwaitedAck", {Command(500, PellixCmdType::Ack)}, true, 500, {kAcked}, 1, nullptr},
        ReplyCase{"AwaitedAckRepeated",
                  {Command(500, PellixCmdType::Ack), Command(500, PellixCmdType::Ack)},
                  true,
                  500,
                  {kAcked},
                  1,
                  nullptr},
        ReplyCase{"AckOfAnotherKeyLeavesTheLastKey",
                  {Command(501, PellixCmdType::Ack)},
                  false,
                  0,
                  {kNotAcked},
                  1,
                  nullptr},
        ReplyCase{
            "KeyZeroBeforeAnyAck", {Command(0, PellixCmdType::Ack)}, false, 0, {}, 0, nullptr},
        ReplyCase{"OtherCommandIsNotAnswered",
                  {Command(9, PellixCmdType::Ping)},
                  false,
                  0,
                  {},
                  0,
                  "UdpUplinkTest.ProcessCommands() - Unkown Command: 301"},
        ReplyCase{"TooShort", {Bytes{'P', 'e', 'l'}}, false, 0, {kInvalid}, 0, nullptr},
        ReplyCase{"OtherVersion",
                  {WithVersion(Command(500, PellixCmdType::Ack), 2)},
                  false,
                  0,
                  {kInvalid},
                  0,
                  nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellix::throughput
