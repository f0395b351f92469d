#pragma once

#include <QTimer>
#include <QWidget>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "throughput/RunningTests.h"

class QValueAxis;

namespace pellix::ui::views {

class LiveDirection;

// The status page's view of the running test: per direction a progress bar against the order's
// duration and the count and rate, and a plot of both rates over the test so far. It looks at
// the list of running sub-tests ten times a second on the user-interface thread and writes each
// direction's per-second figures to the debug log. Once the test has ended, its plot and
// summaries stay until the next test begins.
class LiveView : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds SAMPLE_INTERVAL{100};

  // log: where the per-second lines go; called on the user-interface thread.
  explicit LiveView(std::function<void(const std::string&)> log, QWidget* parent = nullptr);
  ~LiveView() override;

  // One look at the running tests, as the timer takes it.
  void Sample();

 private:
  using Figures = throughput::RunningTests::Figures;

  void BuildLayout();
  void Follow(const std::vector<Figures>& all);
  LiveDirection& Of(throughput::ThroughputDirection direction);
  void Rescale();

  std::function<void(const std::string&)> mLog;
  QTimer mTimer;
  QValueAxis* mTimeAxis = nullptr;
  QValueAxis* mRateAxis = nullptr;
  std::unique_ptr<LiveDirection> mUplink;
  std::unique_ptr<LiveDirection> mDownlink;
  // What the axes were last set to hold.
  double mSpan = 0;
  double mPeak = 0;
  // Sub-tests up to this one were seen, or had ended before the page was made.
  std::uint64_t mKnownId = 0;
};

}  // namespace pellix::ui::views
