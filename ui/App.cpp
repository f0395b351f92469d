#include "ui/App.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "throughput/RunningTests.h"
#include "ui/Frame.h"
#include "ui/MainPage.h"

namespace pellix::ui {
namespace {

// All the shutdown waits for the tests: each ends within one send or receive wait (1 s) of
// being told.
constexpr std::chrono::milliseconds kTestsEndWait{2000};

// Enough rounds for the texts of the ended tests; each round runs at most a short slice.
constexpr int kPostedWorkRounds = 100;

const Frame::PageType& ShellPageType() {
  static const Frame::PageType type{"pellix::ui::MainPage", [] { return new MainPage; }, nullptr};
  return type;
}

std::chrono::milliseconds TimeLeft(std::chrono::steady_clock::time_point deadline) {
  return std::max(std::chrono::milliseconds::zero(),
                  std::chrono::duration_cast<std::chrono::milliseconds>(
                      deadline - std::chrono::steady_clock::now()));
}

// The work the pages' dispatchers hold; user input waits, the application is ending.
void RunPostedWork() {
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
  for (int round = 0; round < kPostedWorkRounds && dispatcher != nullptr &&
                      dispatcher->processEvents(QEventLoop::ExcludeUserInputEvents);
       ++round) {
  }
}

}  // namespace

App::App() : mWindow(std::make_unique<QMainWindow>()) {
  // The store and the log folder are found under these names.
  QCoreApplication::setOrganizationName("Vandrel");
  QCoreApplication::setApplicationName("Pellix Client");
  QGuiApplication::setDesktopFileName("pellix-client");
  QGuiApplication::setWindowIcon(QIcon(":/pellix/logo.png"));
  mWindow->setObjectName("Window");
  mWindow->setWindowTitle("Pellix Client");
  mWindow->resize(720, 640);
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this,
          [this](Qt::ApplicationState state) {
            if (state == Qt::ApplicationSuspended) {
              OnSuspending();
            }
          });
}

App::~App() = default;

void App::OnLaunched(const LaunchActivatedEventArgs& e) {
  Frame* rootFrame = RootFrame();
  if (rootFrame == nullptr) {
    rootFrame = new Frame;
    rootFrame->setObjectName("RootFrame");
    rootFrame->NavigationFailed([this](const QString& name) { OnNavigationFailed(name); });
    mWindow->setCentralWidget(rootFrame);
  }
  if (e.PrelaunchActivated) {
    return;
  }
  if (rootFrame->Content() == nullptr) {
    rootFrame->Navigate(ShellPageType());
  }
  mWindow->show();
  mWindow->activateWindow();
}

void App::OnSuspending() {}

void App::OnNavigationFailed(const QString& pageTypeName) {
  throw std::runtime_error("Failed to load Page " + pageTypeName.toStdString());
}

// A test left running would go on using what the process's exit destroys. The
// tests end before the agent stops, which closes the log, so their last texts
// are still logged; one that starts during the stop ends too, and the exit
// waits for it.
void App::Shutdown() {
  const throughput::RunningTests::Ending ending;
  const auto deadline = std::chrono::steady_clock::now() + kTestsEndWait;
  ending.WaitForAll(kTestsEndWait);
  RunPostedWork();
  if (MainPage* shell = Shell()) {
    shell->StopRunningClient();
  }
  ending.WaitForAll(TimeLeft(deadline));
}

Frame* App::RootFrame() const { return qobject_cast<Frame*>(mWindow->centralWidget()); }

MainPage* App::Shell() const {
  Frame* rootFrame = RootFrame();
  return rootFrame != nullptr ? qobject_cast<MainPage*>(rootFrame->Content()) : nullptr;
}

}  // namespace pellix::ui
