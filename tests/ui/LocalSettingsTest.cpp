#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QStandardPaths>

#include "TempHome.h"
#include "ui/LocalSettings.h"
#include "ui/views/DebugLog.h"

namespace pellix::ui {
namespace {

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
    store.SetInt32(LocalSettings::KEY_PORT, -2147483647 - 1);
    store.SetBoolean(LocalSettings::KEY_SYSTEM_RESOURCE, true);
    store.SetBoolean(LocalSettings::KEY_AUTOSTART, false);
  }
  LocalSettings store;
  EXPECT_EQ(store.Text(LocalSettings::KEY_NAME), QString("Zoë, Ünal @home"));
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
  EXPECT_TRUE(std::filesystem::exists(file));
  EXPECT_EQ(file.parent_path(), mHome.Root() / "config" / "Vandrel" / "Pellix Client");
  const std::filesystem::path logs = views::DebugLog::LocalFolder();
  EXPECT_EQ(logs, mHome.Root() / "data" / "Vandrel" / "Pellix Client");
  EXPECT_NE(std::mismatch(logs.begin(), logs.end(), file.begin(), file.end()).first, logs.end());
}

}  // namespace
}  // namespace pellix::ui
