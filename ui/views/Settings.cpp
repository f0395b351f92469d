/*
 * Builds a form for server and client settings and writes each edit through to the settings store
 * as it happens. Construction goes from building the controls, through loading the stored values
 * into members, to copying those members into the controls. From then on the controls are the
 * source of truth: the getters and change handlers read them, not the loaded members. Port text
 * goes through one parser for both the getter and the handler, so both accept the same input.
 */
#include "ui/views/Settings.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <charconv>
#include <limits>

namespace pellix::ui::views {
namespace {

// Covers the space and codes 9 to 13 (tab to carriage return). Other Unicode spaces, such as the
// no-break space, don't count.
bool IsBlank(QChar c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The parent owns the label and deletes it, so callers need not keep the pointer.
QLabel* NewLabel(const char* name, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(name);
  return label;
}

QLabel* NewHeading(const char* name, const QString& text, QWidget* parent) {
  QLabel* label = NewLabel(name, text, parent);
  // font() gives a copy to alter, so the bold setting has no effect until setFont.
  QFont font = label->font();
  font.setBold(true);
  label->setFont(font);
  return label;
}

// No length limit: filling a box stores what it shows, so a limit would cut a stored text.
QLineEdit* NewTextBox(const char* name, QWidget* parent) {
  auto* box = new QLineEdit(parent);
  box->setObjectName(name);
  box->setMaxLength(std::numeric_limits<int>::max());
  return box;
}

QCheckBox* NewCheckBox(const char* name, const QString& text, QWidget* parent) {
  auto* box = new QCheckBox(text, parent);
  box->setObjectName(name);
  return box;
}

}  // namespace

Settings::Settings(QWidget* parent) : QWidget(parent) {
  setObjectName("Settings");
  // The order matters: FillControls dereferences the boxes made here and shows the values loaded
  // in between.
  BuildLayout();
  LoadSavedSettings();
  FillControls();
}

void Settings::BuildLayout() {
  auto* grid = new QGridLayout(this);
  grid->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  mAddressTextBox = NewTextBox("AddressTextBox", this);
  mPortTextBox = NewTextBox("PortTextBox", this);
  mClientNameTextBox = NewTextBox("ClientNameTextBox", this);
  mClientSerialNumberTextBox = NewTextBox("ClientSerialNumberTextBox", this);
  mAutoStartCheckBox = NewCheckBox("AutoStartCheckBox", "Auto Start", this);
  mSystemResourceCheckBox = NewCheckBox("SystemResourceCheckBox", "System Resource", this);

  grid->addWidget(NewHeading("ServerTextBlock", "Server", this), 0, 0, 1, 2);
  grid->addWidget(NewLabel("AddressTextBlock", "Address", this), 1, 0);
  grid->addWidget(mAddressTextBox, 1, 1);
  grid->addWidget(NewLabel("PortTextBlock", "Port", this), 2, 0);
  grid->addWidget(mPortTextBox, 2, 1);
  grid->addWidget(mAutoStartCheckBox, 3, 0, 1, 2);
  grid->addWidget(NewHeading("ClientTextBlock", "Client", this), 4, 0, 1, 2);
  grid->addWidget(NewLabel("ClientNameTextBlock", "Name", this), 5, 0);
  grid->addWidget(mClientNameTextBox, 5, 1);
  grid->addWidget(NewLabel("ClientSerialNumberTextBlock", "Serial Number", this), 6, 0);
  grid->addWidget(mClientSerialNumberTextBox, 6, 1);
  grid->addWidget(mSystemResourceCheckBox, 7, 0, 1, 2);

  // These connections exist before FillControls runs, so a fill that changes a control also calls
  // its handler and stores the value again.
  connect(mAddressTextBox, &QLineEdit::textChanged, this, &Settings::AddressTextBox_TextChanged);
  connect(mPortTextBox, &QLineEdit::textChanged, this, &Settings::PortTextBox_TextChanged);
  connect(mClientNameTextBox, &QLineEdit::textChanged, this,
          &Settings::ClientNameTextBox_TextChanged);
  connect(mClientSerialNumberTextBox, &QLineEdit::textChanged, this,
          &Settings::ClientSerialNumberTextBox_TextChanged);
  // toggled fires on clearing as well as on ticking, so the handler stores both states.
  connect(mAutoStartCheckBox, &QCheckBox::toggled, this, &Settings::AutoStartCheckBox_Checked);
  connect(mSystemResourceCheckBox, &QCheckBox::toggled, this,
          &Settings::SystemResourceCheckBox_Checked);
}

void Settings::LoadSavedSettings() {
  // Name, address and serial number share one type, as do the two flags, so swapped arguments
  // would still compile. Each member but the serial number starts from an explicit default, such
  // as 11005 for the port.
  mLocalSettings.Load(mName, mAddress, mPort, mAutoStart, mSystemResource, mSerialNumber);
}

void Settings::FillControls() {
  mAddressTextBox->setText(mAddress);
  mPortTextBox->setText(QString::number(mPort));
  mClientNameTextBox->setText(mName);
  mAutoStartCheckBox->setChecked(mAutoStart);
  mSystemResourceCheckBox->setChecked(mSystemResource);
  mClientSerialNumberTextBox->setText(mSerialNumber);
}

QString Settings::Address() const { return mAddressTextBox->text(); }

std::optional<std::int32_t> Settings::Port() const { return ParsePort(mPortTextBox->text()); }

bool Settings::IsAutoStart() const { return mAutoStartCheckBox->isChecked(); }

bool Settings::IsResource() const { return mSystemResourceCheckBox->isChecked(); }

// Trims by moving two indexes, then parses what lies between. For " +80 " they go from 0 and 5 to
// 1 and 4, the plus moves the first to 2, and "80" gives 80.
std::optional<std::int32_t> Settings::ParsePort(const QString& text) {
  qsizetype first = 0;
  qsizetype last = text.size();
  while (first < last && IsBlank(text[first])) {
    ++first;
  }
  while (last > first && IsBlank(text[last - 1])) {
    --last;
  }
  // from_chars takes a minus but no plus, so the plus is skipped here. The digit check rejects
  // "+-5", which would otherwise pass as -5.
  if (first < last && text[first] == '+') {
    ++first;
    if (first == last || !text[first].isDigit()) {
      return std::nullopt;
    }
  }
  // Letters beyond Latin-1 turn into '?', which is no digit either.
  const QByteArray digits = text.mid(first, last - first).toLatin1();
  if (digits.isEmpty()) {
    return std::nullopt;
  }
  std::int32_t number = 0;
  const char* const end = digits.constData() + digits.size();
  const auto [stop, error] = std::from_chars(digits.constData(), end, number);
  // Stopping early means trailing text, as in "80a"; an error covers text with no number and
  // overflow, as with 2147483648.
  if (error != std::errc() || stop != end) {
    return std::nullopt;
  }
  return number;
}

void Settings::AddressTextBox_TextChanged() {
  mLocalSettings.SetText(LocalSettings::KEY_ADDRESS, mAddressTextBox->text());
}

void Settings::PortTextBox_TextChanged() {
  // Text that doesn't parse, such as an emptied box, stores nothing and leaves the last stored
  // port. Typing 80 stores 8, then 80.
  if (const std::optional<std::int32_t> port = ParsePort(mPortTextBox->text())) {
    mLocalSettings.SetInt32(LocalSettings::KEY_PORT, *port);
  }
}

void Settings::ClientNameTextBox_TextChanged() {
  mLocalSettings.SetText(LocalSettings::KEY_NAME, mClientNameTextBox->text());
}

void Settings::ClientSerialNumberTextBox_TextChanged() {
  mLocalSettings.SetText(LocalSettings::KEY_SERIAL_NUMBER, mClientSerialNumberTextBox->text());
}

void Settings::AutoStartCheckBox_Checked() {
  // Of the loaded members, only this one is kept in step with its control.
  mAutoStart = mAutoStartCheckBox->isChecked();
  mLocalSettings.SetBoolean(LocalSettings::KEY_AUTOSTART, mAutoStart);
}

void Settings::SystemResourceCheckBox_Checked() {
  mLocalSettings.SetBoolean(LocalSettings::KEY_SYSTEM_RESOURCE,
                            mSystemResourceCheckBox->isChecked());
}

}  // namespace pellix::ui::views
