// Runs in a network namespace of its own, whose loopback interface starts down.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ControlPeer.h"
#include "EventLog.h"
#include "FixedDeviceInformation.h"
#include "IsolatedNetwork.h"
#include "NetworkDownFixture.h"
#include "StrangerCommands.h"
#include "TrackedAgent.h"
#include "control/ActionManager2.h"
#include "platform/HostName.h"

namespace pellix::control::testing {
namespace {

using namespace std::chrono_literals;

// The agent starts while the network is not there yet, as on a laptop whose
// Wi-Fi comes up later.
class NetworkDownTest : public peer::NetworkDownFixture {
 protected:
  void SetUp() override {
    peer::NetworkDownFixture::SetUp();
    if (IsSkipped()) {
      return;
    }
    agent->HostName(std::make_shared<const platform::HostName>("127.0.0.1"));
    agent->Port(kServerPort);
    log.Listen(*agent);
  }

  void TearDown() override { tracked.ExpectReleased(); }

  EventLog log;
  TrackedAgent<ActionManager2> tracked{
      new ActionManager2(std::make_shared<FixedDeviceInformation>())};
  std::shared_ptr<ActionManager2>& agent = tracked.agent;
};

TEST_F(NetworkDownTest, AgentStartedWhileDownRegistersOnceUpAndAnswersOnlyTheServer) {
  // The connect fails, unchecked: the agent runs.
  ASSERT_TRUE(agent->Start());
  peer::IsolatedNetwork::SetLoopbackUp(true);
  peer::ControlPeer server(kServerPort);
  ASSERT_TRUE(server.WaitForCount(protocol::PellixCmdType::Attach, 1, 10s));
  ExpectOnlyTheServersCommandsAnswered(server);
  EXPECT_EQ(log.Count("Trace", "ActionManager2.Ping()"), 1u);
  EXPECT_EQ(log.Count("Trace", "ActionManager2.ProcessThroughputTest()"), 1u);
}

}  // namespace
}  // namespace pellix::control::testing
