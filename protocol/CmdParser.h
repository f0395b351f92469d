#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "protocol/Bytes.h"

namespace pellix::protocol {

// Reads and checks one received command message. Construction never throws:
// anything wrong with the datagram only leaves IsValid() false, with the fields
// after the failed check at their initial values.
class CmdParser {
 public:
  static constexpr std::string_view PROTOCOL_NAME = "Pellix";
  static constexpr std::int16_t PROTOCOL_VERSION_1 = 1;

  explicit CmdParser(const OptionalBytes& Command) noexcept;

  std::int32_t CommandID() const noexcept { return mCmdID; }
  bool IsValid() const noexcept { return mIsValid; }
  std::int32_t MessageKey() const noexcept { return mKey; }
  std::int32_t CurrentVersion() const noexcept { return PROTOCOL_VERSION_1; }
  // The version the datagram declared; tells a newer sender from a malformed message.
  std::int32_t CommandVersion() const noexcept { return mVersion; }
  // none when the declared length is 0; shorter than declared when the datagram was cut.
  const OptionalBytes& Content() const noexcept { return mContent; }

 private:
  static constexpr std::size_t HEADER_SIZE = 14;

  void Parse(const OptionalBytes& Command);

  bool mIsValid = false;
  std::int32_t mKey = 0;
  std::int32_t mCmdID = 0;
  std::string mProtocolName;
  std::int32_t mVersion = 0;
  std::int32_t mContentLength = 0;
  OptionalBytes mContent;
};

}  // namespace pellix::protocol
