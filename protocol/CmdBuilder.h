#pragma once

#include <cstdint>
#include <string_view>

#include "protocol/Bytes.h"
#include "protocol/PellixCmdType.h"

namespace pellix::protocol {

// Writes a command message: name, version, command, key, content length, content.
class CmdBuilder {
 public:
  static constexpr std::string_view PROTOCOL_NAME = "Pellix";
  static constexpr std::int16_t PROTOCOL_VERSION = 1;

  // Command and key travel as their low 16 bits. A NAck passes its negative
  // reason as Cmd. Content none and empty both give content length 0.
  static Bytes Construct(std::int32_t Key, PellixCmdType Cmd, const OptionalBytes& Content);
};

}  // namespace pellix::protocol
