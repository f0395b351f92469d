/*
 * Maps a command number to its member name through a switch without a default label, so a compiler
 * that warns about unhandled enumerators can point out a new member that has no case here.
 */
#include "protocol/PellixCmdType.h"

namespace pellix::protocol {

std::string PellixCmdTypeName(std::int32_t Id) {
  // The enum has a fixed underlying type, so the cast is well defined even for numbers that no
  // member has.
  switch (static_cast<PellixCmdType>(Id)) {
    case PellixCmdType::TestFailedToStart:
      return "TestFailedToStart";
    case PellixCmdType::TestInProgress:
      return "TestInProgress";
    case PellixCmdType::CommandNotSupported:
      return "CommandNotSupported";
    case PellixCmdType::Error:
      return "Error";
    case PellixCmdType::Ack:
      return "Ack";
    case PellixCmdType::RequestDebugLogs:
      return "RequestDebugLogs";
    case PellixCmdType::Attach:
      return "Attach";
    case PellixCmdType::Release:
      return "Release";
    case PellixCmdType::Started:
      return "Started";
    case PellixCmdType::Progress:
      return "Progress";
    case PellixCmdType::Complete:
      return "Complete";
    case PellixCmdType::Abort:
      return "Abort";
    case PellixCmdType::ThroughputTest:
      return "ThroughputTest";
    case PellixCmdType::Ping:
      return "Ping";
  }
  // A number without a case, such as 7, ends here and gives "7".
  return std::to_string(Id);
}

}  // namespace pellix::protocol
