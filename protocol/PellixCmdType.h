#pragma once

#include <cstdint>
#include <string>

namespace pellix::protocol {

// Command identifiers; the negative ones are the reasons carried by a NAck.
enum class PellixCmdType : std::int32_t {
  TestFailedToStart = -101,
  TestInProgress = -100,
  CommandNotSupported = -2,
  Error = -1,
  Ack = 1,
  RequestDebugLogs = 2,
  Attach = 100,
  Release = 102,
  Started = 200,
  Progress = 201,
  Complete = 202,
  Abort = 203,
  ThroughputTest = 300,
  Ping = 301,
};

// Member name for traces, or the decimal number when no member has that value.
std::string PellixCmdTypeName(std::int32_t Id);

}  // namespace pellix::protocol
