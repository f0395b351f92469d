// The application's shutdown with a test order running; the order is served on the fixed test
// ports, so the binary holds the fixed-port lock.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ConnectedApp.h"
#include "ControlPeer.h"
#include "DispatchFixture.h"
#include "DownlinkSource.h"
#include "EndingLines.h"
#include "TempHome.h"
#include "UiWait.h"
#include "UplinkSink.h"
#include "control/ActionManager2.h"
#include "throughput/RunningTests.h"
#include "ui/App.h"
#include "ui/Frame.h"
#include "ui/MainPage.h"
#include "ui/views/DebugLog.h"
#include "ui/views/Main.h"

namespace pellix::ui {
namespace {

using namespace std::chrono_literals;
using protocol::PellixCmdType;

// Shutdown returns only once the running tests have ended, so nothing of them outlives it into
// the process's exit; their ends are logged and the Release still goes out. The uplink test is
// held in an exchange that the server never answers: told to end just after an attempt, it ends
// about 1 s later, after the Release round (400 ms with an acknowledging server), so only the
// wait for the tests can keep Shutdown that long.
TEST(ShutdownTest, ReturnsOnlyOnceTheRunningTestsHaveEnded) {
  testing::TempHome home;
  peer::ControlPeer server;
  peer::UplinkSink uplink(8 << 20, static_cast<std::uint16_t>(control::ActionManager2::PORT_UL));
  uplink.AckStartedAttempt(0);
  peer::DownlinkSource downlink({.traffic = 30 * 200, .rate = 200, .endMarkers = 0}, 0,
                                static_cast<std::uint16_t>(control::ActionManager2::PORT_DL));
  App app;
  ASSERT_NE(testing::LaunchAndConnect(app, server), nullptr);
  // Both ways for 30 s; the uplink test's start is never acknowledged.
  server.SendCommand(
      700, PellixCmdType::ThroughputTest,
      control::testing::OrderBlock({7, 0, 2, 30, 1, 0, 1024, 0, 0, 1, 0, 1024, 0, 0}));
  ASSERT_TRUE(server.WaitForMessage(PellixCmdType::Ack, 700, 10s));
  ASSERT_TRUE(downlink.WaitForCommand(PellixCmdType::Started, 1, 10s));
  // The second attempt has just come: the uplink test waits about 1 s for its answer.
  ASSERT_TRUE(uplink.WaitForCommand(PellixCmdType::Started, 2, 10s));

  app.Shutdown();
  const std::size_t sent = uplink.Datagrams().size();
  EXPECT_TRUE(throughput::RunningTests::Ending().WaitForAll(0ms)) << "a test still runs";
  EXPECT_EQ(server.Messages(PellixCmdType::Release).size(), 1u);
  const std::string logs = testing::AllLogs();
  for (const std::string& line : testing::EndingLines(2)) {
    EXPECT_NE(logs.find(line), std::string::npos) << "not logged:" << line;
  }
  std::this_thread::sleep_for(1200ms);  // longer than an attempt's wait
  EXPECT_EQ(uplink.Datagrams().size(), sent) << "the uplink test still sends";
  testing::Drain();
  views::DebugLog::CloseDebug();
}

}  // namespace
}  // namespace pellix::ui
