#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QLabel>
#include <QObject>
#include <QThread>
#include <string>
#include <vector>

#include "ui/views/Main.h"

namespace pellix::ui::testing {

// Watches the work posted to a status page: every status text that enters the history, in
// the order shown, and whether any work ran off the user-interface thread. A text is seen when
// the next work arrives or at Collect.
class HistoryProbe : public QObject {
 public:
  explicit HistoryProbe(views::Main& page)
      : mPage(page), mTop(page.findChild<QLabel*>("Command1TextBlock")) {
    mLast = mTop->text();
    page.installEventFilter(this);
  }
  ~HistoryProbe() override { mPage.removeEventFilter(this); }

  // The texts without their "HH:MM:SS - " stamp.
  const std::vector<std::string>& Collect() {
    Look();
    return mShown;
  }
  int WorkRun() const { return mWork; }
  bool AllOnUiThread() const { return mAllOnUiThread; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == &mPage && event->type() == QEvent::MetaCall) {
      Look();
      ++mWork;
      mAllOnUiThread = mAllOnUiThread && QThread::currentThread() == qApp->thread();
    }
    return false;
  }

 private:
  void Look() {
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
