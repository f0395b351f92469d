/*
 * Runs posted callables one after another on the page's thread, woken through an eventfd that a
 * socket notifier watches. Post appends under the mutex and writes to the eventfd just when
 * mScheduled was false. RunPosted takes items off until the queue is empty or the slice is over;
 * in the second case mScheduled stays true and RunPosted wakes itself again.
 */
#include "ui/PageDispatcher.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <system_error>
#include <utility>

namespace pellix::ui {
namespace {

int NewWakeUp() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) {
    throw std::system_error(errno, std::generic_category(), "eventfd");
  }
  return fd;
}

}  // namespace

PageDispatcher::PageDispatcher(QObject& page)
    : mWakeUp(NewWakeUp()), mNotifier(mWakeUp, QSocketNotifier::Read) {
  QObject::connect(&mNotifier, &QSocketNotifier::activated, &page, [this] { RunPosted(); });
}

PageDispatcher::~PageDispatcher() {
  mNotifier.setEnabled(false);
  ::close(mWakeUp);
}

void PageDispatcher::Post(std::function<void()> work) {
  bool wake = false;
  {
    const std::lock_guard lock(mMutex);
    mQueue.push_back(std::move(work));
    wake = !std::exchange(mScheduled, true);
  }
  if (wake) {
    Wake();
  }
}

void PageDispatcher::AfterEach(std::function<void()> observer) { mAfterEach = std::move(observer); }

void PageDispatcher::Wake() {
  const std::uint64_t one = 1;
  // Only a full counter fails, and that still wakes the thread.
  [[maybe_unused]] const ssize_t written = ::write(mWakeUp, &one, sizeof one);
}

void PageDispatcher::RunPosted() {
  std::uint64_t wakes = 0;
  // Resets the counter to zero; left unread, the descriptor would stay readable and the notifier
  // would keep firing.
  [[maybe_unused]] const ssize_t read = ::read(mWakeUp, &wakes, sizeof wakes);
  const auto end = std::chrono::steady_clock::now() + SLICE;
  for (;;) {
    std::function<void()> work;
    {
      const std::lock_guard lock(mMutex);
      if (mQueue.empty()) {
        // Cleared under the same lock as the empty check, so a Post right after it sees false and
        // wakes the thread.
        mScheduled = false;
        return;
      }
      work = std::move(mQueue.front());
      mQueue.pop_front();
    }
    // Called without the lock held, so the work may itself call Post.
    work();
    if (mAfterEach) {
      mAfterEach();
    }
    if (std::chrono::steady_clock::now() > end) {
      // Timers, input and painting get their turn before the rest.
      Wake();
      return;
    }
  }
}

}  // namespace pellix::ui
