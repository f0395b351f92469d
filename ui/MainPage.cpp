/*
 * Selecting a menu entry drives everything shown here: the selection handler navigates the content
 * frame, flips the pane and sets the title. Construction builds the widgets and fills in missing
 * settings but makes no content page. The first show event selects the home entry, which sends the
 * first navigation through that same handler. A status page whose agent runs outlives navigation
 * inside the frame, so stopping the client has to search the frame's pages and not just the
 * visible one.
 */
#include "ui/MainPage.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "ui/Frame.h"
#include "ui/SplitView.h"
#include "ui/views/About.h"
#include "ui/views/Main.h"
#include "ui/views/Settings.h"

namespace pellix::ui {
namespace {

// The keep predicate casts without a check, so it may be applied only to a page that this type
// created.
const Frame::PageType& MainPageType() {
  // Kept while its agent runs, so the user can always disconnect it and never starts a second.
  static const Frame::PageType type{
      "pellix::ui::views::Main", [] { return new views::Main; },
      [](const QWidget& page) { return static_cast<const views::Main&>(page).IsRunning(); }};
  return type;
}

// Made anew on each visit: they show the stored values and today's date.
const Frame::PageType& SettingsPageType() {
  static const Frame::PageType type{"pellix::ui::views::Settings",
                                    [] { return new views::Settings; }, nullptr};
  return type;
}

const Frame::PageType& AboutPageType() {
  static const Frame::PageType type{"pellix::ui::views::About", [] { return new views::About; },
                                    nullptr};
  return type;
}

}  // namespace

MainPage::MainPage(QWidget* parent) : QWidget(parent) {
  setObjectName("MainPage");
  BuildLayout();
  // Seeding belongs in the constructor: the pages are made from the first showing on, and by then
  // all six keys exist.
  SeedSettings();
}

void MainPage::BuildLayout() {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);

  auto* bar = new QHBoxLayout;
  mHamburgerButton = new QPushButton(QString::fromUtf8("\u2630"), this);
  mHamburgerButton->setObjectName("HamburgerButton");
  mHamburgerButton->setFlat(true);
  mHamburgerButton->setFixedSize(48, 40);
  mHamburgerButton->setStyleSheet("font-size: 18pt;");
  mTitleTextBlock = new QLabel(this);
  mTitleTextBlock->setObjectName("TitleTextBlock");
  mTitleTextBlock->setStyleSheet("font-size: 14pt; font-weight: bold;");
  bar->addWidget(mHamburgerButton);
  bar->addWidget(mTitleTextBlock, 1);
  layout->addLayout(bar);

  mNavigationPane = new SplitView(this);
  mNavigationPane->setObjectName("NavigationPane");
  mHamburgerMenu = new QListWidget(mNavigationPane);
  mHamburgerMenu->setObjectName("HamburgerMenu");
  mHamburgerMenu->setFixedWidth(160);
  mHamburgerMenu->setIconSize(QSize(24, 24));
  QStyle* look = style();
  mMainMenu =
      AddMenuEntry("MainMenu", "HomeIcon", "Home", look->standardIcon(QStyle::SP_DirHomeIcon));
  mSettingsMenu = AddMenuEntry("SettingsMenu", "SettingsIcon", "Settings",
                               look->standardIcon(QStyle::SP_FileDialogDetailedView));
  mAboutMenu = AddMenuEntry("AboutMenu", "AboutIcon", "About",
                            look->standardIcon(QStyle::SP_MessageBoxInformation));
  mFrameContent = new Frame(mNavigationPane);
  mFrameContent->setObjectName("FrameContent");
  mNavigationPane->SetPane(mHamburgerMenu);
  mNavigationPane->SetContent(mFrameContent);
  layout->addWidget(mNavigationPane, 1);

  // Connected last, because the selection handler uses the frame, the pane and the title label,
  // which must all exist by then.
  connect(mHamburgerButton, &QPushButton::clicked, this, &MainPage::HamburgerButton_Click);
  connect(mHamburgerMenu, &QListWidget::itemSelectionChanged, this,
          &MainPage::HamburgerMenu_SelectionChanged);
}

QListWidgetItem* MainPage::AddMenuEntry(const char* name, const char* iconName, const QString& text,
                                        const QIcon& icon) {
  // Constructing the item with the list as parent appends it and gives the list ownership, so the
  // order of the calls is the order on screen.
  auto* item = new QListWidgetItem(icon, text, mHamburgerMenu);
  item->setData(ELEMENT_NAME_ROLE, QString(name));
  // The icon's name sits one role above the element name, so other item data must not use
  // ELEMENT_NAME_ROLE + 1.
  item->setData(ELEMENT_NAME_ROLE + 1, QString(iconName));
  item->setSizeHint(QSize(0, 40));
  return item;
}

// An entry that exists is never overwritten, whatever its value.
void MainPage::SeedSettings() {
  // Contains asks only whether the key is there. A port stored as "abc" therefore stays, and Int32
  // goes on yielding nothing for it.
  if (!mLocalSettings.Contains(LocalSettings::KEY_NAME)) {
    mLocalSettings.SetText(LocalSettings::KEY_NAME, DEFAULT_NAME);
  }
  if (!mLocalSettings.Contains(LocalSettings::KEY_ADDRESS)) {
    mLocalSettings.SetText(LocalSettings::KEY_ADDRESS, DEFAULT_ADDRESS);
  }
  if (!mLocalSettings.Contains(LocalSettings::KEY_PORT)) {
    mLocalSettings.SetInt32(LocalSettings::KEY_PORT, DEFAULT_PORT);
  }
  if (!mLocalSettings.Contains(LocalSettings::KEY_AUTOSTART)) {
    mLocalSettings.SetBoolean(LocalSettings::KEY_AUTOSTART, DEFAULT_AUTOSTART_MODE);
  }
  if (!mLocalSettings.Contains(LocalSettings::KEY_SYSTEM_RESOURCE)) {
    mLocalSettings.SetBoolean(LocalSettings::KEY_SYSTEM_RESOURCE, DEFAULT_SYSTEM_RESOURCE_MODE);
  }
  if (!mLocalSettings.Contains(LocalSettings::KEY_SERIAL_NUMBER)) {
    mLocalSettings.SetText(LocalSettings::KEY_SERIAL_NUMBER, DEFAULT_SERIAL_NUMBER);
  }
}

// Looks up the element name, not the visible label: "MainMenu" finds the home entry, "Home" finds
// none.
QListWidgetItem* MainPage::MenuEntry(const QString& name) const {
  for (QListWidgetItem* item : {mMainMenu, mSettingsMenu, mAboutMenu}) {
    if (item->data(ELEMENT_NAME_ROLE).toString() == name) {
      return item;
    }
  }
  return nullptr;
}

void MainPage::StopRunningClient() {
  // A running status page may be hidden behind Settings or About, so every page in the frame is
  // asked. Pages returns its own vector, which stays valid even if the stack changes during the
  // loop. A hidden page stopped here stays in the stack until the next navigation to its type
  // replaces it.
  for (views::Main* page : mFrameContent->Pages<views::Main>()) {
    if (page->IsRunning()) {
      page->DisconnectButton_Click();
    }
  }
}

// The page's loaded event: its first showing.
void MainPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (!mLoaded) {
    // Set before the call, so that a show event raised while loading cannot run it twice; later
    // showings, such as after a hide, skip it too.
    mLoaded = true;
    MainPage_Loaded();
  }
}

void MainPage::MainPage_Loaded() {
  // Selecting the entry runs HamburgerMenu_SelectionChanged at once, which navigates to the status
  // page and flips the pane. The explicit close must come second, so the pane ends up closed
  // whichever way it was flipped.
  mMainMenu->setSelected(true);
  mNavigationPane->IsPaneOpen(false);
}

void MainPage::HamburgerButton_Click() {
  mNavigationPane->IsPaneOpen(!mNavigationPane->IsPaneOpen());
}

// Runs only when the selection changes, so clicking the entry already selected does not rebuild
// its page. If nothing is selected, no entry matches and the page, pane and title stay as they
// are.
void MainPage::HamburgerMenu_SelectionChanged() {
  struct Entry {
    QListWidgetItem* item;
    // A reference is enough, since the page type functions return static objects that outlive this
    // table.
    const Frame::PageType& type;
    const char* title;
  };
  const Entry entries[] = {{mMainMenu, MainPageType(), "Pellix Client"},
                           {mSettingsMenu, SettingsPageType(), "Settings"},
                           {mAboutMenu, AboutPageType(), "About"}};
  for (const Entry& entry : entries) {
    if (entry.item->isSelected()) {
      mFrameContent->Navigate(entry.type);
      // Picking an entry from the open pane closes it; a selection made while the pane is closed
      // opens it, which is why MainPage_Loaded closes it afterwards.
      mNavigationPane->IsPaneOpen(!mNavigationPane->IsPaneOpen());
      mTitleTextBlock->setText(entry.title);
      return;
    }
  }
}

}  // namespace pellix::ui
