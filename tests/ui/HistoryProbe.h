#pragma once

#include <QCoreApplication>
#include <QLabel>
#include <QThread>
#include <string>
#include <vector>

#include "ui/views/Main.h"

namespace pellix::ui::testing {

// Watches the work posted to a status page: every status text that enters the history, in
// the order shown, and whether any work ran off the user-interface thread.
class HistoryProbe {
 public:
  explicit HistoryProbe(views::Main& page)
      : mPage(page), mTop(page.findChild<QLabel*>("Command1TextBlock")) {
    mLast = mTop->text();
    page.Dispatcher().AfterEach([this] { Ran(); });
  }
  ~HistoryProbe() { mPage.Dispatcher().AfterEach(nullptr); }
  HistoryProbe(const HistoryProbe&) = delete;
  HistoryProbe& operator=(const HistoryProbe&) = delete;

  // The texts without their "HH:MM:SS - " stamp.
  const std::vector<std::string>& Collect() const { return mShown; }
  int WorkRun() const { return mWork; }
  bool AllOnUiThread() const { return mAllOnUiThread; }

 private:
  void Ran() {
    ++mWork;
    mAllOnUiThread = mAllOnUiThread && QThread::currentThread() == qApp->thread();
    const QString top = mTop->text();
    if (top != mLast) {
      mLast = top;
      mShown.push_back(top.mid(11).toStdString());
    }
  }

  views::Main& mPage;
  QLabel* mTop;
  QString mLast;
  std::vector<std::string> mShown;
  int mWork = 0;
  bool mAllOnUiThread = true;
};

}  // namespace pellix::ui::testing
