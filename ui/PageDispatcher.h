#pragma once

#include <QObject>
#include <QSocketNotifier>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

namespace pellix::ui {

// Posts work from any thread to a page's user-interface thread, run in posting order. Work
// waiting while another is queued rides on the same wake-up, and a run gives the thread back
// after a short slice, so a flood of texts never freezes the window. Work still queued when the
// page goes is dropped with it.
//
// Other threads wake the user-interface thread through an eventfd, never through Qt's event
// queue: they hand over the work under the dispatcher's own lock only, which the thread
// sanitizer sees, where Qt's own locks are hidden from it.
class PageDispatcher {
 public:
  static constexpr std::chrono::milliseconds SLICE{10};

  // Made on the page's user-interface thread; the page must outlive the dispatcher: a member of
  // the page does.
  explicit PageDispatcher(QObject& page);
  ~PageDispatcher();
  PageDispatcher(const PageDispatcher&) = delete;
  PageDispatcher& operator=(const PageDispatcher&) = delete;

  // Never waits for the work; also returns at once on the user-interface thread.
  void Post(std::function<void()> work);
  // Called on the user-interface thread after each piece of work (for watching it in tests).
  void AfterEach(std::function<void()> observer);

 private:
  void RunPosted();
  void Wake();

  const int mWakeUp;
  QSocketNotifier mNotifier;
  std::mutex mMutex;
  std::deque<std::function<void()>> mQueue;
  // A wake-up is pending or its run is under way; guarded by mMutex.
  bool mScheduled = false;
  std::function<void()> mAfterEach;
};

}  // namespace pellix::ui
