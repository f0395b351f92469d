/*
 * Puts the settings store to the test in a temporary home: values written through one store object
 * are read back through another, a text that does not parse as the asked type reads as missing,
 * and the log rotation must leave the store file alone. The fixture gives each test its own
 * TempHome, under whose root the store and log paths are expected.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QStandardPaths>
#include <chrono>
#include <filesystem>
#include <iterator>
#include <thread>

#include "TempHome.h"
#include "ui/LocalSettings.h"
#include "ui/views/DebugLog.h"

namespace pellix::ui {
namespace {

using namespace std::chrono_literals;

class LocalSettingsTest : public ::testing::Test {
 protected:
  testing::TempHome mHome;
};

TEST_F(LocalSettingsTest, ValuesComeBackAsTheirTypeFromANewStore) {
  {
    LocalSettings store;
    EXPECT_FALSE(store.Contains(LocalSettings::KEY_PORT));
    store.SetText(LocalSettings::KEY_NAME, "Zoë, Ünal @home");
    store.SetText(LocalSettings::KEY_SERIAL_NUMBER, "");
    // Spelled as a subtraction because 2147483648 does not fit an int; the result is the lowest
    // 32-bit value.
    store.SetInt32(LocalSettings::KEY_PORT, -2147483647 - 1);
    store.SetBoolean(LocalSettings::KEY_SYSTEM_RESOURCE, true);
    store.SetBoolean(LocalSettings::KEY_AUTOSTART, false);
  }
  LocalSettings store;
  EXPECT_EQ(store.Text(LocalSettings::KEY_NAME), QString("Zoë, Ünal @home"));
  // An empty text counts as a value: the result must hold a string equal to QString(), while a
  // missing key gives nullopt, as KEY_ADDRESS does below.
  EXPECT_EQ(store.Text(LocalSettings::KEY_SERIAL_NUMBER), QString());
  EXPECT_TRUE(store.Contains(LocalSettings::KEY_SERIAL_NUMBER));
  EXPECT_EQ(store.Int32(LocalSettings::KEY_PORT), -2147483647 - 1);
  EXPECT_EQ(store.Boolean(LocalSettings::KEY_SYSTEM_RESOURCE), true);
  EXPECT_EQ(store.Boolean(LocalSettings::KEY_AUTOSTART), false);
  EXPECT_FALSE(store.Contains(LocalSettings::KEY_ADDRESS));
  EXPECT_EQ(store.Text(LocalSettings::KEY_ADDRESS), std::nullopt);
}

TEST_F(LocalSettingsTest, AValueOfAnotherTypeReadsAsMissing) {
  LocalSettings store;
  store.SetText(LocalSettings::KEY_PORT, "eleven");
  store.SetText(LocalSettings::KEY_AUTOSTART, "1");
  EXPECT_EQ(store.Int32(LocalSettings::KEY_PORT), std::nullopt);
  EXPECT_EQ(store.Boolean(LocalSettings::KEY_AUTOSTART), std::nullopt);
}

TEST_F(LocalSettingsTest, StoreLivesInTheConfigFolderAwayFromTheLogs) {
  LocalSettings store;
  store.SetInt32(LocalSettings::KEY_PORT, 11005);
  const std::filesystem::path file = LocalSettings::StorePath().toStdString();
  // The store object is still alive here, so the file must exist before its destructor runs.
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(file.parent_path(), mHome.Root() / "config" / "Vandrel" / "Pellix Client");
  const std::filesystem::path logs = views::DebugLog::LocalFolder();
  EXPECT_EQ(logs, mHome.Root() / "data" / "Vandrel" / "Pellix Client" / "Logs");
  // mismatch compares the paths part by part and reaches logs.end() only if the store lay inside
  // the log folder; here they differ at "data" against "config".
  EXPECT_NE(std::mismatch(logs.begin(), logs.end(), file.begin(), file.end()).first, logs.end());
}

// Both variables may name one folder; the log rotation, which deletes the oldest file of any
// name, must still never reach the store.
TEST_F(LocalSettingsTest, ConnectsKeepTheStoreWhenConfigAndDataAreOneFolder) {
  mHome.Point("XDG_DATA_HOME", mHome.Root() / "config");
  {
    LocalSettings store;
    store.SetText(LocalSettings::KEY_ADDRESS, "127.0.0.1");
    store.SetInt32(LocalSettings::KEY_PORT, 12000);
    store.SetText(LocalSettings::KEY_NAME, "Bench 7");
  }
  // Older than every log file, also by the coarse clock of birth times.
  std::this_thread::sleep_for(30ms);
  // Twelve logs are opened and ten remain at the end, so the rotation deletes twice; the store is
  // older than all of them and would go first if it were a candidate.
  for (int connect = 1; connect <= 12; ++connect) {
    views::DebugLog::InitializeDebug();
    ASSERT_TRUE(views::DebugLog::IsOpen()) << connect;
    views::DebugLog::CloseDebug();
    std::this_thread::sleep_for(2ms);  // a new tick count, so a new name
  }
  EXPECT_TRUE(std::filesystem::exists(LocalSettings::StorePath().toStdString()));
  const LocalSettings store;
  EXPECT_EQ(store.Text(LocalSettings::KEY_ADDRESS), QString("127.0.0.1"));
  EXPECT_EQ(store.Int32(LocalSettings::KEY_PORT), 12000);
  EXPECT_EQ(store.Text(LocalSettings::KEY_NAME), QString("Bench 7"));
  // The rotation goes on in the logs' own folder.
  const auto logs = std::filesystem::directory_iterator(views::DebugLog::LocalFolder());
  EXPECT_EQ(std::distance(begin(logs), end(logs)), 10);
}

}  // namespace
}  // namespace pellix::ui
