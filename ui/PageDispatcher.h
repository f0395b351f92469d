#pragma once

#include <QObject>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>

namespace pellix::ui {

// Posts work from any thread to a page's user-interface thread, run in posting order. Work
// waiting while another is queued rides on the same queued call, and a call gives the thread
// back after a short slice, so a flood of texts never freezes the window. Work still queued
// when the page goes is dropped with it.
class PageDispatcher {
 public:
  static constexpr std::chrono::milliseconds SLICE{10};

  // The page must outlive the dispatcher's queued calls: a member of the page does.
  explicit PageDispatcher(QObject& page);
  PageDispatcher(const PageDispatcher&) = delete;
  PageDispatcher& operator=(const PageDispatcher&) = delete;

  // Never waits for the work; also returns at once on the user-interface thread.
  void Post(std::function<void()> work);
  // Called on the user-interface thread after each piece of work (for watching it in tests).
  void AfterEach(std::function<void()> observer);

 private:
  void RunPosted();
  void Schedule();

  QObject& mPage;
  std::mutex mMutex;
  std::deque<std::function<void()>> mQueue;
  // A queued call is pending or running; guarded by mMutex.
  bool mScheduled = false;
  std::function<void()> mAfterEach;
};

}  // namespace pellix::ui
