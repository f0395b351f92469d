// Makes the README's screenshots: the application's window, against a test server on
// 127.0.0.1, one picture per page. Run it under an X server (scripts/screenshots uses Xvfb)
// with a fresh home; the pictures go into the folder given as the only argument.
#include <QApplication>
#include <QLabel>
#include <QListWidgetItem>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QString>
#include <cstdio>

#include "ControlPeer.h"
#include "UiWait.h"
#include "ui/App.h"
#include "ui/Frame.h"
#include "ui/LocalSettings.h"
#include "ui/MainPage.h"
#include "ui/views/Main.h"

namespace {

using namespace std::chrono_literals;
using pellix::ui::LocalSettings;
using pellix::ui::testing::WaitUntil;

// The window as the X server shows it.
bool Save(pellix::ui::App& app, const QString& file) {
  WaitUntil([] { return false; }, 300ms);  // painting settles
  QWidget& window = app.Window();
  const QPixmap picture = window.screen()->grabWindow(window.winId());
  const bool saved = picture.save(file);
  std::printf("%s %s\n", saved ? "saved" : "FAILED", qPrintable(file));
  return saved;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <folder for the pictures>\n", argv[0]);
    return 2;
  }
  const QString folder = QString::fromLocal8Bit(argv[1]);
  pellix::peer::ControlPeer server;
  pellix::ui::App app;
  {
    // Before any page exists: the agent talks to the test server only.
    LocalSettings store;
    store.SetText(LocalSettings::KEY_ADDRESS, "127.0.0.1");
    store.SetInt32(LocalSettings::KEY_PORT, server.Port());
    store.SetText(LocalSettings::KEY_NAME, "Lab Laptop 7");
    store.SetText(LocalSettings::KEY_SERIAL_NUMBER, "PX-2041");
  }
  app.OnLaunched({});
  pellix::ui::MainPage& shell = *app.Shell();
  auto* status = qobject_cast<pellix::ui::views::Main*>(shell.FrameContent().Content());
  bool ok = status != nullptr;
  if (ok) {
    status->findChild<QPushButton*>("ConnectButton")->click();
    ok = WaitUntil([&] {
      return status->findChild<QLabel*>("ConnectionStatusTextBlock")->text() == "Connected";
    });
  }
  ok = ok && Save(app, folder + "/status.png");
  shell.findChild<QPushButton*>("HamburgerButton")->click();
  ok = ok && Save(app, folder + "/menu.png");
  shell.MenuEntry("SettingsMenu")->setSelected(true);
  ok = ok && Save(app, folder + "/settings.png");
  shell.findChild<QPushButton*>("HamburgerButton")->click();
  shell.MenuEntry("AboutMenu")->setSelected(true);
  ok = ok && Save(app, folder + "/about.png");
  app.Shutdown();
  return ok ? 0 : 1;
}
