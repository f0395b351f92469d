#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "PeerSettings.h"
#include "TempHome.h"
#include "ui/LocalSettings.h"

namespace pellix::ui {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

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

TEST(ExecutableTest, SeedsTheStoreAndEndsCleanlyOnSigterm) {
  testing::TempHome home;
  // Never the default address: the server is the loopback, on a port nobody listens on.
  testing::UseLocalServer(9);
  const fs::path store = LocalSettings::StorePath().toStdString();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Qt's own options still work: the application has none of its own.
    unsetenv("QT_QPA_PLATFORM");
    execl(PELLIX_CLIENT_EXE, PELLIX_CLIENT_EXE, "-platform", "offscreen",
          static_cast<char*>(nullptr));
    _exit(127);
  }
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

}  // namespace
}  // namespace pellix::ui
