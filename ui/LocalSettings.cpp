/*
 * Every setting is stored as text, and the typed getters parse that text on reading. Int32 and
 * Boolean both go through Text, so a missing key and an unusable value look the same to callers:
 * no value. Setters write to disk before they return.
 */
#include "ui/LocalSettings.h"

#include <QStandardPaths>

namespace pellix::ui {

LocalSettings::LocalSettings() : mStore(StorePath(), QSettings::IniFormat) {}

QString LocalSettings::StorePath() {
  return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) + "/settings.ini";
}

bool LocalSettings::Contains(const QString& key) const { return mStore.contains(key); }

std::optional<QString> LocalSettings::Text(const QString& key) const {
  const QVariant value = mStore.value(key);
  // A missing key gives an invalid variant, and an INI value with unquoted commas reads back as a
  // string list; both are refused here.
  if (value.typeId() != QMetaType::QString) {
    return std::nullopt;
  }
  return value.toString();
}

std::optional<std::int32_t> LocalSettings::Int32(const QString& key) const {
  const std::optional<QString> text = Text(key);
  if (!text) {
    return std::nullopt;
  }
  bool ok = false;
  // Base 10 is fixed, so "11005" parses, while "0x10" or a number beyond 32 bits yields nothing.
  const int number = text->toInt(&ok, 10);
  if (!ok) {
    return std::nullopt;
  }
  return number;
}

std::optional<bool> LocalSettings::Boolean(const QString& key) const {
  const std::optional<QString> text = Text(key);
  // The match is exact: "True" or "1" is no boolean, and an empty optional equals neither text.
  if (text == QStringLiteral("true")) {
    return true;
  }
  if (text == QStringLiteral("false")) {
    return false;
  }
  return std::nullopt;
}

void LocalSettings::SetText(const QString& key, const QString& value) {
  mStore.setValue(key, value);
  mStore.sync();
}

void LocalSettings::SetInt32(const QString& key, std::int32_t value) {
  // Written as text because Text accepts only string values.
  SetText(key, QString::number(value));
}

void LocalSettings::SetBoolean(const QString& key, bool value) {
  SetText(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}

void LocalSettings::Load(QString& name, QString& address, std::int32_t& port, bool& autoStart,
                         bool& systemResource, QString& serialNumber) const {
  name = Text(KEY_NAME).value_or(name);
  address = Text(KEY_ADDRESS).value_or(address);
  port = Int32(KEY_PORT).value_or(port);
  autoStart = Boolean(KEY_AUTOSTART).value_or(autoStart);
  systemResource = Boolean(KEY_SYSTEM_RESOURCE).value_or(systemResource);
  serialNumber = Text(KEY_SERIAL_NUMBER).value_or(serialNumber);
}

}  // namespace pellix::ui
