// Runs in a network namespace of its own, whose loopback interface starts down.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "ControlPeer.h"
#include "EventLog.h"
#include "FixedDeviceInformation.h"
#include "IsolatedNetwork.h"
#include "LegacyFixture.h"
#include "NetworkDownFixture.h"
#include "StrangerCommands.h"
#include "TrackedAgent.h"
#include "legacy/ActionManager.h"
#include "platform/HostName.h"

namespace pellix::legacy::testing {
namespace {

// The fixture holds one agent for the whole test and points it at a server port on which nothing
// listens until the test body creates a peer there.
class LegacyNetworkDownTest : public peer::NetworkDownFixture {
 protected:
  void SetUp() override {
    peer::NetworkDownFixture::SetUp();
    // A skip in the base SetUp returns only from that function, so without this check the agent
    // would still be set up for a body that will not run.
    if (IsSkipped()) {
      return;
    }
    agent->HostName(std::make_shared<const platform::HostName>("127.0.0.1"));
    agent->Port(kServerPort);
    Listen(log, *agent);
  }

  void TearDown() override { tracked.ExpectReleased(); }

  // Declared before the agent so that it is destroyed after it.
  EventLog log;
  control::testing::TrackedAgent<ActionManager> tracked{
      new ActionManager(std::make_shared<control::testing::FixedDeviceInformation>(),
                        std::make_shared<platform::HardwareIdentification>(MachineIdFile()))};
  // A reference adds no owner, as a copied shared_ptr would.
  std::shared_ptr<ActionManager>& agent = tracked.agent;
};

// The connect's error ends the series before any Attach; the next Start
// connects again to the same server and registers.
TEST_F(LegacyNetworkDownTest, StartWhileDownFailsAtTheConnectAndOnceUpAnswersOnlyTheServer) {
  EXPECT_FALSE(agent->Start());
  EXPECT_EQ(log.Texts("Status"), std::vector<std::string>{"Connect Exception: NetworkUnreachable"});
  EXPECT_EQ(log.Texts("Debug"),
            std::vector<std::string>{"ActionManager.Connect() Exception: NetworkUnreachable"});
  EXPECT_EQ(log.Count("Trace", "ActionManager.SendAttach( Key: 1 )"), 0u);
  peer::IsolatedNetwork::SetLoopbackUp(true);
  // The peer takes the port given to the agent in SetUp, so the second Start needs no new
  // settings.
  peer::ControlPeer server(kServerPort);
  EXPECT_TRUE(agent->Start());
  ASSERT_TRUE(server.HasAgent());
  control::testing::ExpectOnlyTheServersCommandsAnswered(server);
  // The log is not cleared between the two starts, so these counts cover both.
  EXPECT_EQ(log.Count("Trace", "ActionManager.Ping()"), 1u);
  EXPECT_EQ(log.Count("Trace", "ActionManager.ProcessThroughputTest()"), 1u);
}

}  // namespace
}  // namespace pellix::legacy::testing
