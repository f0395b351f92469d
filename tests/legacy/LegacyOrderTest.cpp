// Orders run against the server's fixed test ports 11006 and 11016 on
// 127.0.0.1, so these tests hold the fixed-port lock.
#include <gtest/gtest.h>

#include "ClientFixture.h"
#include "TestChannels.h"

namespace pellix::legacy::testing {
namespace {

using control::testing::Command;
using control::testing::OrderBlock;
using control::testing::Reply;
using control::testing::TestChannels;

constexpr std::int32_t kAck = 1;
constexpr std::int32_t kTestInProgress = -100;

// Downlink, Fixed, 1 s: ended by the server's END markers, or without them by
// the test's deadline some ten seconds on.
protocol::Bytes DownlinkOrder() {
  return OrderBlock({7, 0, 1, 1, 0, 0, 1000, 0, 0, 0, 100, 100, 0, 0});
}

class LegacyOrderTest : public LegacyDispatchFixture {
 protected:
  TestChannels channels;
};

TEST_F(LegacyOrderTest, OrderRunsToItsCompleteAndKeepsTheManagerBusyMeanwhile) {
  ASSERT_TRUE(StartAgent());
  EXPECT_EQ(RepliesTo({Command(200, PellixCmdType::ThroughputTest, DownlinkOrder()),
                       Command(201, PellixCmdType::ThroughputTest, DownlinkOrder())}),
            (std::vector<Reply>{{kAck, 200}, {kTestInProgress, 201}}));
  EXPECT_EQ(markerReason, kTestInProgress);
  EXPECT_TRUE(agent->IsBusy());
  ASSERT_TRUE(log.WaitFor("Status", "UDP Downlink Test Finished", 60s));
  for (int i = 0; i < 250 && agent->IsBusy(); ++i) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_FALSE(agent->IsBusy());
  EXPECT_EQ(TestChannels::Commands(channels.downlink, PellixCmdType::Complete).size(), 1u);
  EXPECT_EQ(RepliesTo({Command(202, PellixCmdType::ThroughputTest, DownlinkOrder())}),
            (std::vector<Reply>{{kAck, 202}}));
  ASSERT_TRUE(log.WaitFor("Status", "UDP Downlink Test Finished", 60s, 2));
}

class LegacyBusyClientTest : public ClientFixture {
 protected:
  TestChannels channels;
};

TEST_F(LegacyBusyClientTest, NoAttemptWhileTheManagerIsBusy) {
  channels.SendEnd(false);
  client.Start();
  ASSERT_TRUE(WaitForConnections("Connected @ ", 1, 10s));
  peer.SendCommand(300, PellixCmdType::ThroughputTest, DownlinkOrder());
  ASSERT_TRUE(peer.WaitForMessage(PellixCmdType::Ack, 300, 10s));
  ASSERT_TRUE(Manager(0)->IsBusy());
  const std::size_t attaches = peer.Messages(PellixCmdType::Attach).size();
  // The test outlasts the next cycle, which therefore makes no attempt.
  ASSERT_TRUE(log.WaitFor("StatusUpdate", "UDP Downlink Test Finished", 60s));
  EXPECT_EQ(peer.Messages(PellixCmdType::Attach).size(), attaches);
  EXPECT_EQ(Connections("").size(), 1u);
  EXPECT_TRUE(WaitForConnections("Connected @ ", 2, 20s)) << "attempts resume after the test";
  client.Stop();
}

}  // namespace
}  // namespace pellix::legacy::testing
