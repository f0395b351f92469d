/*
 * Feeds arbitrary bytes to the message parser and the byte readers and aborts when a result breaks
 * a rule. The input first goes through CmdParser, whose verdict is compared with one computed here
 * from the raw bytes; a valid message is also encoded again and compared with the input. The same
 * bytes then serve as a script that picks which reader to call next. Exceptions are accepted only
 * in that second part, so one thrown by CmdParser or CmdBuilder ends the run as a failure.
 */
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>

#include "protocol/ByteArrayParser.h"
#include "protocol/CmdBuilder.h"
#include "protocol/CmdParser.h"

namespace {

using pellix::protocol::ByteArrayParser;
using pellix::protocol::Bytes;
using pellix::protocol::CmdBuilder;
using pellix::protocol::CmdParser;
using pellix::protocol::OptionalBytes;
using pellix::protocol::PellixCmdType;

constexpr std::size_t kHeaderSize = 14;
constexpr std::size_t kVersionOffset = 6;
constexpr std::size_t kLengthOffset = 12;

void Check(bool Condition) {
  if (!Condition) {
    std::abort();
  }
}

// Little-endian and signed: the bytes 0xFF 0xFF give -1. The caller must know that both bytes
// exist.
std::int16_t Field16(const Bytes& Data, std::size_t Offset) {
  return static_cast<std::int16_t>(Data[Offset] | (Data[Offset + 1] << 8));
}

// Decided from the raw bytes, independently of CmdParser.
bool ShouldBeValid(const Bytes& Data) {
  return Data.size() >= kHeaderSize &&
         std::equal(CmdParser::PROTOCOL_NAME.begin(), CmdParser::PROTOCOL_NAME.end(),
                    Data.begin()) &&
         Field16(Data, kVersionOffset) == CmdParser::PROTOCOL_VERSION_1 &&
         Field16(Data, kLengthOffset) >= 0;
}

// Re-encoding a valid message must reproduce the input, except that the
// length field then states the content that actually arrived.
void CheckRebuild(const Bytes& Input, const CmdParser& Parser) {
  const auto declared = static_cast<std::size_t>(Field16(Input, kLengthOffset));
  // Validity guarantees at least 14 bytes, so the subtraction cannot wrap. A 20-byte message that
  // declares 10 content bytes has 6 that arrived.
  const std::size_t arrived = std::min(declared, Input.size() - kHeaderSize);
  // Presence follows the declared length, not the arrived one: a bare 14-byte header that declares
  // 5 must yield content that is present but empty.
  Check(Parser.Content().has_value() == (declared != 0));

  const Bytes rebuilt = CmdBuilder::Construct(
      Parser.MessageKey(), static_cast<PellixCmdType>(Parser.CommandID()), Parser.Content());
  Check(rebuilt.size() == kHeaderSize + arrived);
  // Compares the 12 bytes before the length field, which is checked on its own because it may
  // differ from the input.
  Check(std::equal(rebuilt.begin(), rebuilt.begin() + kLengthOffset, Input.begin()));
  Check(static_cast<std::size_t>(Field16(rebuilt, kLengthOffset)) == arrived);
  Check(std::equal(rebuilt.begin() + kHeaderSize, rebuilt.end(), Input.begin() + kHeaderSize));
}

void CheckCmdParser(const OptionalBytes& Input) {
  const CmdParser parser(Input);
  Check(parser.IsValid() == ShouldBeValid(*Input));
  if (parser.IsValid()) {
    CheckRebuild(*Input, parser);
  } else {
    Check(!parser.Content().has_value());
  }
}

// Every step consumes at least its selector byte, so the loop ends with the data.
void ExerciseReaders(const OptionalBytes& Input) {
  try {
    ByteArrayParser parser(Input);
    for (;;) {
      switch (parser.ReadByte() % 12) {
        case 0: {
          const std::int16_t count = parser.ReadInt16();
          // An upper bound only, so a reader that returns fewer bytes than asked passes.
          Check(parser.ReadBytes(count).size() <= static_cast<std::size_t>(count));
          break;
        }
        case 1:
          parser.ReadByte();
          break;
        case 2:
          parser.ReadInt16();
          break;
        case 3:
          parser.ReadInt32();
          break;
        case 4:
          parser.ReadInt64();
          break;
        case 5:
          parser.ReadUInt16();
          break;
        case 6:
          parser.ReadUInt32();
          break;
        case 7:
          parser.ReadUInt64();
          break;
        case 8:
          parser.ReadDouble();
          break;
        case 9:
          parser.ReadDecimal();
          break;
        case 10:
          parser.ReadDouble64();
          break;
        // Takes the one remaining remainder, 11: a selector byte of 23 ends up here.
        default:
          parser.ReadSingle();
          break;
      }
    }
  } catch (const std::exception&) {
    // End of data or a negative count: both are the readers' normal refusals.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* Data, std::size_t Size) {
  // Constructed in place so that an empty input is a present, empty array rather than a missing
  // one; CheckCmdParser dereferences it without asking.
  const OptionalBytes input(std::in_place, Data, Data + Size);
  CheckCmdParser(input);
  ExerciseReaders(input);
  return 0;
}
