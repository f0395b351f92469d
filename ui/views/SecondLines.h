#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pellix::ui::views {

// The debug log's figures of one direction's traffic: a line for each second since the traffic
// began, then a summary. The page samples the count whenever it looks; the count at a whole
// second is read off the straight line between the samples around it. The last line ends with
// the traffic (a rest shorter than FOLD joins the second before it), so a direction's lines add
// up to the count it reports.
class SecondLines {
 public:
  static constexpr std::chrono::milliseconds FOLD{50};

  // direction: "Uplink" or "Downlink"; each datagram counts with its length.
  SecondLines(std::string direction, std::int32_t datagramLength);

  // The count seen `since` after the traffic began; returns the lines it completes.
  std::vector<std::string> Sample(std::chrono::nanoseconds since, std::int64_t datagrams);
  // The traffic ended `since` after it began, with the count the test reports: the lines left
  // and the summary. Later calls return nothing.
  std::vector<std::string> End(std::chrono::nanoseconds since, std::int64_t datagrams);

  // "3.24 Gbit/s", "812.50 Mbit/s" or "4.10 kbit/s".
  static std::string BitRate(double bitsPerSecond);

 private:
  struct Line {
    double from;
    double to;
    std::int64_t datagrams;
  };

  void Advance(double seconds, std::int64_t datagrams, std::vector<std::string>& lines);
  void Flush(std::vector<std::string>& lines);
  std::string Text(const Line& line) const;
  double BitsPerSecond(std::int64_t datagrams, double seconds) const;

  std::string mDirection;
  std::int32_t mDatagramLength;
  double mLastSeconds = 0;
  std::int64_t mLastDatagrams = 0;
  // The next whole second to reach, and the count at the one before it.
  std::int64_t mSecond = 1;
  std::int64_t mAtSecond = 0;
  // The last whole second, held back until no rest can join it.
  std::optional<Line> mPending;
  bool mEnded = false;
};

}  // namespace pellix::ui::views
