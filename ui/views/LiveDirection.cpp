/*
 * Turns successive snapshots of one sub-test into a bar, a text, a plotted line and lines for the
 * debug log. Follow must come before an Update with traffic, since it fills the mLines that Clear
 * empties. During traffic Update adds a sample first, because the plot and the text are computed
 * from mSamples. Samples hold running totals, so any two of them give the rate between them.
 */
#include "ui/views/LiveDirection.h"

#include <QLabel>
#include <QLineSeries>
#include <QProgressBar>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

namespace pellix::ui::views {
namespace {

using Phase = throughput::RunningTests::Phase;

constexpr int kBarSteps = 1000;
// The current rate is the one over the last second.
constexpr double kRateWindow = 1.0;

double ToSeconds(std::chrono::nanoseconds since) {
  return std::chrono::duration<double>(since).count();
}

QString Number(double value, int decimals) { return QString::number(value, 'f', decimals); }

}  // namespace

LiveDirection::LiveDirection(QString name, QProgressBar& bar, QLabel& text, QLineSeries& series)
    : mName(std::move(name)), mBar(bar), mText(text), mSeries(series) {
  mSeries.setName(mName);
  Clear();
}

void LiveDirection::Clear() {
  mId = 0;
  mEnded = false;
  mHadTraffic = false;
  mPeak = 0;
  mSamples.clear();
  mLines.reset();
  mSeries.clear();
  mBar.setRange(0, kBarSteps);
  mBar.setValue(0);
  mBar.setFormat(mName);
  mText.setText(mName + ": no test");
}

void LiveDirection::Follow(const Figures& figures) {
  Clear();
  mId = figures.id;
  mDuration = figures.duration;
  mDatagramLength = std::max(figures.datagramLength, 0);
  mLines.emplace(mName.toStdString(), figures.datagramLength);
}

std::vector<std::string> LiveDirection::Update(const Figures& figures) {
  std::vector<std::string> lines;
  const double seconds = ToSeconds(figures.sinceTraffic);
  switch (figures.phase) {
    case Phase::Starting:
      ShowBar(figures, seconds);
      mText.setText(mName + ": starting");
      break;
    case Phase::Traffic:
      mHadTraffic = true;
      Add(seconds, figures.datagrams);
      lines = mLines->Sample(figures.sinceTraffic, figures.datagrams);
      Plot();
      ShowBar(figures, seconds);
      ShowRunning(figures);
      break;
    case Phase::Completing:
    case Phase::Finished:
      // Completing and Finished share this branch. Whichever is seen first adds the final sample
      // and writes the summary; later looks are skipped, so the log does not get its closing lines
      // twice.
      if (mEnded) {
        break;
      }
      mEnded = true;
      // A traffic phase may have begun and ended between two looks.
      mHadTraffic = mHadTraffic || figures.sinceTraffic.count() > 0;
      if (mHadTraffic) {
        Add(seconds, figures.datagrams);
        lines = mLines->End(figures.sinceTraffic, figures.datagrams);
        Plot();
      }
      ShowBar(figures, seconds);
      ShowEnded(figures);
      break;
  }
  return lines;
}

double LiveDirection::Span() const {
  // mDuration survives Clear, so without this test a cleared direction would still claim its old
  // duration on the time axis.
  if (mId == 0) {
    return 0;
  }
  return std::max(static_cast<double>(mDuration), mSamples.empty() ? 0 : mSamples.back().seconds);
}

void LiveDirection::Add(double seconds, std::int64_t datagrams) {
  // A start at zero seconds and zero datagrams gives the first real sample an interval to be
  // measured over.
  if (mSamples.empty()) {
    mSamples.push_back({0, 0});
  }
  // Times must rise strictly, since a rate needs an interval longer than zero. After {2.0, 500},
  // another look at 2.0 s with 520 datagrams leaves {2.0, 520}.
  if (seconds > mSamples.back().seconds) {
    mSamples.push_back({seconds, datagrams});
  } else {
    mSamples.back().datagrams = std::max(mSamples.back().datagrams, datagrams);
  }
  if (mSamples.size() > MAX_SAMPLES) {
    Thin();
  }
}

// The rates over two intervals become the one over both.
void LiveDirection::Thin() {
  // With MAX_SAMPLES at 1200, the 1201st sample leads here and indices 0, 2, ... 1200 stay, 601 in
  // all. An even count ends on an odd index, so the newest sample is then added separately to keep
  // the end of the plot.
  std::vector<Sample> kept;
  kept.reserve(mSamples.size() / 2 + 2);
  for (std::size_t i = 0; i < mSamples.size(); i += 2) {
    kept.push_back(mSamples[i]);
  }
  if (mSamples.size() % 2 == 0) {
    kept.push_back(mSamples.back());
  }
  mSamples = std::move(kept);
}

double LiveDirection::Mbps(const Sample& from, const Sample& to) const {
  // 1250 datagrams of 1000 bytes in 1 s give 1250 * 1000 * 8 / 1e6 = 10 Mbit/s.
  const double seconds = to.seconds - from.seconds;
  return seconds > 0 ? static_cast<double>(to.datagrams - from.datagrams) * mDatagramLength * 8 /
                           seconds / 1e6
                     : 0;
}

// One replace a look: the plot is drawn once, not once a point.
void LiveDirection::Plot() {
  QList<QPointF> points;
  points.reserve(static_cast<qsizetype>(mSamples.size()));
  // Worked out afresh each time, because thinning merges intervals and can lower the highest rate.
  mPeak = 0;
  for (std::size_t i = 1; i < mSamples.size(); ++i) {
    const double rate = Mbps(mSamples[i - 1], mSamples[i]);
    mPeak = std::max(mPeak, rate);
    points.append(QPointF(mSamples[i].seconds, rate));
  }
  mSeries.replace(points);
}

void LiveDirection::ShowBar(const Figures& figures, double seconds) {
  // A duration of zero or less counts as overrun, so the division below only sees a positive one.
  // With 10 s ordered, 2.5 s of traffic sets the bar to 250 of 1000 steps.
  const bool overrun = mDuration <= 0 || seconds > mDuration;
  if (figures.phase == Phase::Starting) {
    mBar.setRange(0, kBarSteps);
    mBar.setValue(0);
    mBar.setFormat(mName + ": starting");
  } else if (figures.phase == Phase::Traffic && overrun) {
    // Busy: a receive phase that runs past the duration is no more than 100 % done.
    mBar.setRange(0, 0);
    mBar.setFormat(mName + " " + Number(seconds, 1) + " s");
  } else if (figures.phase == Phase::Traffic) {
    mBar.setRange(0, kBarSteps);
    mBar.setValue(static_cast<int>(std::lround(seconds / mDuration * kBarSteps)));
    mBar.setFormat(mName + " " + Number(seconds, 1) + " / " + QString::number(mDuration) + " s");
  } else {
    mBar.setRange(0, kBarSteps);
    mBar.setValue(mHadTraffic ? kBarSteps : 0);
    mBar.setFormat(mHadTraffic ? mName + " " + Number(seconds, 1) + " s" : mName + ": no traffic");
  }
}

void LiveDirection::ShowRunning(const Figures& figures) {
  const Sample& now = mSamples.back();
  auto from = mSamples.begin();
  // Finds the newest sample at least a second older than now, or else keeps the first. With
  // samples at 0, 0.6, 1.2 and 1.8 s the cutoff is 0.8 s, so the rate covers 0.6 to 1.8 s.
  for (auto it = mSamples.begin(); it != mSamples.end() && it->seconds <= now.seconds - kRateWindow;
       ++it) {
    from = it;
  }
  const double seconds = now.seconds - from->seconds;
  const double perSecond =
      seconds > 0 ? static_cast<double>(now.datagrams - from->datagrams) / seconds : 0;
  mText.setText(mName + ": " + QString::number(figures.datagrams) + " datagrams, " +
                Number(Mbps(*from, now), 1) + " Mbit/s, " + Number(perSecond, 0) + " datagrams/s");
}

void LiveDirection::ShowEnded(const Figures& figures) {
  if (!mHadTraffic) {
    mText.setText(mName + ": no traffic");
    return;
  }
  // The average comes from the totals, not from mSamples, so thinning has no influence on it.
  const double seconds = ToSeconds(figures.sinceTraffic);
  mText.setText(mName + ": " + QString::number(figures.datagrams) + " datagrams in " +
                Number(seconds, 1) + " s, average " +
                Number(Mbps({0, 0}, {seconds, figures.datagrams}), 1) + " Mbit/s");
}

}  // namespace pellix::ui::views
