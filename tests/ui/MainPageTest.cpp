/*
 * Checks how the main page fills missing settings when it is constructed and how its menu drives
 * the frame, the title and the pane. The seeding cases prepare a store, build a page and compare
 * the raw texts of all keys with the expected ones. The navigation cases select menu entries and
 * then look at the widgets by object name. Replaced pages are watched through QPointer, and
 * Drain() runs before a test asks whether one is gone.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <map>
#include <optional>

#include "ControlPeer.h"
#include "PeerSettings.h"
#include "TempHome.h"
#include "UiWait.h"
#include "ui/Frame.h"
#include "ui/MainPage.h"
#include "ui/SplitView.h"
#include "ui/views/About.h"
#include "ui/views/DebugLog.h"
#include "ui/views/Main.h"
#include "ui/views/Settings.h"

namespace pellix::ui {
namespace {

using namespace std::chrono_literals;
using testing::Drain;
using testing::WaitUntil;

// What the store holds under each key: the raw text, or nothing.
using Store = std::map<QString, std::optional<QString>>;

const QStringList kKeys = {"name",      "address",        "port",
                           "autostart", "systemresource", "serialnumber"};

// Reads every key as text, whatever type it was written as, so a port of 11005 compares as "11005"
// and a false flag as "false". A missing key still gets an entry, holding nullopt, so an expected
// Store has to name all six keys.
Store Snapshot() {
  LocalSettings store;
  Store snapshot;
  for (const QString& key : kKeys) {
    snapshot[key] = store.Contains(key) ? store.Text(key) : std::nullopt;
  }
  return snapshot;
}

struct SeedCase {
  const char* name;
  Store before;
  Store after;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in place of the raw
// bytes.
void PrintTo(const SeedCase& seed, std::ostream* out) { *out << seed.name; }

class MainPageSeedTest : public ::testing::TestWithParam<SeedCase> {
 protected:
  testing::TempHome mHome;
};

TEST_P(MainPageSeedTest, WritesTheDefaultOfEveryMissingKeyOnly) {
  LocalSettings store;
  // Entries without a value are skipped, which leaves their keys absent from the store for the
  // page to fill.
  for (const auto& [key, value] : GetParam().before) {
    if (value) {
      store.SetText(key, *value);
    }
  }
  // The store above stays open while the page seeds and Snapshot() reads through a further object,
  // so what one object writes must be visible to the others.
  MainPage page;
  EXPECT_EQ(Snapshot(), GetParam().after);
  LocalSettings seeded;
  // The number is checked only where the page had to write the port; the odd store keeps "abc",
  // which has no number.
  if (!GetParam().before.at("port")) {
    EXPECT_EQ(seeded.Int32("port"), 11005);
  }
}

const Store kDefaults = {{"name", "Windows Device"},  {"address", views::Settings::DEFAULT_ADDRESS},
                         {"port", "11005"},           {"autostart", "false"},
                         {"systemresource", "false"}, {"serialnumber", "123456"}};
const Store kEmpty = {{"name", {}},      {"address", {}},        {"port", {}},
                      {"autostart", {}}, {"systemresource", {}}, {"serialnumber", {}}};
// The serial number is present but empty: it must stay empty, because only an absent key gets its
// default.
const Store kFull = {{"name", QString::fromUtf8("Prüfgerät")},
                     {"address", "127.0.0.1"},
                     {"port", "12000"},
                     {"autostart", "true"},
                     {"systemresource", "true"},
                     {"serialnumber", ""}};
// Together with WithSeededSerial() this isolates one missing key: the other five must keep their
// values while the serial number becomes "123456".
Store WithoutSerial() {
  Store store = kFull;
  store["serialnumber"] = std::nullopt;
  return store;
}
Store WithSeededSerial() {
  Store store = kFull;
  store["serialnumber"] = "123456";
  return store;
}
// Values of another type are kept as they are, too.
const Store kOdd = {{"name", ""},       {"address", "not an address"}, {"port", "abc"},
                    {"autostart", "1"}, {"systemresource", "maybe"},   {"serialnumber", "x"}};

// The case names become part of the test names, so they must be unique and hold only letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Stores, MainPageSeedTest,
    ::testing::Values(SeedCase{"Empty", kEmpty, kDefaults}, SeedCase{"Full", kFull, kFull},
                      SeedCase{"OddValues", kOdd, kOdd},
                      SeedCase{"OnlySerialMissing", WithoutSerial(), WithSeededSerial()}),
    [](const auto& info) { return std::string(info.param.name); });

class MainPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    views::DebugLog::CloseDebug();
    mPage.emplace();
    mPage->resize(700, 600);
    // Qt reports a child as visible only when its window is shown, and the pane test asks for
    // isVisible().
    mPage->show();
  }
  // The page goes first, then the work it left behind is run, and the log is closed last. All of
  // this happens while mHome still exists, since members outlive TearDown().
  void TearDown() override {
    mPage.reset();
    Drain();
    views::DebugLog::CloseDebug();
  }

  QString Title() const { return mPage->findChild<QLabel*>("TitleTextBlock")->text(); }
  bool PaneOpen() const { return mPage->findChild<SplitView*>("NavigationPane")->IsPaneOpen(); }
  QListWidget& Menu() const { return *mPage->findChild<QListWidget*>("HamburgerMenu"); }
  QWidget* Content() const { return mPage->FrameContent().Content(); }
  void Select(const char* entry) { mPage->MenuEntry(entry)->setSelected(true); }
  void ClickHamburger() { mPage->findChild<QPushButton*>("HamburgerButton")->click(); }

  testing::TempHome mHome;
  std::optional<MainPage> mPage;
};

TEST_F(MainPageTest, LoadingShowsTheStatusPageWithTheMenuClosed) {
  EXPECT_TRUE(mPage->MenuEntry("MainMenu")->isSelected());
  EXPECT_NE(qobject_cast<views::Main*>(Content()), nullptr);
  EXPECT_EQ(Title(), "Pellix Client");
  EXPECT_FALSE(PaneOpen());
  EXPECT_EQ(Menu().count(), 3);
  EXPECT_EQ(mPage->MenuEntry("SettingsMenu")->data(MainPage::ELEMENT_NAME_ROLE), "SettingsMenu");
  EXPECT_EQ(mPage->MenuEntry("AboutMenu")->data(MainPage::ELEMENT_NAME_ROLE), "AboutMenu");
}

// Each selection flips the pane, so the starting state is part of a step. The first three steps
// follow on from each other: closed to open, open to closed, closed to open. The fourth wants a
// closed pane but finds it open, so the hamburger button is clicked first.
TEST_F(MainPageTest, EachSelectionShowsItsPageSetsItsTitleAndTogglesThePane) {
  struct Step {
    const char* entry;
    bool openBefore;
    const char* page;
    const char* title;
  };
  const Step steps[] = {{"SettingsMenu", false, "Settings", "Settings"},
                        {"AboutMenu", true, "About", "About"},
                        {"MainMenu", false, "Main", "Pellix Client"},
                        {"AboutMenu", false, "About", "About"}};
  for (const Step& step : steps) {
    if (PaneOpen() != step.openBefore) {
      ClickHamburger();
    }
    ASSERT_EQ(PaneOpen(), step.openBefore);
    Select(step.entry);
    EXPECT_EQ(Content()->objectName(), step.page) << step.entry;
    EXPECT_EQ(Title(), step.title) << step.entry;
    EXPECT_EQ(PaneOpen(), !step.openBefore) << step.entry;
    // The old page must have left the frame as soon as the selection returns, without a Drain().
    EXPECT_EQ(mPage->FrameContent().count(), 1) << step.entry;
  }
}

TEST_F(MainPageTest, TheHamburgerButtonTogglesThePane) {
  ClickHamburger();
  EXPECT_TRUE(PaneOpen());
  EXPECT_TRUE(Menu().isVisible());
  ClickHamburger();
  EXPECT_FALSE(PaneOpen());
  EXPECT_FALSE(Menu().isVisible());
}

TEST_F(MainPageTest, ASelectionThatLeavesNothingSelectedChangesNothing) {
  Select("AboutMenu");
  QWidget* about = Content();
  const bool open = PaneOpen();
  // Clearing raises a selection change with no entry in it; treating that as a visit would flip
  // the pane or replace the page.
  Menu().clearSelection();
  EXPECT_EQ(Content(), about);
  EXPECT_EQ(Title(), "About");
  EXPECT_EQ(PaneOpen(), open);
}

TEST_F(MainPageTest, SettingsAndAboutPagesAreMadeAnewOnEachVisit) {
  Select("SettingsMenu");
  QPointer<QWidget> settings = Content();
  // Stored after the first settings page was made, so finding 4321 in the text box below proves
  // that the second page read the store again.
  LocalSettings().SetInt32("port", 4321);
  Select("AboutMenu");
  QPointer<QWidget> about = Content();
  Select("SettingsMenu");
  Drain();
  EXPECT_TRUE(settings.isNull());
  EXPECT_TRUE(about.isNull());
  EXPECT_EQ(Content()->findChild<QLineEdit*>("PortTextBox")->text(), "4321");
  Select("AboutMenu");
  EXPECT_EQ(Content()->objectName(), "About");
  EXPECT_EQ(mPage->FrameContent().count(), 1);
}

// Follows a status page through its three fates: replaced while idle, kept as the same object
// while its agent runs, and replaced again once the agent was stopped.
TEST_F(MainPageTest, AStatusPageIsKeptOnlyWhileItsAgentRuns) {
  peer::ControlPeer server;
  testing::UseLocalServer(server.Port());
  // The page shown at load was made before the server's port was stored.
  Select("AboutMenu");
  Select("MainMenu");
  Drain();
  auto* status = qobject_cast<views::Main*>(Content());
  ASSERT_NE(status, nullptr);
  QPointer<QWidget> idle = status;
  Select("SettingsMenu");
  Select("MainMenu");
  Drain();
  EXPECT_TRUE(idle.isNull()) << "a page whose agent does not run is replaced";

  status = qobject_cast<views::Main*>(Content());
  QPointer<QWidget> running = status;
  status->ConnectButton_Click();
  ASSERT_TRUE(status->IsRunning());
  Select("AboutMenu");
  Select("MainMenu");
  Drain();
  ASSERT_FALSE(running.isNull());
  EXPECT_EQ(Content(), running.data());
  EXPECT_EQ(mPage->FrameContent().Pages<views::Main>().size(), 1u);

  Select("SettingsMenu");
  // The settings page is on show here, so the stop has to find a status page that is not the
  // current content. The status pointer stays usable until the selection below replaces that page.
  mPage->StopRunningClient();
  EXPECT_FALSE(status->IsRunning());
  EXPECT_EQ(server.Messages(protocol::PellixCmdType::Release).size(), 1u);
  Select("MainMenu");
  Drain();
  EXPECT_TRUE(running.isNull()) << "a stopped page is replaced, so changed settings apply";
}

}  // namespace
}  // namespace pellix::ui
