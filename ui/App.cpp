#include "ui/App.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QIcon>
#include <chrono>
#include <stdexcept>

#include "throughput/RunningTests.h"
#include "ui/Frame.h"
#include "ui/MainPage.h"

namespace pellix::ui {
namespace {

// Each test ends within one send or receive wait (1 s) of being told.
constexpr std::chrono::milliseconds kTestsEndWait{2000};

const Frame::PageType& ShellPageType() {
  static const Frame::PageType type{"pellix::ui::MainPage", [] { return new MainPage; }, nullptr};
  return type;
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

// A test left running would go on using what the process's exit destroys. It
// ends while the Release goes out, and the exit waits for it.
void App::Shutdown() {
  const throughput::RunningTests::Ending ending;
  if (MainPage* shell = Shell()) {
    shell->StopRunningClient();
  }
  ending.WaitForAll(kTestsEndWait);
}

Frame* App::RootFrame() const { return qobject_cast<Frame*>(mWindow->centralWidget()); }

MainPage* App::Shell() const {
  Frame* rootFrame = RootFrame();
  return rootFrame != nullptr ? qobject_cast<MainPage*>(rootFrame->Content()) : nullptr;
}

}  // namespace pellix::ui
