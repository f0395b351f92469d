#pragma once

#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>

#include "ui/LocalSettings.h"

class QCheckBox;
class QGridLayout;
class QLineEdit;

namespace pellix::ui::views {

// Edits the settings record; every change is stored at once.
class Settings : public QWidget {
  Q_OBJECT

 public:
  static constexpr const char* DEFAULT_ADDRESS = "192.168.1.10";

  explicit Settings(QWidget* parent = nullptr);

  QString Address() const;
  // Nothing while the port box holds no whole number.
  std::optional<std::int32_t> Port() const;
  bool IsAutoStart() const;
  bool IsResource() const;

  // A decimal signed 32-bit number, blanks allowed around it, an optional sign before it.
  static std::optional<std::int32_t> ParsePort(const QString& text);

 private:
  void BuildLayout();
  void LoadSavedSettings();
  void FillControls();

  void AddressTextBox_TextChanged();
  void PortTextBox_TextChanged();
  void ClientNameTextBox_TextChanged();
  void ClientSerialNumberTextBox_TextChanged();
  void AutoStartCheckBox_Checked();
  void SystemResourceCheckBox_Checked();

  LocalSettings mLocalSettings;
  QString mName = "Windows Device";
  QString mAddress = DEFAULT_ADDRESS;
  std::int32_t mPort = 11005;
  bool mAutoStart = false;
  bool mSystemResource = false;
  QString mSerialNumber;

  QLineEdit* mAddressTextBox = nullptr;
  QLineEdit* mPortTextBox = nullptr;
  QLineEdit* mClientNameTextBox = nullptr;
  QLineEdit* mClientSerialNumberTextBox = nullptr;
  QCheckBox* mAutoStartCheckBox = nullptr;
  QCheckBox* mSystemResourceCheckBox = nullptr;
};

}  // namespace pellix::ui::views
