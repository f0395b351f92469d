#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>
#include <functional>

namespace pellix::ui::bench {

// Runs the user-interface thread's event loop until done() holds, with a 1 ms
// ticker that measures the longest time the thread gave no turn to its timers.
class EventLoopGaps {
 public:
  // The longest block in milliseconds; the loop's run time in seconds.
  struct Figures {
    double longestBlockMs = 0;
    double seconds = 0;
  };

  static Figures Run(
      const std::function<bool()>& done, const std::function<void()>& started = [] {}) {
    QElapsedTimer clock;
    double longestGap = 0;
    qint64 lastTick = 0;
    QTimer ticker;
    ticker.setInterval(1);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
      const qint64 now = clock.nsecsElapsed();
      longestGap = std::max(longestGap, (now - lastTick) / 1e6);
      lastTick = now;
      if (done()) {
        QCoreApplication::quit();
      }
    });
    clock.start();
    ticker.start();
    started();
    QCoreApplication::exec();
    // The timer fires every millisecond when the thread is free.
    return {std::max(0.0, longestGap - 1.0), clock.nsecsElapsed() / 1e9};
  }
};

}  // namespace pellix::ui::bench
