/*
 * Checks the complete datagram that CmdBuilder::Construct returns for a key, a command and
 * optional content. The table lists only the header bytes that follow the name; the test puts the
 * name in front and the content behind, then compares the whole array.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <ostream>

#include "protocol/CmdBuilder.h"

namespace pellix::protocol {
namespace {

// Counts up from 1, so swapped or lost content bytes show up in a comparison. Values wrap to 0
// after 255.
Bytes Sequence(std::size_t Size) {
  Bytes bytes(Size);
  std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
  return bytes;
}

struct ConstructCase {
  const char* name;
  std::int32_t key;
  PellixCmdType cmd;
  OptionalBytes content;
  // Version, command, key and content length, 16 bits each with the low byte first. Attach with
  // three content bytes ends in 64 00, 02 00, 03 00 for command 100, key 2 and length 3.
  Bytes headerAfterName;
};

void PrintTo(const ConstructCase& Case, std::ostream* Out) { *Out << Case.name; }

// Negative commands are written in two's complement, so 9C FF is -100. Keys lose everything above
// 16 bits: 0x12345 is written as 45 23.
const ConstructCase kConstructCases[] = {
    {"AckWithoutContent",
     5,
     PellixCmdType::Ack,
     std::nullopt,
     {0x01, 0x00, 0x01, 0x00, 0x05, 0x00, 0x00, 0x00}},
    {"NAckTestInProgress",
     7,
     PellixCmdType::TestInProgress,
     std::nullopt,
     {0x01, 0x00, 0x9C, 0xFF, 0x07, 0x00, 0x00, 0x00}},
    {"NAckTestFailedToStartHighestKey",
     32766,
     PellixCmdType::TestFailedToStart,
     std::nullopt,
     {0x01, 0x00, 0x9B, 0xFF, 0xFE, 0x7F, 0x00, 0x00}},
    {"EmptyContentHasLengthZero",
     1,
     PellixCmdType::Ping,
     Bytes{},
     {0x01, 0x00, 0x2D, 0x01, 0x01, 0x00, 0x00, 0x00}},
    {"KeyKeepsLow16Bits",
     0x12345,
     PellixCmdType::Ack,
     std::nullopt,
     {0x01, 0x00, 0x01, 0x00, 0x45, 0x23, 0x00, 0x00}},
    {"NegativeKey",
     -1,
     PellixCmdType::Ack,
     std::nullopt,
     {0x01, 0x00, 0x01, 0x00, 0xFF, 0xFF, 0x00, 0x00}},
    {"AttachWithContent",
     2,
     PellixCmdType::Attach,
     Bytes{0x0F, 0x00, 0x09},
     {0x01, 0x00, 0x64, 0x00, 0x02, 0x00, 0x03, 0x00}},
    {"ThroughputTestOrder",
     300,
     PellixCmdType::ThroughputTest,
     Sequence(28),
     {0x01, 0x00, 0x2C, 0x01, 0x2C, 0x01, 0x1C, 0x00}},
};

class CmdBuilderConstructTest : public testing::TestWithParam<ConstructCase> {};

TEST_P(CmdBuilderConstructTest, WritesHeaderThenContent) {
  const ConstructCase& c = GetParam();
  Bytes expected{'P', 'e', 'l', 'l', 'i', 'x'};
  expected.insert(expected.end(), c.headerAfterName.begin(), c.headerAfterName.end());
  // Missing and empty content add nothing here, and both carry length zero in the header.
  if (c.content) {
    expected.insert(expected.end(), c.content->begin(), c.content->end());
  }

  EXPECT_EQ(CmdBuilder::Construct(c.key, c.cmd, c.content), expected);
}

INSTANTIATE_TEST_SUITE_P(Messages, CmdBuilderConstructTest, testing::ValuesIn(kConstructCases),
                         [](const testing::TestParamInfo<ConstructCase>& info) {
                           return info.param.name;
                         });

}  // namespace
}  // namespace pellix::protocol
