/*
 * Fills a top-left aligned column with named labels. The constructor reads the date once, so the
 * build line and the rights line agree on the year, and the static text helpers work without a
 * widget.
 */
#include "ui/views/About.h"

#include <QDateTime>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>
#include <array>

namespace pellix::ui::views {

About::About(QWidget* parent) : QWidget(parent) {
  setObjectName("About");
  auto* layout = new QVBoxLayout(this);
  layout->setAlignment(Qt::AlignTop | Qt::AlignLeft);
  const QDate today = QDateTime::currentDateTime().date();
  AddLabel("Logo", QString())->setPixmap(QPixmap(":/pellix/logo.png"));
  AddLabel("CompanyName", COMPANY_NAME);
  QLabel* name = AddLabel("ApplicationName", APPLICATION_NAME);
  QFont title = name->font();
  title.setBold(true);
  // Scales from the label's own font, so 10 points become 15.
  title.setPointSizeF(title.pointSizeF() * 1.5);
  name->setFont(title);
  AddLabel("Version", PELLIX_VERSION);
  AddLabel("Build", BuildText(today));
  AddLabel("WebLink", QString());
  AddLabel("Copyright", CopyrightText(today.year()));
}

// The label belongs to this widget, and the returned pointer lets the constructor add a pixmap or
// a font.
QLabel* About::AddLabel(const char* name, const QString& text) {
  auto* label = new QLabel(text, this);
  label->setObjectName(name);
  layout()->addWidget(label);
  return label;
}

QString About::DayText(int day) {
  // Days 11, 12 and 13 reach the default and get "th"; a rule on the last digit alone would give
  // "11st".
  switch (day) {
    case 1:
    case 21:
    case 31:
      return QString::number(day) + "st";
    case 2:
    case 22:
      return QString::number(day) + "nd";
    case 3:
    case 23:
      return QString::number(day) + "rd";
    default:
      return QString::number(day) + "th";
  }
}

QString About::MonthName(int month) {
  static const std::array<const char*, 12> kNames = {
      "January", "February", "March",     "April",   "May",      "June",
      "July",    "August",   "September", "October", "November", "December"};
  // An invalid QDate has month 0, which becomes a huge index here, and at() then throws
  // std::out_of_range instead of reading outside the array.
  return kNames.at(static_cast<std::size_t>(month - 1));
}

QString About::BuildText(const QDate& date) {
  return "Build: " + DayText(date.day()) + " " + MonthName(date.month()) + " " +
         QString::number(date.year());
}

QString About::CopyrightText(int year) {
  return QString::number(FIRST_YEAR) + "-" + QString::number(year) + " " + COMPANY_NAME;
}

}  // namespace pellix::ui::views
