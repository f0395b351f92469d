#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>

#include "ui/LocalSettings.h"
#include "ui/views/Settings.h"

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace pellix::ui {

class Frame;
class SplitView;

// The shell page: seeds the settings record, and moves its content frame between the status,
// settings and about pages through the hamburger menu.
class MainPage : public QWidget {
  Q_OBJECT

 public:
  // Item data of each menu entry, under Qt::UserRole: its element name.
  static constexpr int ELEMENT_NAME_ROLE = Qt::UserRole;

  explicit MainPage(QWidget* parent = nullptr);

  Frame& FrameContent() const { return *mFrameContent; }
  // The entry whose element name is given, or none.
  QListWidgetItem* MenuEntry(const QString& name) const;
  // Stops a running status page's agent (its Release goes out) and closes its log.
  void StopRunningClient();

  void MainPage_Loaded();
  void HamburgerButton_Click();
  void HamburgerMenu_SelectionChanged();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void BuildLayout();
  QListWidgetItem* AddMenuEntry(const char* name, const char* iconName, const QString& text,
                                const QIcon& icon);
  void SeedSettings();

  LocalSettings mLocalSettings;
  const QString DEFAULT_NAME = "Windows Device";
  const QString DEFAULT_ADDRESS = views::Settings::DEFAULT_ADDRESS;
  const std::int32_t DEFAULT_PORT = 11005;
  const bool DEFAULT_AUTOSTART_MODE = false;
  const bool DEFAULT_SYSTEM_RESOURCE_MODE = false;
  const QString DEFAULT_SERIAL_NUMBER = "123456";

  SplitView* mNavigationPane = nullptr;
  QListWidget* mHamburgerMenu = nullptr;
  QListWidgetItem* mMainMenu = nullptr;
  QListWidgetItem* mSettingsMenu = nullptr;
  QListWidgetItem* mAboutMenu = nullptr;
  Frame* mFrameContent = nullptr;
  QPushButton* mHamburgerButton = nullptr;
  QLabel* mTitleTextBlock = nullptr;
  bool mLoaded = false;
};

}  // namespace pellix::ui
