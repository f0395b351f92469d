/*
 * Runs a manager against a control peer on this machine and checks it from two sides: the
 * datagrams the peer recorded and the texts the manager logged. The first tests cover the Attach
 * and Release series, their keys and the description they carry, then come release of the manager,
 * connect failures and repeated keys. The dispatch tests send raw or built commands and compare
 * the replies in order. Both records grow over a whole test, so later expectations include what
 * earlier steps sent.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>

#include "ActionManagerInspector.h"
#include "DescriptionBytes.h"
#include "LegacyFixture.h"

namespace pellix::legacy::testing {
namespace {

using control::testing::Command;
using control::testing::OrderBlock;
using control::testing::Reply;
using Clock = std::chrono::steady_clock;

constexpr std::int32_t kAck = 1;
constexpr std::int32_t kError = -1;
constexpr std::int32_t kNotSupported = -2;
constexpr std::int32_t kFailedToStart = -101;
// Logged whenever a description gets its hardware ID, so its count tells how often a description
// was built.
const std::string kHardwareIdText = std::string("Trying to get hardware ID: ") + kHardwareId;

// Keeps arrival order and repeats, so {1, 1} shows one key sent twice.
std::vector<std::int32_t> Keys(const std::vector<peer::ControlMessage>& messages) {
  std::vector<std::int32_t> keys;
  for (const peer::ControlMessage& m : messages) {
    keys.push_back(m.key);
  }
  return keys;
}

TEST_F(LegacyFixture, SeriesAcknowledgedAtTheSecondAttach) {
  peer.AckAttachAttempt(2);
  const auto begin = Clock::now();
  EXPECT_TRUE(agent->Start());
  // The first Attach goes unanswered, so Start must have waited at least this long before sending
  // the second.
  EXPECT_GE(Clock::now() - begin, 800ms);
  const auto attaches = peer.Messages(PellixCmdType::Attach);
  EXPECT_EQ(Keys(attaches), (std::vector<std::int32_t>{1, 1}));
  // One per Attach: the description is built anew for the repeat, not reused.
  EXPECT_EQ(log.Count("Status", kHardwareIdText), 2u);
  const std::vector<std::string> traces = log.Texts("Trace");
  // Must stop the test here when texts are missing, since begin() + 4 below would run past the
  // end.
  ASSERT_GE(traces.size(), 4u);
  EXPECT_EQ(std::vector<std::string>(traces.begin(), traces.begin() + 4),
            (std::vector<std::string>{"ActionManager.Start()", "ActionManager.Connect()",
                                      "ActionManager.GenerateKey()",
                                      "ActionManager.SendAttach( Key: 1 )"}));
}

TEST_F(LegacyFixture, SilentServerGetsFourAttachWithOneKeyAndTheNextSeriesANewKey) {
  peer.AckAttachAttempt(0);
  EXPECT_FALSE(agent->Start());
  // A series is at most four sends that share one key. A new key is taken per series, not per
  // send, so the second Start adds four with key 2.
  EXPECT_EQ(Keys(peer.Messages(PellixCmdType::Attach)), (std::vector<std::int32_t>{1, 1, 1, 1}));
  EXPECT_FALSE(agent->Start());
  EXPECT_EQ(Keys(peer.Messages(PellixCmdType::Attach)),
            (std::vector<std::int32_t>{1, 1, 1, 1, 2, 2, 2, 2}));
}

TEST_F(LegacyFixture, KeysWrapAfter32000) {
  // The value set here is the one handed out next: 32000 comes back first, then the count restarts
  // at 1 and never gives 0.
  ActionManagerInspector::LastKey(*agent, 32000);
  EXPECT_EQ(agent->GenerateKey(), 32000);
  EXPECT_EQ(agent->GenerateKey(), 1);
  EXPECT_EQ(agent->GenerateKey(), 2);
}

TEST_F(LegacyFixture, AttachCarriesTheLegacyDescription) {
  agent->DeviceName("Bench 4");
  agent->IsResource(true);
  StartAgent();
  // StartAgent has waited for an Attach to arrive. front() needs that, as it is undefined on an
  // empty list.
  const auto attach = peer.Messages(PellixCmdType::Attach).front();
  EXPECT_EQ(attach.content, control::testing::DescriptionBytes({{0, "Bench 4"},
                                                                {1, device->make},
                                                                {2, device->model},
                                                                {3, "12345678"},
                                                                {4, device->os},
                                                                {5, "6.1.0.18"},
                                                                {6, "N/A"},
                                                                {7, ""},
                                                                {8, "true"},
                                                                {9, "1.0.0"},
                                                                {101, "false"},
                                                                {102, "true"},
                                                                {201, "N/A"},
                                                                {202, "N/A"},
                                                                {203, ""}}));
}

// The device's values are read before the count, the hardware ID right after
// it: a version that is no number leaves the record empty and asks for no
// hardware ID; a missing hardware ID leaves the count alone.
TEST(LegacyDescriptionTest, FailuresEndTheRecordWhereTheyHappen) {
  struct Case {
    const char* name;
    const char* version;
    bool hardwareId;
    protocol::Bytes record;
    const char* failure;
  };
  // 1688854155231250 is 6 * 2^48 + 2^32 + 18, so it parses, and its four 16-bit parts read
  // 6.1.0.18. 18446744073709551616 is 2^64, one more than a UInt64 holds. The record {15, 0} is
  // the entry count in two bytes, low byte first, matching the 15 entries of a full description.
  // In the last case both reads would fail, and the version's failure is the one reported because
  // it comes first.
  const Case cases[] = {
      {"VersionNoNumber", "abc", true, {}, "Input string was not in a correct format."},
      {"VersionTooLarge",
       "18446744073709551616",
       true,
       {},
       "Value was either too large or too small for a UInt64."},
      {"NoHardwareId", "1688854155231250", false, {15, 0}, "NO API FOR DEVICE ID PRESENT!"},
      {"Both", "abc", false, {}, "Input string was not in a correct format."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = std::make_shared<control::testing::FixedDeviceInformation>();
    device->version = c.version;
    auto manager = std::make_shared<ActionManager>(
        device, std::make_shared<platform::HardwareIdentification>(
                    c.hardwareId ? MachineIdFile() : "/nonexistent/machine-id"));
    EventLog log;
    Listen(log, *manager);
    // Called directly, without a connection: a failure shows in the log and the record, not as an
    // exception to the caller.
    EXPECT_EQ(manager->CreateClientInfo(), c.record);
    EXPECT_EQ(log.Texts("Debug"),
              std::vector<std::string>{std::string("ActionManager.CreateClientInfo() Exception: ") +
                                       c.failure});
    // The hardware ID text contains the ID itself, so it cannot be logged when the read fails or
    // is never reached.
    EXPECT_TRUE(log.Texts("Status").empty());
    EXPECT_EQ(log.Texts("Trace"), std::vector<std::string>{"ActionManager.CreateClientInfo()"});
  }
  // GetId does throw to its caller; it is CreateClientInfo that turns the failure into a Debug
  // text.
  EXPECT_THROW(ActionManager::GetId(platform::HardwareIdentification("/nonexistent/machine-id")),
               std::runtime_error);
  EXPECT_EQ(ActionManager::GetId(platform::HardwareIdentification(MachineIdFile())), kHardwareId);
}

// The series goes on with the empty record.
TEST_F(LegacyFixture, AttachWithAVersionThatIsNoNumberCarriesNoContent) {
  // The agent shares this device object, so a change made after its construction still reaches the
  // next description.
  device->version = "abc";
  EXPECT_TRUE(StartAgent());
  const auto attach = peer.Messages(PellixCmdType::Attach).front();
  EXPECT_TRUE(attach.valid);
  // Absent content and empty content count as the same here.
  EXPECT_TRUE(attach.content.value_or(protocol::Bytes{}).empty());
  EXPECT_EQ(log.Count("Status", kHardwareIdText), 0u);
}

TEST_F(LegacyFixture, StopMakesOneReleaseSeries) {
  StartAgent();
  EXPECT_TRUE(agent->Stop());
  // Attach took key 1, and Release draws from the same counter. The first send is acknowledged, so
  // there is no repeat.
  EXPECT_EQ(Keys(peer.Messages(PellixCmdType::Release)), std::vector<std::int32_t>{2});
  peer.AckRelease(false);
  EXPECT_FALSE(agent->Stop());
  // The list still holds the first Stop's key 2. The unanswered series adds key 3 four times.
  EXPECT_EQ(Keys(peer.Messages(PellixCmdType::Release)),
            (std::vector<std::int32_t>{2, 3, 3, 3, 3}));
  // The instance still answers after Stop.
  peer.SendCommand(40, PellixCmdType::Ping);
  EXPECT_TRUE(peer.WaitForMessage(PellixCmdType::CommandNotSupported, 40, 5s));
}

// A handler inside the dispatch of a Ping holds it until the test has let the
// manager go: the dispatch's own hold is then the last, so the manager goes on
// the thread that raised the message, under that raise.
TEST_F(LegacyFixture, ManagerWhoseDispatchHoldsTheLastReferenceGoesCleanly) {
  StartAgent();
  // A promise cannot be copied, so the handler holds it through a shared pointer, which also keeps
  // it alive as long as the handler.
  auto inside = std::make_shared<std::promise<void>>();
  std::future<void> entered = inside->get_future();
  std::promise<void> release;
  const std::shared_future<void> released = release.get_future().share();
  agent->Trace.Subscribe([inside, released](const std::string& text) {
    if (text == "ActionManager.Ping()") {
      // A promise can be set only once, so this test may send just one Ping.
      inside->set_value();
      released.wait();
    }
  });
  peer.SendCommand(50, PellixCmdType::Ping);
  // Waits until the dispatch is inside the handler. Dropping the agent earlier could destroy it
  // before the Ping was taken up, and the case would not be reached.
  ASSERT_EQ(entered.wait_for(5s), std::future_status::ready);
  // Has to come before release.set_value(): while the handler is blocked, this gives up the test's
  // hold and leaves the dispatch with the last one.
  agent.reset();
  release.set_value();
  EXPECT_TRUE(peer.WaitForMessage(PellixCmdType::CommandNotSupported, 50, 5s));
  // Polls for up to five seconds, since the deleter runs on another thread and sets the flag only
  // after the delete has returned.
  for (int i = 0; i < 500 && !*agentGone; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(agentGone->load());
  // The receive thread ends on its own once the raise is over.
  std::this_thread::sleep_for(300ms);
}

TEST_F(LegacyFixture, StopWithoutConnectReportsEverySendAndReturnsFalse) {
  EXPECT_FALSE(agent->Stop());
  // One for each send of the Release series: a failed send does not end the series early.
  EXPECT_EQ(log.Count("Status", "Send Command Exception: The socket is not connected."), 4u);
  EXPECT_EQ(
      log.Count("Debug", "ActionManager.SendCommand() Exception: The socket is not connected."),
      4u);
  EXPECT_TRUE(peer.Messages().empty());
}

TEST_F(LegacyFixture, ConnectFailureSendsNoAttach) {
  // A service that is no port fails the resolve at once: nothing asks a name server.
  agent->Port(-1);
  EXPECT_FALSE(agent->Start());
  const std::vector<std::string> status = log.Texts("Status");
  // Guards the index below, and shows that a failed connect reports once and is not retried.
  ASSERT_EQ(status.size(), 1u);
  // With position 0, rfind can match only at the start, so this checks the prefix and leaves the
  // reason open.
  EXPECT_EQ(status[0].rfind("Connect Exception: ", 0), 0u) << status[0];
  EXPECT_EQ(log.Texts("Debug").size(), 1u);
  EXPECT_EQ(log.Texts("Debug")[0].rfind("ActionManager.Connect() Exception: ", 0), 0u);
  EXPECT_TRUE(peer.Messages().empty());
}

// A port outside 16 bits is a connect failure before anything resolves; the
// two ends of the range connect. A server on 65535 is where -1 and 2147483647
// would land if their text were wrapped.
TEST(LegacyPortTest, PortOutsideSixteenBitsIsAConnectFailureAndTheRangeEndsConnect) {
  const std::string range =
      "Specified argument was out of the range of valid values. (Parameter 'port')";
  struct Case {
    std::int32_t port;
    bool inRange;
  };
  // Cut to 16 bits, 65536 would become 0 and 70000 would become 4464, while -1 and 2147483647
  // would both become 65535.
  const Case cases[] = {{-1, false},    {0, true},      {65535, true},
                        {65536, false}, {70000, false}, {2147483647, false}};
  peer::ControlPeer highest(65535);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.port);
    auto manager = std::make_shared<ActionManager>(
        std::make_shared<control::testing::FixedDeviceInformation>(),
        std::make_shared<platform::HardwareIdentification>(MachineIdFile()));
    EventLog log;
    Listen(log, *manager);
    manager->HostName(std::make_shared<const platform::HostName>("127.0.0.1"));
    manager->Port(c.port);
    // The server on 65535 serves all the cases, so each one compares against what had been heard
    // before it.
    const std::size_t heardBefore = highest.Messages().size();
    const bool acknowledged = manager->Start();
    // Port 0 connects too, but nothing acknowledges there, so its series ends in false like the
    // refused ports.
    EXPECT_EQ(acknowledged, c.port == 65535);
    EXPECT_EQ(log.Count("Status", "Connect Exception: " + range), c.inRange ? 0u : 1u);
    EXPECT_EQ(log.Count("Debug", "ActionManager.Connect() Exception: " + range),
              c.inRange ? 0u : 1u);
    if (c.inRange) {
      EXPECT_GE(log.Count("Trace", "ActionManager.SendAttach( Key: 1 )"), 1u);
    } else {
      // A refused port must end Start before any send is tried, not merely make the sends fail.
      EXPECT_EQ(log.Count("Trace", "ActionManager.SendCommand()"), 0u);
      EXPECT_EQ(log.Texts("Status").size(), 1u);
    }
    EXPECT_EQ(highest.Messages().size() > heardBefore, c.port == 65535);
  }
}

TEST_F(LegacyFixture, FirstValidMessageWithKeyZeroIsOnlyAcknowledged) {
  // Keeps the peer from acknowledging the Attach; otherwise that Ack, not the Ping, would be the
  // first valid message.
  peer.AckAttachAttempt(0);
  StartAgent();
  peer.SendCommand(0, PellixCmdType::Ping);
  EXPECT_TRUE(peer.WaitForMessage(PellixCmdType::Ack, 0, 5s));
  // Gives a wrong reply time to arrive, since its absence is what the next check claims.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(peer.Messages(PellixCmdType::CommandNotSupported).empty());
}

TEST_F(LegacyFixture, AckWithTheLastCommandKeyIsARepeatAndDoesNotCount) {
  peer.AckAttachAttempt(0);
  StartAgent();
  // Key 2 becomes the last command key; the next series then awaits key 2.
  peer.SendCommand(2, PellixCmdType::Ping);
  ASSERT_TRUE(peer.WaitForMessage(PellixCmdType::CommandNotSupported, 2, 5s));
  // Start blocks until its series is over, so the Ack has to be sent from another thread.
  std::thread server([this] {
    // The first series left four unanswered Attach, so the fifth is the first of the new series,
    // the one that awaits key 2.
    peer.WaitForCount(PellixCmdType::Attach, 5, 10s);
    peer.SendCommand(2, PellixCmdType::Ack);
  });
  // The Ack has the awaited key and comes in time, yet it equals the last command key. It is
  // handled as a repeated command, which is acknowledged in turn, and the series runs out.
  EXPECT_FALSE(agent->Start());
  server.join();
  EXPECT_TRUE(peer.WaitForMessage(PellixCmdType::Ack, 2, 5s));
}

// Writes the name and then four 16-bit fields, low byte first, the last of them zero. Command 301
// is 0x012D and goes out as 2D 01; version -1 goes out as FF FF. With the six-letter name this
// makes 14 bytes.
protocol::Bytes Header(const std::string& name, std::int16_t version, std::int16_t command,
                       std::int16_t key) {
  protocol::Bytes bytes(name.begin(), name.end());
  for (const std::int16_t field : {version, command, key, std::int16_t{0}}) {
    bytes.push_back(static_cast<std::uint8_t>(field));
    bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint16_t>(field) >> 8));
  }
  return bytes;
}

// The datagrams go out in order, and the replies must match in order and number; an empty list
// means silence.
struct DispatchCase {
  const char* name;
  std::vector<protocol::Bytes> datagrams;
  std::vector<Reply> replies;
};

TEST_F(LegacyDispatchFixture, CommandsGetTheirRepliesAndFailedOrdersLeaveItReady) {
  ASSERT_TRUE(StartAgent());
  const protocol::Bytes tcp = OrderBlock({1, 1, 0, 1, 1, 0, 1000, 0, 0, 1, 0, 1000, 0, 0});
  // The manager remembers the last command key across cases, so each case starts with a key of its
  // own; a reused one could be taken for a repeat. Where a case repeats a key on purpose, the
  // second datagram gets a bare Ack, whatever the first was answered with.
  std::vector<DispatchCase> cases = {
      {"PingWhileIdle", {Command(10, PellixCmdType::Ping)}, {{kNotSupported, 10}}},
      {"Abort", {Command(11, PellixCmdType::Abort)}, {{kNotSupported, 11}}},
      {"RepeatedKeyIsOnlyAcknowledged",
       {Command(12, PellixCmdType::Ping), Command(12, PellixCmdType::Ping)},
       {{kNotSupported, 12}, {kAck, 12}}},
      {"RepeatedOrderIsOnlyAcknowledged",
       {Command(13, PellixCmdType::ThroughputTest, tcp),
        Command(13, PellixCmdType::ThroughputTest, tcp)},
       {{kFailedToStart, 13}, {kAck, 13}}},
      {"OrderWithoutContent", {Command(14, PellixCmdType::ThroughputTest)}, {{kError, 14}}},
      {"OrderOf27Bytes",
       {Command(15, PellixCmdType::ThroughputTest, protocol::Bytes(27, 0))},
       {{kError, 15}}},
      {"TcpOrder", {Command(16, PellixCmdType::ThroughputTest, tcp)}, {{kFailedToStart, 16}}},
  };
  protocol::Bytes shortOne = Header("Pellix", 1, 301, 17);
  // Leaves 13 of the 14 bytes, one too few for a header.
  shortOne.pop_back();
  cases.push_back({"ShortDatagram", {shortOne}, {}});
  cases.push_back({"OtherProtocolName", {Header("Pollix", 1, 301, 18)}, {}});
  cases.push_back({"VersionZero", {Header("Pellix", 0, 301, 21)}, {}});
  cases.push_back({"NewerVersion", {Header("Pellix", 2, 301, 19)}, {}});
  cases.push_back({"NegativeVersion", {Header("Pellix", -1, 301, 20)}, {}});
  std::int32_t key = 100;
  // Includes codes that are otherwise sent as replies, such as -1 and -101: received as commands,
  // they get Error like unknown numbers. Ack, 1, is not in the list.
  for (const std::int32_t command : {-1, -2, -100, -101, 0, 2, 100, 102, 200, 201, 202, 999}) {
    cases.push_back({"OtherCommand", {Command(key, command)}, {{kError, key}}});
    ++key;
  }
  for (const DispatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RepliesTo(c.datagrams), c.replies);
    // Nothing may leave the manager refusing the next command as busy.
    EXPECT_EQ(markerReason, kNotSupported);
    EXPECT_FALSE(agent->IsBusy());
  }
  // The short datagram, the other name and version 0.
  EXPECT_EQ(log.Count("Status", "Recieved an invalid command"), 3u);
  EXPECT_EQ(log.Count("Debug", "ActionManager.ProcessCommands() - Recieved an invalid command"),
            3u);
  // Of versions 2 and -1 just one brings this text, though neither is answered.
  EXPECT_EQ(
      log.Count("Status", "Pellix Client is out of date, please upgrade to the latest version"),
      1u);
}

TEST_F(LegacyDispatchFixture, SendsFromManyThreadsLeaveAsWholeDatagrams) {
  ASSERT_TRUE(StartAgent());
  std::vector<std::thread> senders;
  for (std::int32_t t = 0; t < 8; ++t) {
    senders.emplace_back([this, t] {
      for (std::int32_t i = 0; i < 50; ++i) {
        // Each thread has its own range: thread 0 uses 1000 to 1049, thread 7 uses 1700 to 1749.
        // All 400 keys therefore differ.
        agent->SendNAck(1000 + t * 100 + i, PellixCmdType::Error);
      }
    });
  }
  for (std::thread& sender : senders) {
    sender.join();
  }
  ASSERT_TRUE(peer.WaitForCount(PellixCmdType::Error, 400, 10s));
  std::set<std::int32_t> keys;
  for (const peer::ControlMessage& m : peer.Messages()) {
    ASSERT_TRUE(m.valid);
    if (m.command == static_cast<std::int32_t>(PellixCmdType::Error)) {
      // These sends have no content, so any found here would mean that bytes of two sends were
      // mixed.
      EXPECT_FALSE(m.content.has_value() && !m.content->empty());
      keys.insert(m.key);
    }
  }
  // The set drops duplicates, so 400 means that every key arrived and none stood in for another.
  EXPECT_EQ(keys.size(), 400u);
}

}  // namespace
}  // namespace pellix::legacy::testing
