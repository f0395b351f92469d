// Test orders end to end: the agent runs them against the server's test ports
// 11006 and 11016 on 127.0.0.1, so these tests hold the fixed-port lock.
#include <gtest/gtest.h>

#include "DispatchFixture.h"
#include "TestChannels.h"

namespace pellix::control::testing {
namespace {

constexpr std::int32_t kAck = 1;
constexpr std::int32_t kNotSupported = -2;
constexpr std::int32_t kTestInProgress = -100;
constexpr std::int32_t kFailedToStart = -101;
constexpr std::int16_t kActivity = 7;

// Both directions Fixed for 1 s: uplink one TRAFFIC datagram every 100 ms;
// downlink ended by the server's END markers (or its 10 s deadline).
protocol::Bytes Order(std::int16_t direction, std::size_t extra = 0, std::int16_t protocol = 0) {
  return OrderBlock({kActivity, protocol, direction, 1, 0, 0, 1000, 0, 0, 0, 100, 100, 0, 0},
                    extra);
}

// Started carries the order's command and activity; Complete adds the count.
protocol::Bytes TestCommand(std::optional<std::int64_t> count, bool downlink = false) {
  protocol::Bytes bytes{0x2C, 0x01, static_cast<std::uint8_t>(kActivity), 0};
  if (count) {
    for (int i = 0; i < 8; ++i) {
      bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(*count) >> (8 * i)));
    }
    if (downlink) {
      bytes.insert(bytes.end(), {0, 0});
    }
  }
  return bytes;
}

class OrderTest : public DispatchFixture {
 protected:
  // Every order's Started and Complete reached the downlink port, each
  // Complete counting all TRAFFIC the server sent.
  void ExpectDownlinkRuns(std::size_t orders) {
    const peer::PeerSocket& port = channels.downlink;
    ExpectStarted(port, orders);
    const auto completed = TestChannels::Commands(port, PellixCmdType::Complete);
    ASSERT_EQ(completed.size(), orders);
    for (const peer::ControlMessage& complete : completed) {
      EXPECT_EQ(complete.content, TestCommand(TestChannels::kTraffic, true));
    }
  }

  // Every order's Started and Complete reached the uplink port, each Complete
  // counting the TRAFFIC datagrams that came before it.
  void ExpectUplinkRuns(std::size_t orders) {
    const peer::PeerSocket& port = channels.uplink;
    ExpectStarted(port, orders);
    std::size_t completes = 0;
    std::int64_t traffic = 0;
    for (const peer::Datagram& datagram : port.Datagrams()) {
      if (std::string(datagram.bytes.begin(), datagram.bytes.end()).rfind("TRAFFIC", 0) == 0) {
        ++traffic;
        continue;
      }
      const peer::ControlMessage message = peer::ControlPeer::Parse(datagram);
      if (message.valid && message.command == static_cast<std::int32_t>(PellixCmdType::Complete)) {
        EXPECT_GT(traffic, 0);
        EXPECT_EQ(message.content, TestCommand(traffic));
        traffic = 0;
        ++completes;
      }
    }
    EXPECT_EQ(completes, orders);
  }

  static void ExpectStarted(const peer::PeerSocket& port, std::size_t orders) {
    const auto started = TestChannels::Commands(port, PellixCmdType::Started);
    ASSERT_EQ(started.size(), orders);
    for (const peer::ControlMessage& message : started) {
      EXPECT_EQ(message.content, TestCommand(std::nullopt));
    }
  }

  TestChannels channels;
};

struct DirectionCase {
  const char* name;
  std::int16_t direction;
  const char* starting;
  const char* finished;
  bool uplink;
  bool downlink;
};

void PrintTo(const DirectionCase& c, std::ostream* os) { *os << c.name; }

class OrderDirectionTest : public OrderTest, public ::testing::WithParamInterface<DirectionCase> {};

TEST_P(OrderDirectionTest, RunsToItsEndAndTheNextOrderIsAccepted) {
  const DirectionCase& c = GetParam();
  StartAgent();
  for (const std::int32_t key : {200, 201}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(RepliesTo({Command(key, PellixCmdType::ThroughputTest, Order(c.direction))}),
              (std::vector<Reply>{{kAck, key}}));
    EXPECT_EQ(markerReason, kTestInProgress);
    const std::size_t runs = key == 200 ? 1 : 2;
    ASSERT_TRUE(log.WaitFor("Status", c.finished, 60s, runs));
    EXPECT_EQ(log.Count("Status", c.starting), runs);
    if (c.uplink) {
      ExpectUplinkRuns(runs);
    }
    if (c.downlink) {
      ExpectDownlinkRuns(runs);
    }
    ASSERT_TRUE(WaitUntilIdle(5s));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Directions, OrderDirectionTest,
    ::testing::Values(DirectionCase{"Uplink", 0, "UDP Uplink Test Starting",
                                    "UDP Uplink Test Finished", true, false},
                      DirectionCase{"Downlink", 1, "UDP Downlink Test Starting",
                                    "UDP Downlink Test Finished", false, true},
                      DirectionCase{"BiDirectional", 2, "UDP Bi-Directional Test Starting",
                                    "UDP Bi-Directional Test Finished", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

// While a test runs: a repeat of the order is only acknowledged, a second
// order and a Ping are refused as busy, Abort is refused; the test goes on.
TEST_F(OrderTest, RunningTestRefusesOrdersAndPingsAndGoesOn) {
  StartAgent();
  const protocol::Bytes order = Order(1);
  EXPECT_EQ(RepliesTo({Command(300, PellixCmdType::ThroughputTest, order),
                       Command(300, PellixCmdType::ThroughputTest, order),
                       Command(301, PellixCmdType::ThroughputTest, order),
                       Command(302, PellixCmdType::Abort), Command(303, PellixCmdType::Ping)}),
            (std::vector<Reply>{{kAck, 300},
                                {kAck, 300},
                                {kTestInProgress, 301},
                                {kNotSupported, 302},
                                {kTestInProgress, 303}}));
  ASSERT_TRUE(log.WaitFor("Status", "UDP Downlink Test Finished", 60s));
  EXPECT_EQ(log.Count("Status", "UDP Downlink Test Starting"), 1u);
  EXPECT_EQ(log.Count("Status", "Error Test Already In Progress"), 1u);
  EXPECT_EQ(log.Count("Debug",
                      "ActionManager2.ProcessThroughputTest() Error test already in "
                      "progress"),
            1u);
  ExpectDownlinkRuns(1);
}

TEST_F(OrderTest, FailedStartLeavesTheAgentReadyForTheNextOrder) {
  StartAgent();
  EXPECT_EQ(RepliesTo({Command(400, PellixCmdType::ThroughputTest, Order(0, 0, 1))}),
            (std::vector<Reply>{{kFailedToStart, 400}}));
  EXPECT_EQ(markerReason, kNotSupported);
  EXPECT_EQ(RepliesTo({Command(401, PellixCmdType::ThroughputTest, Order(0))}),
            (std::vector<Reply>{{kAck, 401}}));
  ASSERT_TRUE(log.WaitFor("Status", "UDP Uplink Test Finished", 60s));
  ExpectUplinkRuns(1);
}

TEST_F(OrderTest, BytesAfterTheParameterBlockAreIgnored) {
  StartAgent();
  EXPECT_EQ(RepliesTo({Command(500, PellixCmdType::ThroughputTest, Order(0, 2))}),
            (std::vector<Reply>{{kAck, 500}}));
  ASSERT_TRUE(log.WaitFor("Status", "UDP Uplink Test Finished", 60s));
  ExpectUplinkRuns(1);
}

// The order's relays can hold the agent last: a client that lets it go while
// the order starts must not pull it away under the running dispatch.
TEST_F(OrderTest, AgentLetGoWhileItsOrderStartsGoesOnceTheDispatchIsDone) {
  StartAgent();
  std::shared_ptr<ActionManager2> held = std::move(agent);
  held->Status.Subscribe([&held](const std::string& text) {
    if (text == "UDP Uplink Test Starting") {
      held.reset();
    }
  });
  peer.SendCommand(700, PellixCmdType::ThroughputTest, Order(0));
  ASSERT_TRUE(peer.WaitForMessage(PellixCmdType::Ack, 700, 10s));
  for (int i = 0; i < 1000 && !*agentGone; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(agentGone->load());
  // The test runs on without the agent; it ends before the server's ports go.
  EXPECT_TRUE(channels.uplink.WaitFor(
      [](const std::vector<peer::Datagram>& all) {
        return !TestChannels::Commands(all, PellixCmdType::Complete).empty();
      },
      30s));
  std::this_thread::sleep_for(200ms);
}

// A downlink test without END runs to its deadline, 2 x (2 + 1) x 2 = 12 s of
// Burst with ratio 1:2, across the cycle boundary 10.4 s after the first
// Attach with seconds to spare on either side: that cycle sends nothing, and
// registration resumes after the test.
TEST_F(OrderTest, RegistrationPausesWhileATestRunsAndResumesAfterIt) {
  peer.AckAttachAttempt(1);
  channels.SendEnd(false);
  StartAgent();
  ASSERT_TRUE(log.WaitFor("ConnectionStatus", "Connected", 5s));
  const protocol::Bytes twelveSeconds =
      OrderBlock({kActivity, 0, 1, 2, 3, 0, 1000, 0, 2, 0, 100, 100, 0, 0});
  EXPECT_EQ(RepliesTo({Command(600, PellixCmdType::ThroughputTest, twelveSeconds)}),
            (std::vector<Reply>{{kAck, 600}}));
  ASSERT_TRUE(log.WaitFor("Status", "UDP Downlink Test Finished", 60s));
  const auto finished = peer::Clock::now();
  EXPECT_EQ(peer.Messages(PellixCmdType::Attach).size(), 1u);
  EXPECT_EQ(log.Count("ConnectionStatus", "Connected"), 1u);

  ASSERT_TRUE(peer.WaitForCount(PellixCmdType::Attach, 2, 20s));
  const peer::ControlMessage next = peer.Messages(PellixCmdType::Attach).at(1);
  EXPECT_EQ(next.key, 2);
  EXPECT_GT(next.arrival, finished);
  EXPECT_TRUE(log.WaitFor("ConnectionStatus", "Connected", 5s, 2));
  ExpectDownlinkRuns(1);
}

}  // namespace
}  // namespace pellix::control::testing
