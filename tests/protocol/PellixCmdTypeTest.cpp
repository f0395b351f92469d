/*
 * Pins each listed command code to its integer and to the text PellixCmdTypeName returns for it,
 * so renumbering a listed member or changing its text fails here; integers without a member must
 * come back as decimal text.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "protocol/PellixCmdType.h"

namespace pellix::protocol {
namespace {

TEST(PellixCmdTypeTest, MembersCarryWireValuesAndTraceNames) {
  const struct {
    PellixCmdType member;
    std::int32_t value;
    const char* name;
  } cases[] = {
      {PellixCmdType::TestFailedToStart, -101, "TestFailedToStart"},
      {PellixCmdType::TestInProgress, -100, "TestInProgress"},
      {PellixCmdType::CommandNotSupported, -2, "CommandNotSupported"},
      {PellixCmdType::Error, -1, "Error"},
      {PellixCmdType::Ack, 1, "Ack"},
      {PellixCmdType::RequestDebugLogs, 2, "RequestDebugLogs"},
      {PellixCmdType::Attach, 100, "Attach"},
      {PellixCmdType::Release, 102, "Release"},
      {PellixCmdType::Started, 200, "Started"},
      {PellixCmdType::Progress, 201, "Progress"},
      {PellixCmdType::Complete, 202, "Complete"},
      {PellixCmdType::Abort, 203, "Abort"},
      {PellixCmdType::ThroughputTest, 300, "ThroughputTest"},
      {PellixCmdType::Ping, 301, "Ping"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(static_cast<std::int32_t>(c.member), c.value) << c.name;
    // The lookup takes the raw integer rather than the enum, so it can also be asked about codes
    // that no member has.
    EXPECT_EQ(PellixCmdTypeName(c.value), c.name);
  }
}

// The rows include 101, the gap between Attach (100) and Release (102), and the lowest int32,
// whose negation would overflow.
TEST(PellixCmdTypeTest, UnknownValuesAreNamedByTheirNumber) {
  const struct {
    std::int32_t value;
    const char* name;
  } cases[] = {
      {0, "0"},   {7, "7"},         {101, "101"},
      {-3, "-3"}, {32767, "32767"}, {std::numeric_limits<std::int32_t>::min(), "-2147483648"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PellixCmdTypeName(c.value), c.name);
  }
}

}  // namespace
}  // namespace pellix::protocol
