#pragma once

#include <QList>
#include <QPointF>
#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "throughput/RunningTests.h"
#include "ui/views/SecondLines.h"

class QLabel;
class QLineSeries;
class QProgressBar;

namespace pellix::ui::views {

// One direction of the status page's live view, following one sub-test at a time: its progress
// bar, its count and rate (the summary once the traffic has ended), its line in the rate plot
// and its lines in the debug log.
class LiveDirection {
 public:
  using Figures = throughput::RunningTests::Figures;

  // Room in the plot; beyond it every second sample goes, so a long test keeps its whole span.
  static constexpr std::size_t MAX_SAMPLES = 1200;

  LiveDirection(QString name, QProgressBar& bar, QLabel& text, QLineSeries& series);

  // Shows no test.
  void Clear();
  // Follows this sub-test from now on; the plot begins anew.
  void Follow(const Figures& figures);
  // The followed sub-test as a snapshot saw it: the lines it completes for the debug log.
  std::vector<std::string> Update(const Figures& figures);

  std::uint64_t Id() const { return mId; }
  // A followed sub-test whose traffic has not ended.
  bool Live() const { return mId != 0 && !mEnded; }
  // What the plot's axes must hold: seconds and Mbit/s.
  double Span() const;
  double Peak() const { return mPeak; }

 private:
  struct Sample {
    double seconds;
    std::int64_t datagrams;
  };

  void Add(double seconds, std::int64_t datagrams);
  void Thin();
  void Plot();
  double Mbps(const Sample& from, const Sample& to) const;
  void ShowRunning(const Figures& figures);
  void ShowEnded(const Figures& figures);
  void ShowBar(const Figures& figures, double seconds);

  QString mName;
  QProgressBar& mBar;
  QLabel& mText;
  QLineSeries& mSeries;
  std::uint64_t mId = 0;
  std::int32_t mDuration = 0;
  std::int32_t mDatagramLength = 0;
  bool mEnded = false;
  bool mHadTraffic = false;
  double mPeak = 0;
  std::vector<Sample> mSamples;
  std::optional<SecondLines> mLines;
};

}  // namespace pellix::ui::views
