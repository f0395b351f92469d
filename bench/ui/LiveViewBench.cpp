// Uplink Maximum against a server on 127.0.0.1 with the status page's window open, its live
// view plotting the test ten times a second and writing its per-second lines to an open log,
// against the same test with no window at all, in alternating pairs of runs. Prints both rates,
// their ratio and the longest time the user-interface thread gave no turn to its timers while
// the window was open. The sink, the test's thread and the user-interface thread each have a
// CPU of their own, as in the throughput benchmark.
#include <sched.h>

#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QLineSeries>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "EventLoopGaps.h"
#include "SpinningSink.h"
#include "TempHome.h"
#include "throughput/UdpUplinkTest.h"
#include "ui/views/DebugLog.h"
#include "ui/views/Main.h"

namespace {

using namespace std::chrono_literals;
using pellix::throughput::ThroughputRate;
using pellix::throughput::UdpUplinkTest;
using pellix::ui::views::DebugLog;
using pellix::ui::views::Main;

constexpr std::int32_t kPacketSize = 1024;
constexpr std::int32_t kSeconds = 2;
constexpr int kPairs = 7;

// New threads inherit the creating thread's CPUs.
void RunOn(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  ::sched_setaffinity(0, sizeof set, &set);
}

struct Run {
  double perSecond = 0;
  double longestBlockMs = 0;
};

// One uplink test to its end, the user-interface thread running its event loop meanwhile with a
// 1 ms ticker that measures how long it was held up.
Run RunUplink(const pellix::peer::SpinningSink& sink) {
  auto test = std::make_shared<UdpUplinkTest>();
  test->PortUL(sink.Port());
  test->HostName(std::make_shared<const pellix::platform::HostName>("127.0.0.1"));
  test->UplinkTrafficMode(ThroughputRate::Maximum);
  test->UplinkPacketSize(kPacketSize);
  test->Duration(kSeconds);
  const auto done = std::make_shared<std::atomic<bool>>(false);
  test->Complete.Subscribe([done](std::int32_t) { *done = true; });
  const std::weak_ptr<UdpUplinkTest> running = test;

  RunOn(3);
  test->Start();
  test.reset();
  RunOn(5);
  const auto gaps =
      pellix::ui::bench::EventLoopGaps::Run([&] { return *done && running.expired(); });
  const auto counts = sink.CompleteCounts();
  return {counts.empty() ? 0 : static_cast<double>(counts.back()) / kSeconds, gaps.longestBlockMs};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

std::size_t LoggedSeconds() {
  std::ifstream in(DebugLog::CurrentFile(), std::ios::binary);
  std::size_t count = 0;
  for (std::string line; std::getline(in, line);) {
    count += line.find(" - Uplink ") != std::string::npos ? 1 : 0;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const pellix::ui::testing::TempHome home;
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  QApplication::setOrganizationName("Vandrel");
  QApplication::setApplicationName("Pellix Client");

  std::vector<double> closed, open, ratios, blocks;
  qsizetype points = 0;
  for (int pair = 0; pair < kPairs; ++pair) {
    RunOn(1);
    const pellix::peer::SpinningSink sink;
    const auto runClosed = [&] { closed.push_back(RunUplink(sink).perSecond); };
    const auto runOpen = [&] {
      Main page;
      page.resize(720, 760);
      page.show();
      DebugLog::InitializeDebug();
      const Run run = RunUplink(sink);
      open.push_back(run.perSecond);
      blocks.push_back(run.longestBlockMs);
      // The page's next look takes in the test's end.
      QTimer::singleShot(300, [] { QCoreApplication::quit(); });
      QCoreApplication::exec();
      auto* chart = page.findChild<QChartView*>("RateChart")->chart();
      points = static_cast<QLineSeries*>(chart->series().at(0))->count();
      if (LoggedSeconds() < kSeconds) {
        std::printf("FAIL: the live view wrote %zu per-second lines\n", LoggedSeconds());
        std::exit(1);
      }
      DebugLog::CloseDebug();
    };
    if (pair % 2 == 0) {
      runClosed();
      runOpen();
    } else {
      runOpen();
      runClosed();
    }
    ratios.push_back(open.back() / closed.back());
  }

  std::printf("uplink Maximum, packet size %d, %d pairs of %d s runs\n", kPacketSize, kPairs,
              kSeconds);
  for (int pair = 0; pair < kPairs; ++pair) {
    std::printf(
        "  pair %d: window closed %9.0f/s, window open %9.0f/s, ratio %.3f, UI longest block "
        "%5.1f ms\n",
        pair, closed[pair], open[pair], ratios[pair], blocks[pair]);
  }
  const double longest = *std::max_element(blocks.begin(), blocks.end());
  std::printf("  median: window closed %.0f/s, window open %.0f/s\n", Median(closed), Median(open));
  std::printf("  median ratio %.3f, spread %.3f to %.3f (target >= 0.98)\n", Median(ratios),
              *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  std::printf("  UI thread's longest block with the window open %.1f ms (target < 100 ms)\n",
              longest);
  std::printf("  plot points of the last open run: %lld\n", static_cast<long long>(points));
  return 0;
}
