// 100,000 status and debug texts raised from four threads against a status page with an open
// log. Checks that every text is shown or logged once, in each thread's order, and prints the
// texts handled per second on the user-interface thread and the longest time that thread gave
// no turn to its timers (a user would see the window freeze), beside the same figures for
// posting empty work.
#include <QApplication>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "EventLoopGaps.h"
#include "HistoryProbe.h"
#include "ui/views/DebugLog.h"
#include "ui/views/Main.h"

namespace {

namespace fs = std::filesystem;
using pellix::ui::testing::HistoryProbe;
using pellix::ui::views::DebugLog;
using pellix::ui::views::Main;

constexpr int kThreads = 4;
constexpr int kTexts = 100000;
constexpr int kPerThread = kTexts / kThreads;

struct Figures {
  double perSecond = 0;
  double longestBlockMs = 0;
};

// Raises the texts from four threads and runs the event loop until done() says all arrived.
Figures Run(const std::function<void(int thread, int index)>& raise,
            const std::function<bool()>& done) {
  std::vector<std::thread> threads;
  const auto gaps = pellix::ui::bench::EventLoopGaps::Run(done, [&] {
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&raise, t] {
        for (int i = 0; i < kPerThread; ++i) {
          raise(t, i);
        }
      });
    }
  });
  for (std::thread& thread : threads) {
    thread.join();
  }
  return {kTexts / gaps.seconds, gaps.longestBlockMs};
}

// Each thread's texts complete and in order; false with a message otherwise.
bool InOrder(const std::vector<std::string>& texts, const std::string& kind) {
  std::map<int, int> next;
  for (const std::string& text : texts) {
    std::istringstream in(text);
    std::string word;
    int thread = -1;
    int index = -1;
    in >> word >> thread >> index;
    if (word != kind || index != next[thread]) {
      std::printf("FAIL: %s text out of order or repeated: %s\n", kind.c_str(), text.c_str());
      return false;
    }
    next[thread] = index + 1;
  }
  for (int t = 0; t < kThreads; ++t) {
    if (next[t] != kPerThread / 2) {
      std::printf("FAIL: thread %d: %d %s texts of %d\n", t, next[t], kind.c_str(), kPerThread / 2);
      return false;
    }
  }
  return true;
}

std::vector<std::string> LoggedTexts() {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(DebugLog::LocalFolder())) {
    files.push_back(entry.path());
  }
  std::sort(files.begin(), files.end());  // the names carry the tick count of their start
  std::vector<std::string> texts;
  for (const fs::path& file : files) {
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("Maximum File Size Exceeded", 0) != 0) {
        texts.push_back(line.substr(15, line.size() - 16));
      }
    }
  }
  return texts;
}

}  // namespace

int main(int argc, char** argv) {
  char folder[] = "/tmp/pellix-ui-bench-XXXXXX";
  const fs::path root = mkdtemp(folder);
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  QApplication::setOrganizationName("Vandrel");
  QApplication::setApplicationName("Pellix Client");

  bool ok = true;
  {
    QObject sink;
    std::atomic<int> handled{0};
    const Figures plain = Run(
        [&](int, int) {
          QMetaObject::invokeMethod(
              &sink, [&handled] { ++handled; }, Qt::QueuedConnection);
        },
        [&] { return handled.load() == kTexts; });

    Main page;
    page.resize(720, 640);
    page.show();
    DebugLog::InitializeDebug();
    HistoryProbe probe(page);
    auto& client = page.PellixClient();
    const Figures texts = Run(
        [&client](int t, int i) {
          const std::string text = std::to_string(t) + " " + std::to_string(i / 2);
          if (i % 2 == 0) {
            client.PostStatus("status " + text);
          } else {
            client.PostDebugStatus("debug " + text);
          }
        },
        [&] { return probe.WorkRun() == kTexts; });
    DebugLog::CloseDebug();
    ok = InOrder(probe.Collect(), "status") && InOrder(LoggedTexts(), "debug");

    std::printf("%d texts from %d threads (half status, half debug with an open log)\n", kTexts,
                kThreads);
    std::printf("  status page: %10.0f texts/s on the UI thread, longest block %6.1f ms\n",
                texts.perSecond, texts.longestBlockMs);
    std::printf("  empty work:  %10.0f posts/s on the UI thread, longest block %6.1f ms\n",
                plain.perSecond, plain.longestBlockMs);
    std::printf("  ratio to empty work: %.2f\n", texts.perSecond / plain.perSecond);
    std::printf("  target: above 50000 texts/s, no block above 100 ms: %s\n",
                texts.perSecond > 50000 && texts.longestBlockMs <= 100 ? "met" : "NOT met");
    std::printf("  every text shown or logged once, in each thread's order: %s\n",
                ok ? "yes" : "NO");
  }
  std::error_code ignored;
  fs::remove_all(root, ignored);
  return ok ? 0 : 1;
}
