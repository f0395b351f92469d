#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "throughput/RunningTests.h"
#include "ui/views/DebugLog.h"

namespace pellix::ui::testing {

// The log lines, without their time stamps, that tell of the end of each direction of an
// order (0 uplink, 1 downlink, 2 both) cut short as the application closes.
inline std::vector<std::string> EndingLines(std::int16_t direction) {
  const std::string why =
      std::string(" TaskCanceledException: ") + throughput::RunningTests::Ended().what();
  std::vector<std::string> lines;
  if (direction != 1) {
    lines.push_back(" - UdpUplinkTest2.Test()" + why + "\r\n");
  }
  if (direction != 0) {
    lines.push_back(" - UdpDownlinkTest.Test()" + why + "\r\n");
  }
  return lines;
}

// Every log file of the local folder, one after another.
inline std::string AllLogs() {
  std::string logs;
  for (const auto& entry : std::filesystem::directory_iterator(views::DebugLog::LocalFolder())) {
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    logs += content.str();
  }
  return logs;
}

}  // namespace pellix::ui::testing
