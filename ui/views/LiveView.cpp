/*
 * Builds the widgets and the chart for two LiveDirection objects and drives them from a timer.
 * Each tick takes a snapshot of the sub-tests, updates the direction each relevant entry belongs
 * to, passes the returned lines to mLog and then fits the shared axes to both directions. mKnownId
 * tells new sub-tests from those already dealt with, which relies on newer ones having higher ids.
 * BuildLayout must run before the first Sample, because it creates the directions and the axes.
 */
#include "ui/views/LiveView.h"

#include <QChart>
#include <QChartView>
#include <QGridLayout>
#include <QLabel>
#include <QLineSeries>
#include <QProgressBar>
#include <QVBoxLayout>
#include <QValueAxis>
#include <algorithm>
#include <utility>

#include "ui/views/LiveDirection.h"

namespace pellix::ui::views {
namespace {

using throughput::RunningTests;
using throughput::ThroughputDirection;

QProgressBar* NewProgressBar(const char* name, QWidget* parent) {
  auto* bar = new QProgressBar(parent);
  bar->setObjectName(name);
  bar->setTextVisible(true);
  bar->setMinimumWidth(220);
  // Plain fills: the style's gradients and stripes are painted on Qt's own threads, whose
  // locks the thread sanitizer cannot see.
  bar->setStyleSheet(
      "QProgressBar { border: 1px solid palette(mid); border-radius: 3px; text-align: center; }"
      "QProgressBar::chunk { background-color: #9cc3ea; }");
  return bar;
}

QLabel* NewTextBlock(const char* name, QWidget* parent) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setTextFormat(Qt::PlainText);
  // The text changes with the figures; ignoring its width keeps it from pushing the layout about.
  label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  return label;
}

bool Ended(RunningTests::Phase phase) {
  return phase == RunningTests::Phase::Completing || phase == RunningTests::Phase::Finished;
}

// Tests that had ended before the page was made are not shown; those still running are.
std::uint64_t KnownAtStart() {
  std::uint64_t known = 0;
  std::uint64_t firstLive = 0;
  // With 3 ended and 4 still running the result is 3, so Follow accepts 4 as new. With 3 and 4
  // both ended it is 4, and neither is shown. Zero stands for no live sub-test.
  for (const RunningTests::Figures& figures : RunningTests::Snapshot()) {
    known = std::max(known, figures.id);
    if (!Ended(figures.phase) && firstLive == 0) {
      firstLive = figures.id;
    }
  }
  return firstLive != 0 ? firstLive - 1 : known;
}

}  // namespace

LiveView::LiveView(std::function<void(const std::string&)> log, QWidget* parent)
    : QWidget(parent), mLog(std::move(log)), mKnownId(KnownAtStart()) {
  setObjectName("LiveView");
  BuildLayout();
  mTimer.setInterval(SAMPLE_INTERVAL);
  connect(&mTimer, &QTimer::timeout, this, [this] { Sample(); });
  mTimer.start();
}

// Defined here because the header only forward-declares LiveDirection, and unique_ptr needs the
// complete type to delete it.
LiveView::~LiveView() = default;

void LiveView::BuildLayout() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  auto* title = new QLabel("Throughput Test", this);
  title->setObjectName("ThroughputTestTitleTextBlock");
  title->setStyleSheet("font-weight: bold;");
  layout->addWidget(title);

  auto* rows = new QGridLayout;
  QProgressBar* uplinkBar = NewProgressBar("UplinkProgressBar", this);
  QProgressBar* downlinkBar = NewProgressBar("DownlinkProgressBar", this);
  QLabel* uplinkText = NewTextBlock("UplinkRateTextBlock", this);
  QLabel* downlinkText = NewTextBlock("DownlinkRateTextBlock", this);
  rows->addWidget(uplinkBar, 0, 0);
  rows->addWidget(uplinkText, 0, 1);
  rows->addWidget(downlinkBar, 1, 0);
  rows->addWidget(downlinkText, 1, 1);
  rows->setColumnStretch(1, 1);
  layout->addLayout(rows);

  auto* chart = new QChart;
  // A plain background, for the reason the progress bars have one.
  chart->setBackgroundBrush(palette().base());
  chart->setMargins(QMargins(4, 4, 4, 4));
  chart->legend()->setAlignment(Qt::AlignTop);
  auto* uplinkSeries = new QLineSeries(chart);
  auto* downlinkSeries = new QLineSeries(chart);
  chart->addSeries(uplinkSeries);
  chart->addSeries(downlinkSeries);
  mTimeAxis = new QValueAxis(chart);
  mTimeAxis->setTitleText("s since the traffic began");
  mTimeAxis->setLabelFormat("%g");
  mRateAxis = new QValueAxis(chart);
  mRateAxis->setTitleText("Mbit/s");
  mRateAxis->setLabelFormat("%g");
  chart->addAxis(mTimeAxis, Qt::AlignBottom);
  chart->addAxis(mRateAxis, Qt::AlignLeft);
  // A series can only be attached to an axis once both belong to the chart, so this follows
  // addSeries and addAxis.
  for (QLineSeries* series : {uplinkSeries, downlinkSeries}) {
    series->attachAxis(mTimeAxis);
    series->attachAxis(mRateAxis);
  }
  auto* view = new QChartView(chart, this);
  view->setObjectName("RateChart");
  view->setRenderHint(QPainter::Antialiasing);
  view->setMinimumHeight(200);
  layout->addWidget(view, 1);

  // The directions keep references to these widgets and series. Qt's parent ownership deletes
  // those only after this class's own members are gone.
  mUplink = std::make_unique<LiveDirection>("Uplink", *uplinkBar, *uplinkText, *uplinkSeries);
  mDownlink =
      std::make_unique<LiveDirection>("Downlink", *downlinkBar, *downlinkText, *downlinkSeries);
  Rescale();
}

LiveDirection& LiveView::Of(ThroughputDirection direction) {
  return direction == ThroughputDirection::Uplink ? *mUplink : *mDownlink;
}

void LiveView::Sample() {
  Follow(RunningTests::Snapshot());
  Rescale();
}

// A sub-test that starts while none is followed live begins a new test: the last one's plot
// and summaries go. One that starts beside a live one belongs to the same order.
void LiveView::Follow(const std::vector<Figures>& all) {
  for (const Figures& figures : all) {
    LiveDirection& direction = Of(figures.direction);
    if (figures.id != direction.Id()) {
      // An old entry can still be in the list after its direction has moved on or been cleared.
      // Without this test it would be followed again and its log lines repeated.
      if (figures.id <= mKnownId) {
        continue;
      }
      // If uplink 7 is live when downlink 8 appears, 7 keeps its plot. If both have ended when 9
      // appears, both directions are cleared, even the one that 9 does not use.
      if (!mUplink->Live() && !mDownlink->Live()) {
        mUplink->Clear();
        mDownlink->Clear();
      }
      direction.Follow(figures);
    }
    mKnownId = std::max(mKnownId, figures.id);
    for (const std::string& line : direction.Update(figures)) {
      mLog(line);
    }
  }
}

void LiveView::Rescale() {
  // The floor of 1 keeps the axes from collapsing to an empty range before any traffic, and the
  // factor leaves a tenth of headroom: a peak of 50 asks for 55.
  const double span = std::max({1.0, mUplink->Span(), mDownlink->Span()});
  const double peak = std::max({1.0, mUplink->Peak(), mDownlink->Peak()}) * 1.1;
  // Compared with the value last asked for, not with the axis, because applyNiceNumbers rounds the
  // axis range.
  if (span != mSpan) {
    mSpan = span;
    mTimeAxis->setRange(0, span);
    mTimeAxis->applyNiceNumbers();
  }
  if (peak != mPeak) {
    mPeak = peak;
    mRateAxis->setRange(0, peak);
    mRateAxis->applyNiceNumbers();
  }
}

}  // namespace pellix::ui::views
