#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "ControlPeer.h"
#include "EventLog.h"
#include "FixedDeviceInformation.h"
#include "TrackedAgent.h"
#include "control/ActionManager2.h"
#include "platform/HostName.h"

namespace pellix::control::testing {

using namespace std::chrono_literals;

// A manager with fixed device values, configured for a control peer on
// 127.0.0.1 and logging every text. The peer acknowledges the first Attach
// attempt and every Release unless a test says otherwise.
class AgentFixture : public ::testing::Test {
 protected:
  AgentFixture() {
    agent->HostName(std::make_shared<const platform::HostName>("127.0.0.1"));
    agent->Port(peer.Port());
    log.Listen(*agent);
  }

  // Releasing the agent ends everything of it, even when a test thread that
  // still held it lets it go last.
  void TearDown() override { tracked.ExpectReleased(); }

  // Starts the agent and waits for its first datagram, so the peer knows it.
  void StartAgent() {
    ASSERT_TRUE(agent->Start());
    ASSERT_TRUE(peer.WaitForCount(protocol::PellixCmdType::Attach, 1, 10s));
  }

  peer::ControlPeer peer;
  EventLog log;
  std::shared_ptr<FixedDeviceInformation> device = std::make_shared<FixedDeviceInformation>();
  TrackedAgent<ActionManager2> tracked{new ActionManager2(device)};
  std::shared_ptr<std::atomic<bool>>& agentGone = tracked.gone;
  std::shared_ptr<ActionManager2>& agent = tracked.agent;
};

}  // namespace pellix::control::testing
