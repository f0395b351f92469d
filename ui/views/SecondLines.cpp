#include "ui/views/SecondLines.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace pellix::ui::views {
namespace {

double ToSeconds(std::chrono::nanoseconds since) {
  return std::chrono::duration<double>(since).count();
}

std::string Format(const char* format, double value) {
  char text[64];
  std::snprintf(text, sizeof text, format, value);
  return text;
}

}  // namespace

SecondLines::SecondLines(std::string direction, std::int32_t datagramLength)
    : mDirection(std::move(direction)), mDatagramLength(std::max(datagramLength, 0)) {}

std::string SecondLines::BitRate(double bitsPerSecond) {
  if (bitsPerSecond >= 1e9) {
    return Format("%.2f Gbit/s", bitsPerSecond / 1e9);
  }
  if (bitsPerSecond >= 1e6) {
    return Format("%.2f Mbit/s", bitsPerSecond / 1e6);
  }
  return Format("%.2f kbit/s", bitsPerSecond / 1e3);
}

double SecondLines::BitsPerSecond(std::int64_t datagrams, double seconds) const {
  return seconds > 0 ? static_cast<double>(datagrams) * mDatagramLength * 8 / seconds : 0;
}

std::string SecondLines::Text(const Line& line) const {
  return mDirection + " " + Format("%.1f", line.from) + "-" + Format("%.1f", line.to) +
         " s: " + std::to_string(line.datagrams) + " datagrams, " +
         BitRate(BitsPerSecond(line.datagrams, line.to - line.from));
}

void SecondLines::Flush(std::vector<std::string>& lines) {
  if (mPending) {
    lines.push_back(Text(*mPending));
    mPending.reset();
  }
}

void SecondLines::Advance(double seconds, std::int64_t datagrams, std::vector<std::string>& lines) {
  if (seconds < mLastSeconds || datagrams < mLastDatagrams) {
    return;
  }
  while (seconds >= static_cast<double>(mSecond)) {
    const double share = seconds > mLastSeconds ? (static_cast<double>(mSecond) - mLastSeconds) /
                                                      (seconds - mLastSeconds)
                                                : 1.0;
    const std::int64_t at =
        mLastDatagrams + std::llround(static_cast<double>(datagrams - mLastDatagrams) * share);
    Flush(lines);
    mPending = Line{static_cast<double>(mSecond - 1), static_cast<double>(mSecond), at - mAtSecond};
    mAtSecond = at;
    ++mSecond;
  }
  mLastSeconds = seconds;
  mLastDatagrams = datagrams;
}

std::vector<std::string> SecondLines::Sample(std::chrono::nanoseconds since,
                                             std::int64_t datagrams) {
  std::vector<std::string> lines;
  if (mEnded) {
    return lines;
  }
  const double seconds = ToSeconds(since);
  Advance(seconds, datagrams, lines);
  if (mPending && seconds >= mPending->to + ToSeconds(FOLD)) {
    Flush(lines);
  }
  return lines;
}

std::vector<std::string> SecondLines::End(std::chrono::nanoseconds since, std::int64_t datagrams) {
  std::vector<std::string> lines;
  if (mEnded) {
    return lines;
  }
  mEnded = true;
  const double seconds = std::max(ToSeconds(since), mLastSeconds);
  datagrams = std::max(datagrams, mLastDatagrams);
  Advance(seconds, datagrams, lines);
  const Line rest{static_cast<double>(mSecond - 1), seconds, datagrams - mAtSecond};
  if (mPending && rest.to - rest.from < ToSeconds(FOLD)) {
    mPending->to = rest.to;
    mPending->datagrams += rest.datagrams;
    Flush(lines);
  } else {
    Flush(lines);
    if (rest.to > rest.from || rest.datagrams > 0) {
      lines.push_back(Text(rest));
    }
  }
  lines.push_back(mDirection + " summary: " + std::to_string(datagrams) + " datagrams in " +
                  Format("%.1f", seconds) + " s, " + BitRate(BitsPerSecond(datagrams, seconds)));
  return lines;
}

}  // namespace pellix::ui::views
