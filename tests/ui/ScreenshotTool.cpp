// Makes the README's screenshots: the application's window, against a test server on
// 127.0.0.1, one picture per page, and the status page while the server's two-way test runs.
// Run it under an X server (scripts/screenshots uses Xvfb) with a fresh home, where nothing else
// uses the server's test ports 11006 and 11016; the pictures go into the folder given as the
// only argument.
#include <QApplication>
#include <QLabel>
#include <QListWidgetItem>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QString>
#include <array>
#include <cstdio>
#include <utility>

#include "ControlPeer.h"
#include "DownlinkSource.h"
#include "UiWait.h"
#include "UplinkSink.h"
#include "protocol/ByteArrayBuilder.h"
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

// Two-way, 8 s: the server sends its 1024-byte packets at a steady 40,000 a second, the agent
// sends its own as fast as it can.
pellix::protocol::Bytes TwoWayOrder() {
  const std::array<std::int16_t, 14> values{7, 0, 2, 8, 1, 0, 1024, 0, 0, 1, 0, 1024, 0, 0};
  pellix::protocol::ByteArrayBuilder block;
  for (const std::int16_t value : values) {
    block.Add(value);
  }
  return std::move(block).GetBytes();
}

// Halfway through the test's traffic.
bool SaveTwoWayTest(pellix::ui::App& app, pellix::peer::ControlPeer& server,
                    pellix::ui::views::Main& status, const QString& file) {
  pellix::peer::UplinkSink uplink(256 << 20, 11016);
  uplink.RecordTraffic(false);
  pellix::peer::DownlinkSource downlink({.traffic = 8 * 40000, .rate = 40000}, 0, 11006);
  server.SendCommand(900, pellix::protocol::PellixCmdType::ThroughputTest, TwoWayOrder());
  auto* bar = status.findChild<QProgressBar*>("UplinkProgressBar");
  const bool halfway = WaitUntil([bar] { return bar->value() >= 560; }, 30s);
  const bool saved = halfway && Save(app, file);
  WaitUntil([bar] { return bar->format().endsWith(" s") && bar->value() == bar->maximum(); }, 30s);
  downlink.WaitForPlanSent(30s);
  WaitUntil([] { return false; }, 1s);  // both directions complete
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
  shell.findChild<QPushButton*>("HamburgerButton")->click();
  shell.MenuEntry("MainMenu")->setSelected(true);
  ok = ok && SaveTwoWayTest(app, server, *status, folder + "/test.png");
  app.Shutdown();
  return ok ? 0 : 1;
}
