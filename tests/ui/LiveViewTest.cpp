/*
 * Runs throughput orders against loopback peers and checks what the status page shows and the
 * debug log holds against the counts the two ends exchanged. A test starts an order, polls the
 * page's widgets with WaitUntil while traffic flows, then waits for completion before reading
 * final texts, bars, plot points or log lines. The order is never handed to the page, so the page
 * has to find the running test by itself. Each fixture has its own page, peers, temporary home and
 * completion counter.
 */
#include <gtest/gtest.h>

#include <QChart>
#include <QChartView>
#include <QLabel>
#include <QLineSeries>
#include <QProgressBar>
#include <QRegularExpression>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "DownlinkSource.h"
#include "TempHome.h"
#include "UiWait.h"
#include "UplinkSink.h"
#include "protocol/ByteArrayParser.h"
#include "throughput/ThroughputTest.h"
#include "ui/views/DebugLog.h"
#include "ui/views/Main.h"

namespace pellix::ui::views {
namespace {

using namespace std::chrono_literals;
using protocol::PellixCmdType;
using throughput::ThroughputDirection;
using throughput::ThroughputRate;
using ui::testing::WaitUntil;

const auto kLoopback = std::make_shared<const platform::HostName>("127.0.0.1");

// The status page while orders run against a server's test ports on 127.0.0.1 (ephemeral ports:
// the order is started here, as the control connection would), read from its widgets.
class LiveViewTest : public ::testing::Test {
 protected:
  LiveViewTest() { mSink.RecordTraffic(false); }
  void TearDown() override { DebugLog::CloseDebug(); }

  // Duration is in seconds. The handler captures a copy of the shared counter and not the fixture,
  // so a late completion still has something valid to count on. A failed ASSERT in here leaves
  // only this helper, and the calling test runs on.
  void StartOrder(ThroughputDirection direction, std::int32_t duration) {
    auto order = throughput::ThroughputTest::Create();
    order->Complete.Subscribe([completed = mCompleted] { ++*completed; });
    order->PortDL(mSource.Port());
    order->PortUL(mSink.Port());
    order->HostName(kLoopback);
    order->Direction(direction);
    order->Duration(duration);
    order->DownlinkTrafficMode(ThroughputRate::Maximum);
    order->DownlinkPacketSize(1024);
    order->UplinkTrafficMode(ThroughputRate::Fixed);
    order->UplinkInterval(2);
    order->UplinkPacketSize(500);
    ASSERT_TRUE(order->Start());
  }

  // The counter is never reset within a test, so the argument is the total so far: a second order
  // is awaited with 2, not 1.
  bool WaitForCompleted(int orders) {
    const bool completed = WaitUntil([&] { return *mCompleted == orders; }, 60s);
    // The condition is never true, so this is a plain 300 ms pause, and its result is ignored on
    // purpose.
    WaitUntil([] { return false; }, 300ms);  // the page's next looks
    return completed;
  }

  QProgressBar& Bar(const char* name) { return *mPage->findChild<QProgressBar*>(name); }
  QString Text(const char* name) { return mPage->findChild<QLabel*>(name)->text(); }
  // Series 0 is the uplink and 1 the downlink. The cast is unchecked, so both must stay line
  // series.
  qsizetype Points(int series) {
    auto* view = mPage->findChild<QChartView*>("RateChart");
    return static_cast<QLineSeries*>(view->chart()->series().at(series))->count();
  }

  // The count follows two 16-bit fields in the Complete message. It comes from the first Complete
  // received, so read it before a second uplink order ends; -1 means none has arrived.
  std::int64_t UplinkReported() const {
    const auto complete = mSink.Commands(PellixCmdType::Complete);
    if (complete.empty()) {
      return -1;
    }
    protocol::ByteArrayParser parser(complete.front().command.content);
    parser.ReadInt16();
    parser.ReadInt16();
    return parser.ReadInt64();
  }
  std::int64_t DownlinkReported() const {
    const auto counts = mSource.CompleteCounts();
    return counts.empty() ? -1 : counts.back();
  }

  // Members are destroyed in reverse order: the page goes first, then the peers, and the temporary
  // home last.
  ui::testing::TempHome mHome;
  peer::UplinkSink mSink;
  // 1 s of traffic, then END only after another 1.5 s: the receive phase outlasts a 1 s order.
  peer::DownlinkSource mSource{{.traffic = 1000, .rate = 1000, .endDelay = 1500ms}};
  std::unique_ptr<Main> mPage = std::make_unique<Main>();
  // Counted on the sub-tests' threads, which may outlive a failed test.
  std::shared_ptr<std::atomic<int>> mCompleted = std::make_shared<std::atomic<int>>(0);
};

TEST_F(LiveViewTest, ProgressWhileATwoWayTestRunsThenItsSummaryUntilTheNextTest) {
  EXPECT_EQ(Text("UplinkRateTextBlock"), "Uplink: no test");
  StartOrder(ThroughputDirection::BiDirectional, 2);
  QProgressBar& uplink = Bar("UplinkProgressBar");
  // A busy bar has maximum 0, so asking for a value strictly between 0 and the maximum accepts
  // only real progress.
  ASSERT_TRUE(WaitUntil([&] { return uplink.value() > 0 && uplink.value() < uplink.maximum(); }));
  const QRegularExpression running("^Uplink: \\d+ datagrams, [\\d.]+ Mbit/s, \\d+ datagrams/s$");
  EXPECT_TRUE(running.match(Text("UplinkRateTextBlock")).hasMatch())
      << Text("UplinkRateTextBlock").toStdString();
  ASSERT_TRUE(WaitForCompleted(1));

  // The summaries carry the counts the server was told.
  const auto summary = [](const char* direction, std::int64_t count) {
    return QRegularExpression(QString("^%1: %2 datagrams in [\\d.]+ s, average [\\d.]+ Mbit/s$")
                                  .arg(direction)
                                  .arg(count));
  };
  EXPECT_TRUE(summary("Uplink", UplinkReported()).match(Text("UplinkRateTextBlock")).hasMatch())
      << Text("UplinkRateTextBlock").toStdString();
  EXPECT_TRUE(
      summary("Downlink", DownlinkReported()).match(Text("DownlinkRateTextBlock")).hasMatch())
      << Text("DownlinkRateTextBlock").toStdString();
  EXPECT_EQ(DownlinkReported(), 1000);
  for (const char* name : {"UplinkProgressBar", "DownlinkProgressBar"}) {
    // A maximum of 1000 also proves that the bar is no longer busy.
    EXPECT_EQ(Bar(name).maximum(), 1000) << name;
    EXPECT_EQ(Bar(name).value(), 1000) << name;
  }
  EXPECT_GT(Points(0), 5);
  EXPECT_GT(Points(1), 5);

  // The plot and the summaries stay, then go once the next test begins.
  WaitUntil([] { return false; }, 500ms);
  EXPECT_GT(Points(1), 5);
  StartOrder(ThroughputDirection::Uplink, 1);
  // The new order is uplink only, so the downlink side has to fall back to its idle text, an empty
  // plot and an empty bar.
  ASSERT_TRUE(WaitUntil([&] { return Text("DownlinkRateTextBlock") == "Downlink: no test"; }));
  EXPECT_EQ(Points(1), 0);
  EXPECT_EQ(Bar("DownlinkProgressBar").value(), 0);
  ASSERT_TRUE(WaitForCompleted(2));
}

// The downlink's receive phase waits for END past the order's 1 s.
TEST_F(LiveViewTest, AReceivePhaseThatOutlastsTheDurationShowsBusyNotOverAHundredPercent) {
  StartOrder(ThroughputDirection::Downlink, 1);
  QProgressBar& downlink = Bar("DownlinkProgressBar");
  bool sawProgress = false;
  // The wait ends on the busy state, so earlier progress has to be remembered on the way. With 1 s
  // of traffic and END 1.5 s later, a 1 s order leaves roughly 1.5 s in which to see it.
  ASSERT_TRUE(WaitUntil([&] {
    sawProgress = sawProgress || (downlink.maximum() > 0 && downlink.value() > 0);
    return downlink.maximum() == 0;
  }));
  EXPECT_TRUE(sawProgress);
  ASSERT_TRUE(WaitForCompleted(1));
  EXPECT_EQ(downlink.maximum(), 1000);
  EXPECT_EQ(downlink.value(), 1000);
}

// The stamp takes 12 characters and " - " 3, hence 15; getline removes the LF but leaves the CR,
// hence 16. A 21-character line yields its 5 characters of text. A line shorter than 15 would make
// substr throw.
std::vector<std::string> LogLines() {
  std::ifstream in(DebugLog::CurrentFile(), std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    lines.push_back(line.substr(15, line.size() - 16));  // stamp, " - ", CR
  }
  return lines;
}

// Each direction's lines: one per second from 0, contiguous, adding up to its reported count,
// then its summary with that count.
void ExpectSecondsAddUp(const std::vector<std::string>& log, const std::string& direction,
                        std::int64_t reported) {
  SCOPED_TRACE(direction);
  const std::regex line("^" + direction +
                        " (\\d+\\.\\d)-(\\d+\\.\\d) s: (\\d+) datagrams, [\\d.]+ (G|M|k)bit/s$");
  std::int64_t sum = 0;
  double next = 0;
  int lines = 0;
  std::string summary;
  for (const std::string& text : log) {
    std::smatch match;
    if (std::regex_match(text, match, line)) {
      EXPECT_DOUBLE_EQ(std::stod(match[1]), next) << text;
      // Continues from the start just read, so one gap fails once and not on every later line. The
      // end time is not compared, which lets a last, partial second pass.
      next = std::stod(match[1]) + 1;
      sum += std::stoll(match[3]);
      ++lines;
    } else if (text.rfind(direction + " summary: ", 0) == 0) {
      summary = text;
    }
  }
  EXPECT_GE(lines, 2);
  // A missing report arrives as -1, which no sum of datagrams can equal.
  EXPECT_EQ(sum, reported);
  EXPECT_EQ(
      summary.rfind(direction + " summary: " + std::to_string(reported) + " datagrams in ", 0), 0u)
      << summary;
}

TEST_F(LiveViewTest, TheLogsPerSecondLinesAddUpToEachDirectionsCount) {
  // Has to come before the order starts: texts logged while no file is open are dropped, and the
  // sums would fall short.
  DebugLog::InitializeDebug();
  StartOrder(ThroughputDirection::BiDirectional, 2);
  ASSERT_TRUE(WaitForCompleted(1));
  const std::vector<std::string> log = LogLines();
  ExpectSecondsAddUp(log, "Uplink", UplinkReported());
  ExpectSecondsAddUp(log, "Downlink", DownlinkReported());
}

}  // namespace
}  // namespace pellix::ui::views
