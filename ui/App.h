#pragma once

#include <QMainWindow>
#include <QObject>
#include <QString>
#include <memory>

namespace pellix::ui {

class Frame;
class MainPage;

// What a launch tells the application.
struct LaunchActivatedEventArgs {
  QString Arguments;
  // A pre-launch readies the window's frame but shows nothing.
  bool PrelaunchActivated = false;
};

// The application object: puts a root frame into the window and shows the shell page in it.
// Needs the QApplication to exist.
class App : public QObject {
  Q_OBJECT

 public:
  App();
  ~App() override;

  void OnLaunched(const LaunchActivatedEventArgs& e);
  // There is nothing to save.
  void OnSuspending();
  // Throws "Failed to load Page " and the page type's full name; nothing catches it.
  [[noreturn]] void OnNavigationFailed(const QString& pageTypeName);
  // Before the application ends: every running test is ended, its last texts logged, then a
  // running agent is stopped, so its Release goes out.
  void Shutdown();

  QMainWindow& Window() { return *mWindow; }
  Frame* RootFrame() const;
  MainPage* Shell() const;

 private:
  std::unique_ptr<QMainWindow> mWindow;
};

}  // namespace pellix::ui
