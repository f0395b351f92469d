#pragma once

#include <QSettings>
#include <QString>
#include <cstdint>
#include <optional>

namespace pellix::ui {

// The application's local settings: typed values under the six keys of the settings record, kept
// in an INI file under the user's config folder (never beside the log files, which rotation
// deletes). The application and organisation names must be set before the store is opened.
class LocalSettings {
 public:
  static constexpr const char* KEY_NAME = "name";
  static constexpr const char* KEY_ADDRESS = "address";
  static constexpr const char* KEY_PORT = "port";
  static constexpr const char* KEY_AUTOSTART = "autostart";
  static constexpr const char* KEY_SYSTEM_RESOURCE = "systemresource";
  static constexpr const char* KEY_SERIAL_NUMBER = "serialnumber";

  LocalSettings();

  static QString StorePath();

  bool Contains(const QString& key) const;
  // Each getter yields nothing when the key is missing or holds a value of another type.
  std::optional<QString> Text(const QString& key) const;
  std::optional<std::int32_t> Int32(const QString& key) const;
  std::optional<bool> Boolean(const QString& key) const;

  // Each value whose key holds a value of the record's type takes the stored value; the
  // others stay as they are.
  void Load(QString& name, QString& address, std::int32_t& port, bool& autoStart,
            bool& systemResource, QString& serialNumber) const;

  void SetText(const QString& key, const QString& value);
  void SetInt32(const QString& key, std::int32_t value);
  void SetBoolean(const QString& key, bool value);

 private:
  mutable QSettings mStore;
};

}  // namespace pellix::ui
