/*
 * Checks the settings page against the store behind it: what an empty or filled store puts into
 * the boxes, and what each edit writes back. Every test gets its own temporary home, fills the
 * store if it needs to, builds a page, and then acts on the page's widgets, found by object name.
 * Edits are expected in the store at once, without a save step, so most tests read the store
 * directly after the edit. Several open a second page to show that the values last beyond the
 * first.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QtTest/QTest>
#include <optional>

#include "TempHome.h"
#include "ui/LocalSettings.h"
#include "ui/views/Settings.h"

namespace pellix::ui::views {
namespace {

class SettingsTest : public ::testing::Test {
 protected:
  template <typename Widget>
  static Widget* Find(const Settings& page, const char* name) {
    auto* widget = page.findChild<Widget*>(name);
    // ASSERT_NE cannot be used in a function that returns a value, so a missing widget is reported
    // here by its name.
    EXPECT_NE(widget, nullptr) << name;
    return widget;
  }

  // Declared before mStore, so the temporary home is in force when the store is constructed and is
  // removed only after the store has gone.
  testing::TempHome mHome;
  LocalSettings mStore;
};

TEST_F(SettingsTest, AnEmptyStoreShowsThePageDefaultsAndStoresWhatIsShown) {
  Settings page;
  page.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
  EXPECT_EQ(Find<QLineEdit>(page, "AddressTextBox")->text(), Settings::DEFAULT_ADDRESS);
  EXPECT_EQ(Find<QLineEdit>(page, "PortTextBox")->text(), "11005");
  EXPECT_EQ(Find<QLineEdit>(page, "ClientNameTextBox")->text(), "Windows Device");
  EXPECT_EQ(Find<QLineEdit>(page, "ClientSerialNumberTextBox")->text(), "");
  EXPECT_FALSE(Find<QCheckBox>(page, "AutoStartCheckBox")->isChecked());
  EXPECT_FALSE(Find<QCheckBox>(page, "SystemResourceCheckBox")->isChecked());
  // The labels need some text; their wording is left open, so it can change without touching this
  // test.
  for (const char* label :
       {"ServerTextBlock", "AddressTextBlock", "PortTextBlock", "ClientTextBlock",
        "ClientNameTextBlock", "ClientSerialNumberTextBlock"}) {
    EXPECT_FALSE(Find<QLabel>(page, label)->text().isEmpty()) << label;
  }
  // Filling a box is a change: the texts shown are stored; unchanged boxes are not.
  EXPECT_EQ(mStore.Text(LocalSettings::KEY_ADDRESS), QString(Settings::DEFAULT_ADDRESS));
  EXPECT_EQ(mStore.Int32(LocalSettings::KEY_PORT), 11005);
  EXPECT_EQ(mStore.Text(LocalSettings::KEY_NAME), QString("Windows Device"));
  EXPECT_FALSE(mStore.Contains(LocalSettings::KEY_SERIAL_NUMBER));
  EXPECT_FALSE(mStore.Contains(LocalSettings::KEY_AUTOSTART));
  EXPECT_FALSE(mStore.Contains(LocalSettings::KEY_SYSTEM_RESOURCE));
}

TEST_F(SettingsTest, StoredValuesAreShown) {
  mStore.SetText(LocalSettings::KEY_NAME, "Küche Ωmega 東京");
  mStore.SetText(LocalSettings::KEY_ADDRESS, "127.0.0.1");
  // No server can have this port, yet it must reach the box and Port() unchanged: showing a stored
  // number involves no range check.
  mStore.SetInt32(LocalSettings::KEY_PORT, -1);
  mStore.SetBoolean(LocalSettings::KEY_AUTOSTART, true);
  mStore.SetBoolean(LocalSettings::KEY_SYSTEM_RESOURCE, true);
  mStore.SetText(LocalSettings::KEY_SERIAL_NUMBER, "SN 42");
  // This page is not shown, so the boxes must already be filled once the constructor returns.
  Settings page;
  EXPECT_EQ(Find<QLineEdit>(page, "ClientNameTextBox")->text(), "Küche Ωmega 東京");
  EXPECT_EQ(Find<QLineEdit>(page, "AddressTextBox")->text(), "127.0.0.1");
  EXPECT_EQ(Find<QLineEdit>(page, "PortTextBox")->text(), "-1");
  EXPECT_TRUE(Find<QCheckBox>(page, "AutoStartCheckBox")->isChecked());
  EXPECT_TRUE(Find<QCheckBox>(page, "SystemResourceCheckBox")->isChecked());
  EXPECT_EQ(Find<QLineEdit>(page, "ClientSerialNumberTextBox")->text(), "SN 42");
  EXPECT_TRUE(page.IsAutoStart());
  EXPECT_TRUE(page.IsResource());
  EXPECT_EQ(page.Address(), "127.0.0.1");
  EXPECT_EQ(page.Port(), -1);
}

TEST_F(SettingsTest, TypingADigitAtATimeStoresEachNumber) {
  Settings page;
  QLineEdit* port = Find<QLineEdit>(page, "PortTextBox");
  // Empty text is no number, so the 11005 stored when the page opened stays until the first digit
  // arrives.
  port->clear();
  EXPECT_EQ(mStore.Int32(LocalSettings::KEY_PORT), 11005);
  std::vector<std::int32_t> stored;
  for (const char digit : std::string("11005")) {
    QTest::keyClick(port, digit);
    // The fallback -99 marks a missing port and equals none of the expected numbers.
    stored.push_back(mStore.Int32(LocalSettings::KEY_PORT).value_or(-99));
  }
  // The whole text is parsed again after each key: "1", "11", "110" and so on, so the partial
  // numbers are stored on the way to the full one.
  EXPECT_EQ(stored, (std::vector<std::int32_t>{1, 11, 110, 1100, 11005}));
}

TEST_F(SettingsTest, PortTextRules) {
  struct Case {
    const char* text;
    std::optional<std::int32_t> stored;  // nothing: the previous port stays
  };
  // Accepted are ASCII digits with at most one sign, within 32 bits, with white space around them
  // ignored. Inner spaces, fractions, hexadecimal and other scripts' digits are refused. Both
  // limits are tried from each side: 2147483647 is stored, 2147483648 is not. The lowest value is
  // written as -2147483647 - 1 because 2147483648 by itself does not fit an int.
  const Case cases[] = {
      {"", std::nullopt},
      {"12a", std::nullopt},
      {" 8080 ", 8080},
      {"\t8080\n", 8080},
      {"-1", -1},
      {"0", 0},
      {"99999", 99999},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"-2147483648", -2147483647 - 1},
      {"-2147483649", std::nullopt},
      {"+42", 42},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"+-4", std::nullopt},
      {"1.5", std::nullopt},
      {"1 000", std::nullopt},
      {"0x10", std::nullopt},
      {"١٢", std::nullopt},
      {"   ", std::nullopt},
  };
  Settings page;
  QLineEdit* port = Find<QLineEdit>(page, "PortTextBox");
  for (const Case& c : cases) {
    // A known port before each case keeps one case from passing on the leftovers of another: after
    // "12a" the store must still say 4321, after " 8080 " it must say 8080.
    port->setText("4321");
    ASSERT_EQ(mStore.Int32(LocalSettings::KEY_PORT), 4321);
    port->setText(QString::fromUtf8(c.text));
    EXPECT_EQ(mStore.Int32(LocalSettings::KEY_PORT), c.stored.value_or(4321)) << c.text;
    // The parser is also called directly, which tells a wrong text rule from a box that fails to
    // store.
    EXPECT_EQ(Settings::ParsePort(QString::fromUtf8(c.text)), c.stored) << c.text;
  }
}

TEST_F(SettingsTest, TextsAndCheckBoxesAreStoredAtOnce) {
  Settings page;
  QCheckBox* resource = Find<QCheckBox>(page, "SystemResourceCheckBox");
  QCheckBox* autostart = Find<QCheckBox>(page, "AutoStartCheckBox");
  QTest::mouseClick(resource, Qt::LeftButton);
  EXPECT_EQ(mStore.Boolean(LocalSettings::KEY_SYSTEM_RESOURCE), true);
  QTest::mouseClick(resource, Qt::LeftButton);
  EXPECT_EQ(mStore.Boolean(LocalSettings::KEY_SYSTEM_RESOURCE), false);
  // Set by code instead of a click, so storing has to follow the change of state and not the
  // mouse.
  autostart->setChecked(true);
  EXPECT_EQ(mStore.Boolean(LocalSettings::KEY_AUTOSTART), true);
  autostart->setChecked(false);
  EXPECT_EQ(mStore.Boolean(LocalSettings::KEY_AUTOSTART), false);

  // The page does not judge the address while it is edited; any text is stored as it stands.
  Find<QLineEdit>(page, "AddressTextBox")->setText("not an address");
  EXPECT_EQ(mStore.Text(LocalSettings::KEY_ADDRESS), QString("not an address"));
  QLineEdit* name = Find<QLineEdit>(page, "ClientNameTextBox");
  name->clear();
  QTest::keyClicks(name, "Zo");
  name->insert("ë Ünal");  // the test keyboard knows only ASCII
  EXPECT_EQ(mStore.Text(LocalSettings::KEY_NAME), QString("Zoë Ünal"));
  name->clear();
  // An emptied name replaces the stored one, unlike an emptied port box, which leaves the last
  // number in place.
  EXPECT_EQ(mStore.Text(LocalSettings::KEY_NAME), QString(""));
  QLineEdit* serial = Find<QLineEdit>(page, "ClientSerialNumberTextBox");
  serial->setText("A-1");
  EXPECT_EQ(mStore.Text(LocalSettings::KEY_SERIAL_NUMBER), QString("A-1"));
  serial->clear();
  EXPECT_EQ(mStore.Text(LocalSettings::KEY_SERIAL_NUMBER), QString(""));

  // A new page shows what the last one stored, non-ASCII letters unchanged.
  name->setText("Gerät «Nord»");
  // Opened while the first page still lives, so the values must have been stored by the edits and
  // not by that page's closing.
  Settings next;
  EXPECT_EQ(Find<QLineEdit>(next, "ClientNameTextBox")->text(), "Gerät «Nord»");
  EXPECT_EQ(Find<QLineEdit>(next, "AddressTextBox")->text(), "not an address");
  EXPECT_FALSE(Find<QCheckBox>(next, "SystemResourceCheckBox")->isChecked());
}

// Filling a box stores what it shows: a box that cut its text would cut the stored one.
TEST_F(SettingsTest, OpeningThePageLeavesLongTextsAsStored) {
  // 39999 letters and one "é" make 40000 characters, more than the 32767 a QLineEdit holds by
  // default. The differing last letter also shows up a lost or damaged end.
  const QString name = QString(39999, 'n') + QString::fromUtf8("é");
  const QString serial = QString(40000, '7');
  const QString address = QString(40000, 'a');
  mStore.SetText(LocalSettings::KEY_NAME, name);
  mStore.SetText(LocalSettings::KEY_SERIAL_NUMBER, serial);
  mStore.SetText(LocalSettings::KEY_ADDRESS, address);
  {
    Settings page;
    // Shown as well as built, so that anything the page does on appearing is over before the texts
    // are compared.
    page.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&page));
    EXPECT_EQ(Find<QLineEdit>(page, "ClientNameTextBox")->text(), name);
    EXPECT_EQ(Find<QLineEdit>(page, "ClientSerialNumberTextBox")->text(), serial);
    EXPECT_EQ(Find<QLineEdit>(page, "AddressTextBox")->text(), address);
    // Read through new store objects and not through mStore, which wrote these texts.
    EXPECT_EQ(LocalSettings().Text(LocalSettings::KEY_NAME), name);
    EXPECT_EQ(LocalSettings().Text(LocalSettings::KEY_SERIAL_NUMBER), serial);
    EXPECT_EQ(LocalSettings().Text(LocalSettings::KEY_ADDRESS), address);
    // Changing two other settings must not disturb the long texts either; they are compared again
    // below.
    Find<QLineEdit>(page, "PortTextBox")->setText("12000");
    QTest::mouseClick(Find<QCheckBox>(page, "SystemResourceCheckBox"), Qt::LeftButton);
  }
  // Read after the page has been destroyed, so a write during its closing would be noticed too.
  const LocalSettings store;
  EXPECT_EQ(store.Text(LocalSettings::KEY_NAME), name);
  EXPECT_EQ(store.Text(LocalSettings::KEY_SERIAL_NUMBER), serial);
  EXPECT_EQ(store.Text(LocalSettings::KEY_ADDRESS), address);
  EXPECT_EQ(store.Int32(LocalSettings::KEY_PORT), 12000);
}

TEST_F(SettingsTest, AnEmptiedPortBoxKeepsTheStoredPortForTheNextPage) {
  mStore.SetInt32(LocalSettings::KEY_PORT, 12000);
  {
    // The page goes while its port box is empty. Neither the emptying nor the closing may
    // overwrite 12000, which then fills the next page's box.
    Settings page;
    Find<QLineEdit>(page, "PortTextBox")->clear();
  }
  EXPECT_EQ(mStore.Int32(LocalSettings::KEY_PORT), 12000);
  Settings next;
  EXPECT_EQ(Find<QLineEdit>(next, "PortTextBox")->text(), "12000");
}

}  // namespace
}  // namespace pellix::ui::views
