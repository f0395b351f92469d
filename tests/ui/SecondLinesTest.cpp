#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "ui/views/SecondLines.h"

namespace pellix::ui::views {
namespace {

using namespace std::chrono_literals;

struct Look {
  std::chrono::milliseconds since;
  std::int64_t datagrams;
};

struct LinesCase {
  const char* name;
  std::vector<Look> looks;
  Look end;
  std::vector<std::string> lines;
};

void PrintTo(const LinesCase& c, std::ostream* os) { *os << c.name; }

class SecondLinesCase : public ::testing::TestWithParam<LinesCase> {};

// 125-byte datagrams: 1000 a second are 1 Mbit/s.
TEST_P(SecondLinesCase, OneLineASecondThenTheRestAndTheSummary) {
  const LinesCase& c = GetParam();
  SecondLines seconds("Uplink", 125);
  std::vector<std::string> lines;
  for (const Look& look : c.looks) {
    for (std::string& line : seconds.Sample(look.since, look.datagrams)) {
      lines.push_back(std::move(line));
    }
  }
  for (std::string& line : seconds.End(c.end.since, c.end.datagrams)) {
    lines.push_back(std::move(line));
  }
  EXPECT_EQ(lines, c.lines);
  EXPECT_TRUE(seconds.End(c.end.since + 1s, c.end.datagrams + 1).empty()) << "ends once";
}

INSTANTIATE_TEST_SUITE_P(
    Looks, SecondLinesCase,
    ::testing::Values(
        LinesCase{"ARestThatIsASecondsFractionHasItsOwnLine",
                  {{300ms, 300}, {1000ms, 1000}, {1700ms, 1700}, {2100ms, 2100}},
                  {2400ms, 2400},
                  {"Uplink 0.0-1.0 s: 1000 datagrams, 1.00 Mbit/s",
                   "Uplink 1.0-2.0 s: 1000 datagrams, 1.00 Mbit/s",
                   "Uplink 2.0-2.4 s: 400 datagrams, 1.00 Mbit/s",
                   "Uplink summary: 2400 datagrams in 2.4 s, 1.00 Mbit/s"}},
        // The page looked seldom: each whole second's count lies on the line between looks.
        LinesCase{"SecondsBetweenTwoLooksShareTheirCountByTime",
                  {{500ms, 500}, {3500ms, 6500}},
                  {4000ms, 7000},
                  {"Uplink 0.0-1.0 s: 1500 datagrams, 1.50 Mbit/s",
                   "Uplink 1.0-2.0 s: 2000 datagrams, 2.00 Mbit/s",
                   "Uplink 2.0-3.0 s: 2000 datagrams, 2.00 Mbit/s",
                   "Uplink 3.0-4.0 s: 1500 datagrams, 1.50 Mbit/s",
                   "Uplink summary: 7000 datagrams in 4.0 s, 1.75 Mbit/s"}},
        // A traffic loop that stops just past its duration leaves no line of its own.
        LinesCase{"AShortRestJoinsTheSecondBeforeIt",
                  {{900ms, 900}, {1010ms, 1010}},
                  {2020ms, 2040},
                  {"Uplink 0.0-1.0 s: 1000 datagrams, 1.00 Mbit/s",
                   "Uplink 1.0-2.0 s: 1040 datagrams, 1.02 Mbit/s",
                   "Uplink summary: 2040 datagrams in 2.0 s, 1.01 Mbit/s"}},
        LinesCase{"NoLookDuringTheTraffic",
                  {},
                  {1500ms, 3000000},
                  {"Uplink 0.0-1.0 s: 2000000 datagrams, 2.00 Gbit/s",
                   "Uplink 1.0-1.5 s: 1000000 datagrams, 2.00 Gbit/s",
                   "Uplink summary: 3000000 datagrams in 1.5 s, 2.00 Gbit/s"}},
        LinesCase{"SlowTrafficInKilobits",
                  {{1200ms, 5}},
                  {1300ms, 6},
                  {"Uplink 0.0-1.0 s: 4 datagrams, 4.00 kbit/s",
                   "Uplink 1.0-1.3 s: 2 datagrams, 6.67 kbit/s",
                   "Uplink summary: 6 datagrams in 1.3 s, 4.62 kbit/s"}}),
    [](const auto& info) { return std::string(info.param.name); });

// Whatever the looks, the lines add up to the count that the end gives.
TEST(SecondLines, TheLinesAddUpToTheEndsCount) {
  SecondLines seconds("Downlink", 982);
  std::int64_t count = 0;
  std::int64_t summed = 0;
  const auto add = [&summed](const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
      const auto colon = line.find(": ");
      if (line.rfind("Downlink summary", 0) != 0) {
        summed += std::stoll(line.substr(colon + 2));
      }
    }
  };
  std::chrono::milliseconds since{0};
  for (int look = 0; look < 200; ++look) {
    since += std::chrono::milliseconds(17 + (look * 37) % 260);
    count += (look * 7919) % 5003;
    add(seconds.Sample(since, count));
  }
  add(seconds.End(since + 33ms, count + 11));
  EXPECT_EQ(summed, count + 11);
}

TEST(SecondLines, BitRatesTakeTheUnitOfTheirSize) {
  EXPECT_EQ(SecondLines::BitRate(3.24e9), "3.24 Gbit/s");
  EXPECT_EQ(SecondLines::BitRate(1e9), "1.00 Gbit/s");
  EXPECT_EQ(SecondLines::BitRate(812.5e6), "812.50 Mbit/s");
  EXPECT_EQ(SecondLines::BitRate(1e6), "1.00 Mbit/s");
  EXPECT_EQ(SecondLines::BitRate(4100), "4.10 kbit/s");
  EXPECT_EQ(SecondLines::BitRate(0), "0.00 kbit/s");
}

}  // namespace
}  // namespace pellix::ui::views
