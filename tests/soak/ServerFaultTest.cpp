// The server failing a running agent: it vanishes in the middle of a test and
// comes back, restarts between two orders, or acknowledges only the last
// attempt of a command. The server's test ports are the fixed 11006 and
// 11016, so these cases hold the fixed-port lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "DispatchFixture.h"
#include "DownlinkSource.h"
#include "EventLog.h"
#include "TestDatagrams.h"
#include "UplinkSink.h"
#include "control/PellixClient2.h"

namespace pellix::soak {
namespace {

using namespace std::chrono_literals;
using control::testing::EventLog;
using protocol::PellixCmdType;

constexpr auto kPortDL = static_cast<std::uint16_t>(control::ActionManager2::PORT_DL);
constexpr auto kPortUL = static_cast<std::uint16_t>(control::ActionManager2::PORT_UL);
// The server comes back on the control port it had. Ephemeral ports start far
// above this one, so no other socket takes it while the server is away.
constexpr std::uint16_t kControlPort = 11005;
constexpr std::int16_t kUplink = 0;
constexpr std::int16_t kDownlink = 1;
constexpr auto kAck = static_cast<std::int32_t>(PellixCmdType::Ack);
constexpr auto kNotSupported = static_cast<std::int32_t>(PellixCmdType::CommandNotSupported);
constexpr auto kTestInProgress = static_cast<std::int32_t>(PellixCmdType::TestInProgress);
// TRAFFIC of every downlink run that the server sees through.
constexpr std::size_t kServedTraffic = 100;
const peer::DownlinkPlan kServedPlan{.traffic = kServedTraffic};

// Uplink Fixed: a 100-byte TRAFFIC datagram every 50 ms for the duration.
// Downlink Burst without a ratio: a receive phase of twice the duration, or until END.
protocol::Bytes Order(std::int16_t direction, std::int16_t duration) {
  return control::testing::OrderBlock(
      {7, 0, direction, duration, 3, 0, 1024, 0, 0, 0, 50, 100, 0, 0});
}

const char* Finished(std::int16_t direction) {
  return direction == kUplink ? "UDP Uplink Test Finished" : "UDP Downlink Test Finished";
}

// The test server on 127.0.0.1: its control port and both test ports. Going
// away closes all three, so that what the agent sends them is refused.
struct Server {
  explicit Server(const peer::DownlinkPlan& plan)
      : control(kControlPort), uplink(256 << 20, kPortUL), downlink(plan, 0, kPortDL) {}

  std::size_t Commands(std::int16_t direction, PellixCmdType command) const {
    return direction == kUplink ? uplink.Commands(command).size()
                                : peer::ControlPeer::Filter(downlink.Commands(), command).size();
  }

  peer::ControlPeer control;
  peer::UplinkSink uplink;
  peer::DownlinkSource downlink;
};

// Each Complete attempt the server saw carried the count of the run it saw.
void ExpectServed(const Server& server, std::int16_t direction, std::size_t attempts = 1) {
  if (direction == kDownlink) {
    EXPECT_EQ(server.downlink.CompleteCounts(),
              std::vector<std::int64_t>(attempts, static_cast<std::int64_t>(kServedTraffic)));
    return;
  }
  const auto complete = server.uplink.Commands(PellixCmdType::Complete);
  ASSERT_EQ(complete.size(), attempts);
  ASSERT_EQ(server.uplink.Drops(), 0u);
  for (const peer::TestDatagram& attempt : complete) {
    EXPECT_EQ(throughput::testing::CarriedCount(attempt.command),
              static_cast<std::int64_t>(server.uplink.TrafficCount()));
  }
}

// An agent behind the client facade, logging every text, and a server it talks to.
class ServerFaultTest : public ::testing::Test {
 protected:
  ServerFaultTest() {
    client.Address("127.0.0.1");
    log.Listen(client);
  }

  void TearDown() override { client.Stop(); }

  void StartAgent() {
    client.Port(server->control.Port());
    client.Start();
    ASSERT_TRUE(log.WaitFor("ConnectionUpdate", "Connected", 10s));
  }

  // The agent's answer to a command from the server: Ack, a NAck reason, or 0 for none.
  std::int32_t ReplyTo(PellixCmdType command, const protocol::OptionalBytes& content = {}) {
    const std::int32_t key = mNextKey++;
    server->control.SendCommand(key, command, content);
    std::int32_t reply = 0;
    server->control.WaitFor(
        [&](const std::vector<peer::ControlMessage>& all) {
          for (const peer::ControlMessage& m : all) {
            if (m.valid && m.key == key && (m.command == kAck || m.command < 0)) {
              reply = m.command;
              return true;
            }
          }
          return false;
        },
        10s);
    return reply;
  }

  // A finished test clears the busy state just after its last text.
  bool BecomesIdle() {
    for (int i = 0; i < 50; ++i) {
      const std::int32_t reply = ReplyTo(PellixCmdType::Ping);
      if (reply != kTestInProgress) {
        return reply == kNotSupported;
      }
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }

  EventLog log;
  std::unique_ptr<Server> server;
  control::PellixClient2 client;

 private:
  std::int32_t mNextKey = 200;
};

struct VanishCase {
  const char* name;
  std::int16_t direction;
  // Returns once the test is in its traffic phase.
  bool (*midTest)(Server&);
  // Debug texts of the run that lost its server, and of a run seen through.
  std::vector<std::string> lost;
  std::string acknowledged;
};

void PrintTo(const VanishCase& c, std::ostream* os) { *os << c.name; }

constexpr std::size_t kTrafficBeforeVanishing = 30;

class ServerVanishesTest : public ServerFaultTest,
                           public ::testing::WithParamInterface<VanishCase> {};

// Gone, its ports answer with ICMP errors: every send after the first is
// refused, the commands go unanswered, and the test ends by its own limits.
TEST_P(ServerVanishesTest, TestEndsWithItsTextsAndTheAgentServesTheServerWhenItIsBack) {
  const VanishCase& c = GetParam();
  // No END: the downlink phase outlasts the server and ends at its deadline.
  server = std::make_unique<Server>(
      peer::DownlinkPlan{.traffic = kTrafficBeforeVanishing, .rate = 100, .endMarkers = 0});
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  ASSERT_EQ(ReplyTo(PellixCmdType::ThroughputTest, Order(c.direction, 2)), kAck);
  ASSERT_TRUE(c.midTest(*server));
  server.reset();

  ASSERT_TRUE(log.WaitFor("StatusUpdate", Finished(c.direction), 90s));
  for (const std::string& text : c.lost) {
    EXPECT_EQ(log.Count("DebugUpdate", text), 1u) << text;
  }
  EXPECT_EQ(log.Count("DebugUpdate", c.acknowledged), 0u);
  EXPECT_GE(log.Count("StatusUpdate", "ConnectionRefused"), 1u);
  const std::vector<std::string> expected = {
      "Pellix Client Started",
      c.direction == kUplink ? "UDP Uplink Test Starting" : "UDP Downlink Test Starting",
      "ConnectionRefused", Finished(c.direction)};
  for (const std::string& status : log.Texts("StatusUpdate")) {
    EXPECT_NE(std::find(expected.begin(), expected.end(), status), expected.end()) << status;
  }

  server = std::make_unique<Server>(kServedPlan);
  ASSERT_TRUE(log.WaitFor("ConnectionUpdate", "Connected", 30s, 2)) << "registration never resumed";
  EXPECT_TRUE(BecomesIdle()) << "the lost test never completed";
  ASSERT_EQ(ReplyTo(PellixCmdType::ThroughputTest, Order(c.direction, 1)), kAck);
  ASSERT_TRUE(log.WaitFor("StatusUpdate", Finished(c.direction), 60s, 2));
  EXPECT_EQ(log.Count("DebugUpdate", c.acknowledged), 1u);
  ExpectServed(*server, c.direction);
}

bool UplinkTrafficFlows(Server& server) {
  for (int i = 0; i < 400 && server.uplink.TrafficCount() < 3; ++i) {
    std::this_thread::sleep_for(50ms);
  }
  return server.uplink.TrafficCount() >= 3;
}

bool DownlinkTrafficSent(Server& server) {
  return server.downlink.WaitForPlanSent(20s) &&
         server.downlink.TrafficSent() == kTrafficBeforeVanishing;
}

INSTANTIATE_TEST_SUITE_P(
    Directions, ServerVanishesTest,
    ::testing::Values(
        VanishCase{"Uplink",
                   kUplink,
                   UplinkTrafficFlows,
                   {"UdpUplinkTest2.SendCompleteCommand() - Server did not respond to command",
                    "UdpUplinkTest2.Test() - Server failed to acknowledged test complete"},
                   "UdpUplinkTest2.Test() - Server has acknowledged test complete"},
        VanishCase{"Downlink",
                   kDownlink,
                   DownlinkTrafficSent,
                   {"UDP Downlink Test mRunning = TRUE",
                    "UdpDownlinkTest.Test() - Received Packet Count: 30",
                    "UdpDownlinkTest.SendCompleteCommand() - Server did not respond to command",
                    "UdpDownlinkTest.Test() - Server failed to acknowledged test complete"},
                   "UdpDownlinkTest.Test() - Server has acknowledged test complete"}),
    [](const auto& info) { return std::string(info.param.name); });

// Down while the agent registers between two orders, then back on the same
// ports: the cycle's later attempts reach it and the next order runs.
TEST_F(ServerFaultTest, ServerRestartingBetweenOrdersGetsTheNextOrderServed) {
  server = std::make_unique<Server>(kServedPlan);
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  ASSERT_EQ(ReplyTo(PellixCmdType::ThroughputTest, Order(kUplink, 1)), kAck);
  ASSERT_TRUE(log.WaitFor("StatusUpdate", Finished(kUplink), 60s));
  ExpectServed(*server, kUplink);
  ASSERT_TRUE(BecomesIdle());

  server.reset();
  ASSERT_TRUE(log.WaitFor("ConnectionUpdate", "Failed to Connected", 30s));
  server = std::make_unique<Server>(kServedPlan);
  // Within the cycle: the next one is ten seconds away.
  ASSERT_TRUE(log.WaitFor("ConnectionUpdate", "Connected", 5s, 2));
  EXPECT_EQ(ReplyTo(PellixCmdType::ThroughputTest, Order(kDownlink, 1)), kAck);
  ASSERT_TRUE(log.WaitFor("StatusUpdate", Finished(kDownlink), 60s));
  ExpectServed(*server, kDownlink);
}

struct LastAttemptCase {
  const char* name;
  std::int16_t direction;
  int startedAttempt;
  int completeAttempt;
  std::vector<std::string> debug;
};

void PrintTo(const LastAttemptCase& c, std::ostream* os) { *os << c.name; }

class LastAttemptTest : public ServerFaultTest,
                        public ::testing::WithParamInterface<LastAttemptCase> {};

// Each unanswered attempt waits a second: the order stays busy all along, and
// the answer to the last attempt still completes it. The uplink Started case
// is the same without the agent; it is covered with the uplink test.
TEST_P(LastAttemptTest, AnswerToTheLastAttemptCompletesTheOrder) {
  const LastAttemptCase& c = GetParam();
  server = std::make_unique<Server>(kServedPlan);
  server->uplink.AckStartedAttempt(c.startedAttempt);
  server->uplink.AckCompleteAttempt(c.completeAttempt);
  server->downlink.AckStartedAttempt(c.startedAttempt);
  server->downlink.AckCompleteAttempt(c.completeAttempt);
  ASSERT_NO_FATAL_FAILURE(StartAgent());
  ASSERT_EQ(ReplyTo(PellixCmdType::ThroughputTest, Order(c.direction, 1)), kAck);
  EXPECT_EQ(ReplyTo(PellixCmdType::Ping), kTestInProgress);

  ASSERT_TRUE(log.WaitFor("StatusUpdate", Finished(c.direction), 90s));
  for (const std::string& text : c.debug) {
    EXPECT_EQ(log.Count("DebugUpdate", text), 1u) << text;
  }
  EXPECT_EQ(server->Commands(c.direction, PellixCmdType::Started),
            static_cast<std::size_t>(c.startedAttempt));
  ExpectServed(*server, c.direction, static_cast<std::size_t>(c.completeAttempt));
  EXPECT_TRUE(BecomesIdle());
}

INSTANTIATE_TEST_SUITE_P(
    Commands, LastAttemptTest,
    ::testing::Values(
        LastAttemptCase{"UplinkCompleteOnTheTwentieth",
                        kUplink,
                        1,
                        20,
                        {"UdpUplinkTest2.SendCompleteCommand() - Command Sent",
                         "UdpUplinkTest2.Test() - Server has acknowledged test complete"}},
        LastAttemptCase{"DownlinkStartedAndCompleteOnTheTenth",
                        kDownlink,
                        10,
                        10,
                        {"UdpDownlinkTest.SendStartCommand() - Command Sent",
                         "UdpDownlinkTest.SendCompleteCommand() - Command Sent",
                         "UdpDownlinkTest.Test() - Server has acknowledged test complete"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellix::soak
