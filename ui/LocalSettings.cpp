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
  const int number = text->toInt(&ok, 10);
  if (!ok) {
    return std::nullopt;
  }
  return number;
}

std::optional<bool> LocalSettings::Boolean(const QString& key) const {
  const std::optional<QString> text = Text(key);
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
  SetText(key, QString::number(value));
}

void LocalSettings::SetBoolean(const QString& key, bool value) {
  SetText(key, value ? QStringLiteral("true") : QStringLiteral("false"));
}

}  // namespace pellix::ui
