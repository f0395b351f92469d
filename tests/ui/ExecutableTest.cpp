// The real executable as a child process. The cases that run test orders serve the fixed
// test ports, so the binary holds the fixed-port lock.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ControlPeer.h"
#include "DispatchFixture.h"
#include "DownlinkSource.h"
#include "EndingLines.h"
#include "PeerSettings.h"
#include "TempHome.h"
#include "UplinkSink.h"
#include "control/ActionManager2.h"
#include "ui/LocalSettings.h"

namespace pellix::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using protocol::PellixCmdType;

std::string Read(const fs::path& file) {
  std::ifstream in(file);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

bool HoldsAllKeys(const std::string& ini) {
  for (const char* key :
       {"name", "address", "port", "autostart", "systemresource", "serialnumber"}) {
    if (ini.find("\n" + std::string(key) + "=") == std::string::npos) {
      return false;
    }
  }
  return true;
}

// Waits for the child; -1 when it has not ended in time.
int WaitForExit(pid_t child, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  int status = 0;
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > end) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    std::this_thread::sleep_for(10ms);
  }
  return status;
}

// The executable, headless through Qt's own option (the application has none of its own).
pid_t Launch(const std::vector<std::string>& qtOptions = {}) {
  std::vector<std::string> arguments{PELLIX_CLIENT_EXE, "-platform", "offscreen"};
  arguments.insert(arguments.end(), qtOptions.begin(), qtOptions.end());
  std::vector<char*> argv;
  for (std::string& argument : arguments) {
    argv.push_back(argument.data());
  }
  argv.push_back(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    unsetenv("QT_QPA_PLATFORM");
    setenv("QT_PLUGIN_PATH", PELLIX_PLUGIN_PATH, 1);
    execv(PELLIX_CLIENT_EXE, argv.data());
    _exit(127);
  }
  return child;
}

TEST(ExecutableTest, SeedsTheStoreAndEndsCleanlyOnSigterm) {
  testing::TempHome home;
  // Never the default address: the server is the loopback, on a port nobody listens on.
  testing::UseLocalServer(9);
  const fs::path store = LocalSettings::StorePath().toStdString();
  const pid_t child = Launch();
  ASSERT_GE(child, 0);
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (!HoldsAllKeys(Read(store)) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(20ms);
  }
  const std::string ini = Read(store);
  EXPECT_TRUE(HoldsAllKeys(ini)) << ini;
  EXPECT_NE(ini.find("address=127.0.0.1"), std::string::npos) << ini;
  EXPECT_NE(ini.find("port=9"), std::string::npos) << ini;
  EXPECT_NE(ini.find("serialnumber=123456"), std::string::npos) << ini;

  ASSERT_EQ(kill(child, SIGTERM), 0);
  const int status = WaitForExit(child, 10s);
  ASSERT_NE(status, -1) << "still running after SIGTERM";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

enum class Ending { Sigterm, Sigint, CloseWindow };

struct EndCase {
  const char* name;
  std::int16_t direction;
  std::int16_t uplinkMode;
  Ending ending;
};

void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

// 30 s of traffic each way; the downlink side never sends END.
protocol::Bytes Order(const EndCase& c) {
  return control::testing::OrderBlock(
      {7, 0, c.direction, 30, 1, 0, 1024, 0, 0, c.uplinkMode, 5, 1024, 0, 0});
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) {
      return false;
    }
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Killed when a case leaves before the child has ended.
class Child {
 public:
  explicit Child(pid_t pid) : mPid(pid) {}
  ~Child() {
    if (mPid > 0) {
      kill(mPid, SIGKILL);
      waitpid(mPid, nullptr, 0);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return mPid; }
  int WaitForExit(std::chrono::milliseconds timeout) {
    return ui::WaitForExit(std::exchange(mPid, -1), timeout);
  }

 private:
  pid_t mPid;
};

class ExecutableEndTest : public ::testing::TestWithParam<EndCase> {};

// The application ends in about 2 s whatever test runs: the test is ended first, without
// reporting a completion, and its end reaches the log; then the Release goes out, and the
// uplink port takes nothing sent after it (the kernel's arrival times keep the order of the sends).
// No thread is left on objects that the process's exit destroys (the sanitizer trees fail the
// exit status otherwise). Before, a running uplink test held the exit for 10 s.
TEST_P(ExecutableEndTest, EndsSoonEndingTheRunningTestThenReleasing) {
  const EndCase& c = GetParam();
  testing::TempHome home;
  peer::ControlPeer server;
  peer::UplinkSink uplink(8 << 20, static_cast<std::uint16_t>(control::ActionManager2::PORT_UL));
  uplink.RecordTraffic(false);
  peer::DownlinkPlan plan;
  plan.traffic = 30 * 200;
  plan.rate = 200;
  plan.endMarkers = 0;
  peer::DownlinkSource downlink(plan, 0,
                                static_cast<std::uint16_t>(control::ActionManager2::PORT_DL));
  testing::UseLocalServer(server.Port());
  const fs::path closeRequest = home.Root() / "close-request";
  Child child(Launch({"-plugin", "pellixwindowdriver:" + closeRequest.string()}));
  ASSERT_GE(child.Pid(), 0);

  ASSERT_TRUE(server.WaitForCount(PellixCmdType::Attach, 1, 30s)) << "Connect was not pressed";
  server.SendCommand(700, PellixCmdType::ThroughputTest, Order(c));
  ASSERT_TRUE(server.WaitForMessage(PellixCmdType::Ack, 700, 10s));
  if (c.direction != 1) {
    ASSERT_TRUE(WaitUntil([&] { return uplink.TrafficCount() > 0; }, 10s));
  }
  if (c.direction != 0) {
    ASSERT_TRUE(downlink.WaitForCommand(PellixCmdType::Started, 1, 10s));
  }
  std::this_thread::sleep_for(1s);  // well inside the traffic phase
  const auto ended = std::chrono::steady_clock::now();
  switch (c.ending) {
    case Ending::Sigterm:
      kill(child.Pid(), SIGTERM);
      break;
    case Ending::Sigint:
      kill(child.Pid(), SIGINT);
      break;
    case Ending::CloseWindow:
      std::ofstream(closeRequest).put('\n');
      break;
  }
  const int status = child.WaitForExit(30s);
  const auto took = std::chrono::steady_clock::now() - ended;
  ASSERT_NE(status, -1) << "still running 30 s after the end was asked for";
  ASSERT_TRUE(WIFEXITED(status)) << "status " << status;
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Generous for a loaded machine, yet well below the 10 s it took before.
  EXPECT_LT(took, 5s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                      << " ms";
  const std::string logs = testing::AllLogs();
  for (const std::string& line : testing::EndingLines(c.direction)) {
    EXPECT_NE(logs.find(line), std::string::npos) << "not logged:" << line;
  }
  const std::vector<peer::ControlMessage> release = server.Messages(PellixCmdType::Release);
  ASSERT_FALSE(release.empty());
  if (c.direction != 1) {
    const auto late = uplink.LatestArrival() - release.front().arrival;
    EXPECT_LT(late.count(), 0)
        << std::chrono::duration_cast<std::chrono::milliseconds>(late).count()
        << " ms of sending after the Release";
  }
  EXPECT_TRUE(uplink.Commands(PellixCmdType::Complete).empty());
  for (const peer::ControlMessage& command : downlink.Commands()) {
    EXPECT_NE(command.command, static_cast<std::int32_t>(PellixCmdType::Complete));
  }
}

INSTANTIATE_TEST_SUITE_P(
    RunningTests, ExecutableEndTest,
    ::testing::Values(EndCase{"UplinkOnSigterm", 0, 1, Ending::Sigterm},
                      EndCase{"DownlinkOnSigint", 1, 1, Ending::Sigint},
                      EndCase{"BothWaysFixedRateOnClosingTheWindow", 2, 0, Ending::CloseWindow}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace pellix::ui
