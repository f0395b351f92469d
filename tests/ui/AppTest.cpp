/*
 * Takes the application through launch, suspension and shutdown, and raises real signals against
 * TerminationSignals. The launch tests look at the frame and shell directly, while the suspension
 * and shutdown tests first connect to a local ControlPeer and then judge the agent by the messages
 * that peer received.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QTimer>
#include <csignal>
#include <stdexcept>

#include "ConnectedApp.h"
#include "ControlPeer.h"
#include "TempHome.h"
#include "UiWait.h"
#include "ui/App.h"
#include "ui/Frame.h"
#include "ui/MainPage.h"
#include "ui/TerminationSignals.h"
#include "ui/views/DebugLog.h"
#include "ui/views/Main.h"

namespace pellix::ui {
namespace {

using namespace std::chrono_literals;
using testing::Drain;
using testing::WaitUntil;

class AppTest : public ::testing::Test {
 protected:
  // Runs after the test body's App is destroyed but before mHome is, so the process-wide log is
  // closed while the temporary home still exists.
  void TearDown() override {
    Drain();
    views::DebugLog::CloseDebug();
  }
  testing::TempHome mHome;
};

TEST_F(AppTest, APreLaunchReadiesTheFrameAndALaterLaunchShowsTheShellOnce) {
  App app;
  // The true flag makes this a pre-launch: the root frame exists afterwards, but there is no
  // shell, no visible window and no stored name.
  app.OnLaunched({"", true});
  ASSERT_NE(app.RootFrame(), nullptr);
  EXPECT_EQ(app.Shell(), nullptr);
  EXPECT_FALSE(app.Window().isVisible());
  EXPECT_FALSE(LocalSettings().Contains("name"));

  app.OnLaunched({});
  MainPage* shell = app.Shell();
  ASSERT_NE(shell, nullptr);
  EXPECT_TRUE(app.Window().isVisible());
  EXPECT_TRUE(LocalSettings().Contains("serialnumber"));
  EXPECT_NE(qobject_cast<views::Main*>(shell->FrameContent().Content()), nullptr);

  // A repeated launch must keep the same shell and not push a second page onto the frame.
  app.OnLaunched({});
  EXPECT_EQ(app.Shell(), shell);
  EXPECT_EQ(app.RootFrame()->count(), 1);
}

// Through the root frame that the launch made, so the launch's wiring is what answers.
TEST_F(AppTest, ANavigationFailureOfTheRootFrameRaisesAnErrorNamingThePageType) {
  App app;
  app.OnLaunched({"", true});
  Frame* rootFrame = app.RootFrame();
  ASSERT_NE(rootFrame, nullptr);
  // The factory throws instead of building a widget. The error expected below carries the page
  // type's name, not the "layout" text thrown here.
  const Frame::PageType broken{"pellix::ui::views::Settings",
                               []() -> QWidget* { throw std::runtime_error("layout"); }, nullptr};
  try {
    rootFrame->Navigate(broken);
    FAIL() << "no error raised";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "Failed to load Page pellix::ui::views::Settings");
  }
  EXPECT_EQ(rootFrame->Content(), nullptr);
}

TEST_F(AppTest, SuspensionNeitherStopsNorTellsARunningAgent) {
  // Declared before the app, so it is destroyed after it and can still receive what the app sends
  // on its way down.
  peer::ControlPeer server;
  App app;
  views::Main* status = testing::LaunchAndConnect(app, server);
  ASSERT_NE(status, nullptr);
  Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationSuspended);
  Drain();
  EXPECT_TRUE(status->IsRunning());
  EXPECT_TRUE(views::DebugLog::IsOpen());
  EXPECT_TRUE(app.Window().isVisible());
  EXPECT_TRUE(server.Messages(protocol::PellixCmdType::Release).empty());
  app.Shutdown();
}

TEST_F(AppTest, ShutdownStopsARunningAgentSoItsReleaseGoesOut) {
  peer::ControlPeer server;
  App app;
  views::Main* status = testing::LaunchAndConnect(app, server);
  ASSERT_NE(status, nullptr);
  const auto start = std::chrono::steady_clock::now();
  app.Shutdown();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_FALSE(status->IsRunning());
  // Counted without waiting, so the Release must have reached the server by the time Shutdown
  // returns.
  EXPECT_EQ(server.Messages(protocol::PellixCmdType::Release).size(), 1u);
  EXPECT_FALSE(views::DebugLog::IsOpen());
}

TEST(TerminationSignalsTest, TheFirstSignalReachesTheUiThread) {
  int calls = 0;
  const TerminationSignals termination([&] { ++calls; });
  std::raise(SIGTERM);
  // std::raise returns only after the handler has run, so a count of zero shows that the callback
  // was deferred to the event loop.
  EXPECT_EQ(calls, 0) << "not in the signal handler";
  EXPECT_TRUE(WaitUntil([&] { return calls == 1; }, 5s));
}

TEST(TerminationSignalsDeathTest, ASecondSignalEndsAtOnce) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The second signal differs from the first, and its number sets the exit code: 128 + 15 = 143 on
  // Linux. Reaching std::abort would end the child by SIGABRT instead and fail the test.
  EXPECT_EXIT(
      {
        const TerminationSignals termination([] {});
        std::raise(SIGINT);
        std::raise(SIGTERM);
        std::abort();
      },
      ::testing::ExitedWithCode(128 + SIGTERM), "");
}

}  // namespace
}  // namespace pellix::ui
