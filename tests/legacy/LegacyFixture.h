#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "ControlPeer.h"
#include "DispatchFixture.h"
#include "EventLog.h"
#include "FixedDeviceInformation.h"
#include "TrackedAgent.h"
#include "legacy/ActionManager.h"
#include "platform/HostName.h"

namespace pellix::legacy::testing {

using namespace std::chrono_literals;
using control::testing::EventLog;
using protocol::PellixCmdType;

// A machine id of the tests' own; its hardware ID is this.
constexpr const char* kHardwareId = "8F64B48D18374749B66140565034199C";

inline std::filesystem::path MachineIdFile() {
  static const std::filesystem::path file = [] {
    const auto path = std::filesystem::temp_directory_path() /
                      ("pellix-legacy-machine-id-" + std::to_string(::getpid()));
    std::ofstream(path) << "0123456789abcdef0123456789abcdef\n";
    return path;
  }();
  return file;
}

inline void Listen(EventLog& log, ActionManager& manager) {
  log.ListenTo(manager.Status, "Status");
  log.ListenTo(manager.Debug, "Debug");
  log.ListenTo(manager.Trace, "Trace");
}

// A legacy manager with fixed device values and hardware ID, configured for a
// control peer on 127.0.0.1 and logging every text. The peer acknowledges the
// first Attach and every Release unless a test says otherwise.
class LegacyFixture : public ::testing::Test {
 protected:
  LegacyFixture() {
    agent->HostName(std::make_shared<const platform::HostName>("127.0.0.1"));
    agent->Port(peer.Port());
    Listen(log, *agent);
  }

  // Releasing the agent ends everything of it, even when a thread that still
  // held it lets it go last.
  void TearDown() override { tracked.ExpectReleased(); }

  // Connects and makes one series, so the peer knows the agent.
  bool StartAgent() {
    const bool acknowledged = agent->Start();
    EXPECT_TRUE(peer.WaitForCount(PellixCmdType::Attach, 1, 10s));
    return acknowledged;
  }

  peer::ControlPeer peer;
  EventLog log;
  std::shared_ptr<control::testing::FixedDeviceInformation> device =
      std::make_shared<control::testing::FixedDeviceInformation>();
  control::testing::TrackedAgent<ActionManager> tracked{new ActionManager(
      device, std::make_shared<platform::HardwareIdentification>(MachineIdFile()))};
  std::shared_ptr<std::atomic<bool>>& agentGone = tracked.gone;
  std::shared_ptr<ActionManager>& agent = tracked.agent;
};

// A legacy agent, registered, whose answers the tests read.
class LegacyDispatchFixture : public control::testing::RepliesFixture<LegacyFixture> {};

}  // namespace pellix::legacy::testing
