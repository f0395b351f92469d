/*
 * Takes a received message apart field by field in wire order and marks it valid only after the
 * last step. Parse returns early when a check fails, and the constructor turns a standard
 * exception from the byte parser into the same invalid state.
 */
#include "protocol/CmdParser.h"

#include <exception>

#include "protocol/ByteArrayParser.h"

namespace pellix::protocol {

CmdParser::CmdParser(const OptionalBytes& Command) noexcept {
  try {
    Parse(Command);
  } catch (const std::exception&) {
    mIsValid = false;
  }
}

void CmdParser::Parse(const OptionalBytes& Command) {
  ByteArrayParser parser(Command);
  // The header is 6 bytes of name and four 16-bit fields, 14 in all. Command may be dereferenced
  // here because the parser's constructor has already thrown for none.
  if (Command->size() < HEADER_SIZE) {
    return;
  }
  const Bytes name = parser.ReadBytes(static_cast<std::int32_t>(PROTOCOL_NAME.size()));
  mProtocolName.assign(name.begin(), name.end());
  if (mProtocolName != PROTOCOL_NAME) {
    return;
  }
  mVersion = parser.ReadInt16();
  if (mVersion != PROTOCOL_VERSION_1) {
    return;
  }
  mCmdID = parser.ReadInt16();
  mKey = parser.ReadInt16();
  mContentLength = parser.ReadInt16();
  // A negative length makes ReadBytes throw; a cut datagram keeps what arrived.
  if (mContentLength != 0) {
    mContent = parser.ReadBytes(mContentLength);
  }
  mIsValid = true;
}

}  // namespace pellix::protocol
