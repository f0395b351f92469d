/*
 * Creates an object that polls the running program's widgets in two stages. It clicks
 * ConnectButton on the first poll that finds it visible, then watches on later polls for the close
 * request file and closes the window when that exists. With an empty path the second stage never
 * acts.
 */
#include "WindowDriverPlugin.h"

#include <QApplication>
#include <QFileInfo>
#include <QMainWindow>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

namespace pellix::ui::testing {
namespace {

class WindowDriver : public QObject {
 public:
  explicit WindowDriver(QString closeRequest) : mCloseRequest(std::move(closeRequest)) {
    connect(&mTimer, &QTimer::timeout, this, &WindowDriver::Poll);
    mTimer.start(20);
  }

 private:
  void Poll() {
    if (!mConnected) {
      if (auto* button = Find<QPushButton>("ConnectButton"); button && button->isVisible()) {
        button->click();
        mConnected = true;
      }
    } else if (!mCloseRequest.isEmpty() && QFileInfo::exists(mCloseRequest)) {
      // Stopped first, so the close is requested once and an event loop run within close() cannot
      // poll again.
      mTimer.stop();
      if (auto* window = Find<QMainWindow>("Window")) {
        window->close();
      }
    }
  }

  template <typename Widget>
  static Widget* Find(const QString& name) {
    // Searches hidden and parentless widgets too; a matching name on a widget of another class is
    // passed over.
    for (QWidget* widget : QApplication::allWidgets()) {
      if (widget->objectName() == name) {
        if (auto* found = qobject_cast<Widget*>(widget)) {
          return found;
        }
      }
    }
    return nullptr;
  }

  QString mCloseRequest;
  QTimer mTimer;
  bool mConnected = false;
};

}  // namespace

QObject* WindowDriverPlugin::create(const QString& /*key*/, const QString& script) {
  return new WindowDriver(script);
}

}  // namespace pellix::ui::testing
