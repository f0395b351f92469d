/*
 * Checks that work posted to a page's dispatcher waits in a queue, runs in posting order even when
 * another thread posts, lets other events in during a long queue and is dropped with its page.
 * Posted work runs here only while the test pumps the event loop through Drain or WaitUntil, so an
 * assertion made before that sees the queue still untouched.
 */
#include <gtest/gtest.h>

#include <QObject>
#include <QThread>
#include <QTimer>
#include <memory>
#include <thread>
#include <vector>

#include "UiWait.h"
#include "ui/PageDispatcher.h"

namespace pellix::ui {
namespace {

using namespace std::chrono_literals;
using testing::Drain;
using testing::WaitUntil;

// A page and its dispatcher, as a page holds one.
struct Page : QObject {
  PageDispatcher dispatcher{*this};
};

TEST(PageDispatcherTest, WorkRunsLaterOnTheUiThreadInPostingOrder) {
  Page page;
  std::vector<int> ran;
  bool onUiThread = true;
  for (int i = 0; i < 3; ++i) {
    page.dispatcher.Post([&, i] {
      ran.push_back(i);
      onUiThread = onUiThread && QThread::currentThread() == qApp->thread();
    });
  }
  // Joined before the drain, so the post from the foreign thread is surely the fourth and 3 must
  // end the order.
  std::thread([&] { page.dispatcher.Post([&] { ran.push_back(3); }); }).join();
  EXPECT_TRUE(ran.empty()) << "a post never runs the work itself";
  Drain();
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(onUiThread);
}

TEST(PageDispatcherTest, ALongQueueGivesTheThreadBackBetweenSlices) {
  Page page;
  int ran = 0;
  int ranWhenTimerFired = -1;
  // At 1 ms or more each, these works fill at least three slices; a slice of 10 ms would give 30
  // works.
  const int works = static_cast<int>(3 * PageDispatcher::SLICE / 1ms);
  for (int i = 0; i < works; ++i) {
    page.dispatcher.Post([&, i] {
      if (i == 0) {
        // Due at once, so it fires as soon as the queue lets the thread go.
        QTimer::singleShot(0, [&] { ranWhenTimerFired = ran; });
      }
      std::this_thread::sleep_for(1ms);
      ++ran;
    });
  }
  ASSERT_TRUE(WaitUntil([&] { return ran == works && ranWhenTimerFired >= 0; }));
  // Above zero because the timer is set inside the first work and cannot interrupt it; below works
  // because the queue must pause before its end.
  EXPECT_GT(ranWhenTimerFired, 0);
  EXPECT_LT(ranWhenTimerFired, works);
}

TEST(PageDispatcherTest, WorkOfAGonePageIsDropped) {
  auto page = std::make_unique<Page>();
  bool ran = false;
  page->dispatcher.Post([&] { ran = true; });
  page.reset();
  Drain();
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace pellix::ui
